#include "app/CQuorbelApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "app/ShutdownGuard.h"
#include "app/WindowManagerClose.h"
#include "app/TestDrive.h"
#include "app/Walkthrough.h"
#include "model/ParameterImage.h"
#include "shell/WindowStart.h"
#include "sim/SimRadio.h"
#include "ui/CQuorbelDlg.h"
#include "version/Version.h"

namespace trelvik {

namespace {

struct ShellOptions {
    bool demo = false;
    bool trace = false;
    QString port;
    QString walkthroughDir;
    QString testDrive;
};

// Options of Qt's own that QApplication takes from the command line itself
// (-style fusion, -platform offscreen, ...): accepted here and left to Qt.
const QStringList kQtValueOptions = {
    QStringLiteral("platform"),     QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),       QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"),            QStringLiteral("style"),
    QStringLiteral("stylesheet"),   QStringLiteral("display"),            QStringLiteral("name"),
};
const QStringList kQtFlagOptions = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                    QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync")};

// Parses the command line; on --help, --version or an error it prints and
// returns the exit code to end with. Needs no display, and no Qt application
// object but the one `printHelp` makes to print the help text.
std::optional<int> ParseOptions(const QStringList& arguments, const std::string& appName,
                                const std::function<void(const QCommandLineParser&)>& printHelp,
                                ShellOptions& options)
{
    QCommandLineParser parser;
    // Qt's options are written with one dash (-style); so are ours (-demo
    // works as --demo does).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Tunes a UHF two-way radio connected over its USB serial bridge.\n"
        "Without options the radio's serial port is found by its USB identity (10c4:ea60)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version."));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Run against a simulated radio in this process, over a "
                                                 "pseudo-terminal, through the same serial code."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Use the serial device PATH instead of looking the radio up "
                                                 "by its USB identity."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Print the session's transcript (every frame on the line, every "
                                                  "message box, every job's start and outcome) on standard error."));
    const QCommandLineOption walkthrough(
        QStringLiteral("walkthrough"),
        QStringLiteral("With --demo: click through read, a power step, the PTT button and WRITE, print each status "
                       "text and every frame the simulated radio received, save screenshots of the window into "
                       "DIR, and exit: 0 when every stage reached its status text."),
        QStringLiteral("DIR"));
    // For process-level tests only, so not in --help: see app/TestDrive.h.
    QCommandLineOption testDrive(QStringLiteral("test-drive"), QStringLiteral("Test only."), QStringLiteral("STEPS"));
    testDrive.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, demo, port, trace, walkthrough, testDrive});
    for (const QString& name : kQtValueOptions) {
        QCommandLineOption qtOption(name, QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const QString& name : kQtFlagOptions) {
        QCommandLineOption qtOption(name);
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    if (!parser.parse(arguments)) {
        std::cerr << appName << ": " << parser.errorText().toStdString() << "\nTry '--help' for the options.\n";
        return 2;
    }
    if (parser.isSet(help)) {
        printHelp(parser);
        return 0;
    }
    if (parser.isSet(version)) {
        std::cout << appName << " " << kVersion << "\n";
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::cerr << "unexpected argument: " << parser.positionalArguments().first().toStdString() << "\n";
        return 2;
    }
    options.demo = parser.isSet(demo);
    options.trace = parser.isSet(trace);
    options.port = parser.value(port);
    options.walkthroughDir = parser.value(walkthrough);
    options.testDrive = parser.value(testDrive);
    if (options.demo && parser.isSet(port)) {
        std::cerr << "--demo and --port exclude each other\n";
        return 2;
    }
    if (parser.isSet(walkthrough) && !options.demo) {
        std::cerr << "--walkthrough needs --demo\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace

CQuorbelApp::CQuorbelApp(int& argc, char** argv) : argc_(argc), argv_(argv)
{
}

std::string CQuorbelApp::NameFromArgv0(const char* argv0)
{
    if (argv0 == nullptr || *argv0 == '\0') return "trelvik";
    return QFileInfo(QString::fromLocal8Bit(argv0)).completeBaseName().toStdString();
}

int CQuorbelApp::Run()
{
    const std::string appName = NameFromArgv0(argc_ > 0 ? argv_[0] : nullptr);

    // The command line is read before the GUI is set up: --help, --version
    // and a mistaken option answer without a display.
    QStringList arguments;
    for (int i = 0; i < argc_; ++i) arguments << QString::fromLocal8Bit(argv_[i]);
    const auto printHelp = [this](const QCommandLineParser& parser) {
        // Qt's first line names the program by the path it was started with;
        // the help names it as it is installed.
        QCoreApplication plain(argc_, argv_);
        const QString text = parser.helpText();
        std::cout << "Usage: trelvik [OPTION]...\n" << text.mid(text.indexOf(u'\n') + 1).toStdString();
    };
    ShellOptions options;
    if (const auto exitCode = ParseOptions(arguments, appName, printHelp, options)) return *exitCode;

    // Before any thread starts (Qt starts some), so every thread inherits
    // the blocked signals.
    ShutdownGuard::TakeSignals(appName);

    // Declared in the order of start-up; destroyed in reverse: the logic
    // (its jobs and serial port end), then the window, the window's thread,
    // the simulated radio and last Qt.
    QApplication qt(argc_, argv_);
    QApplication::setApplicationName(QString::fromStdString(appName));
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));

    WindowStart start = PrepareWindow({appName, options.demo, options.port.toStdString(),
                                       options.trace ? stderr : nullptr,
                                       std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())});
    if (!start.error.empty()) {
        std::cerr << start.error << "\n";
        return 1;
    }
    const std::unique_ptr<sim::SimRadio> radio = std::move(start.radio);
    // The simulated bench follows the radio: it goes first.
    const std::shared_ptr<void> bench = std::move(start.bench);
    if (!start.note.empty()) std::cerr << start.note << "\n";

    QtUiThread uiThread;
    QuorbelDialog window;
    QApplication::setWindowIcon(window.windowIcon());
    if (options.demo) window.setWindowTitle(window.windowTitle() + QStringLiteral(" \u2014 simulated radio"));

    auto logic = std::make_unique<CQuorbelDlg>(window, uiThread, TheParameterImage(), start.settings);
    window.SetEvents(logic.get());
    window.SetCloseHandler([&logic] { logic->OnClose(); });
    logic->OnInitDialog();
    auto guard = std::make_unique<ShutdownGuard>(uiThread, window, *logic);
    // The window manager's close also while a dialog blocks the window.
    WindowManagerClose windowManagerClose(window);

    std::unique_ptr<TestDrive> testDrive;
    if (!options.testDrive.isEmpty()) {
        testDrive = std::make_unique<TestDrive>(window, *logic, options.testDrive);
        if (!testDrive->Unknown().isEmpty()) {
            std::cerr << "--test-drive: unknown step " << testDrive->Unknown().first().toStdString() << "\n";
            return 2;
        }
        testDrive->Start();
    }

    std::unique_ptr<Walkthrough> walkthrough;
    if (!options.walkthroughDir.isEmpty()) {
        walkthrough = std::make_unique<Walkthrough>(window, *logic, *radio, options.walkthroughDir, std::cout);
        QTimer::singleShot(0, walkthrough.get(), &Walkthrough::Run);
    }

    window.exec();

    // The loop may also end without the window's close (QCoreApplication::
    // exit ends every loop): the transmitter goes off all the same.
    if (!logic->CloseForExit()) ShutdownGuard::SayTransmitterMayBeOn();
    guard.reset();
    window.SetEvents(nullptr);
    logic.reset();
    return walkthrough ? walkthrough->ExitCode() : 0;
}

}  // namespace trelvik
