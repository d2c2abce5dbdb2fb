#include "shell/WindowStart.h"

#include "instruments/Discovery.h"
#include "instruments/Profile.h"
#include "records/Ledger.h"
#include "shell/DemoBench.h"
#include "sim/SimLink.h"
#include "storage/BackupStore.h"
#include "storage/BenchDescription.h"
#include "storage/Preferences.h"

namespace trelvik {

WindowStart PrepareWindow(const WindowOptions& options)
{
    WindowStart start;
    CQuorbelDlg::Settings& settings = start.settings;
    settings.appName = options.appName;
    // What the window keeps on the user's disk. A simulated radio's blocks
    // are kept apart from the real radios' backups, so none of them is ever
    // taken for a radio's own calibration.
    settings.backupDirectory =
        options.demo ? BackupDirectory().parent_path() / "demo-backups" : BackupDirectory();
    settings.transcriptDirectory = TranscriptDirectory();
    settings.preferencesFile = PreferencesFile();
    // A demo's bench is the simulated one, described apart from the user's.
    settings.benchFile = options.demo ? BackupDirectory().parent_path() / "demo-bench" : BenchFile();
    {
        const instruments::ProfileEnvironment environment = instruments::HostProfileEnvironment(
            options.programFolder.empty() ? instruments::ProgramFolder() : options.programFolder);
        settings.instrumentProfileFolders = instruments::ProfileFolders(environment);
        // The tuning profiles sit beside the instrument profiles: the shipped
        // ones, then the user's.
        for (const auto& folder : settings.instrumentProfileFolders) {
            settings.tuningProfileFolders.push_back(folder.parent_path() / "tuning");
        }
        // Run from the build tree, where nothing is installed: the source
        // tree's shipped profile, as the command line does.
        std::error_code error;
        if (!environment.shippedFolder.empty() &&
            !std::filesystem::is_directory(environment.shippedFolder.parent_path() / "tuning", error)) {
            settings.tuningProfileFolders.insert(settings.tuningProfileFolders.begin(),
                                                 std::filesystem::path(TRELVIK_SOURCE_PROFILES) / "tuning");
        }
    }
    settings.reportDirectory = options.demo ? ReportDirectory().parent_path() / "demo-reports" : ReportDirectory();
    // The radio's ledger, which the bench file's records.server is fed
    // from in the background; the simulated radio's records are kept apart, as
    // trelvik-cli --demo keeps them, under its own serial.
    settings.ledgerFile =
        options.demo ? records::LedgerFile().parent_path() / "demo-records.sqlite" : records::LedgerFile();
    if (options.demo) settings.radioSerial = "demo";
    settings.trace = options.trace;
    settings.simulatedRadio = options.demo;
    if (!options.demo) {
        settings.port.fixedPath = options.port;
        // One window per radio: the window keeps its claim on the radio's
        // port until it closes. A demo's simulated radio is its own.
        settings.port.lockRadio = true;
        return start;
    }

    // The simulated radio on the platform's line: a pseudo-terminal opened
    // with the real serial port where there is one, else a line in this
    // program reached through the serial layer's link. Either way the same
    // session and jobs run.
    const sim::Transport transport = sim::DefaultTransport();
    start.radio = std::make_unique<sim::SimRadio>(transport);
    if (!start.radio->Start()) {
        start.error = transport == sim::Transport::PseudoTerminal
                          ? "the simulated radio could not open a pseudo-terminal"
                          : "the simulated radio could not start";
        start.radio.reset();
        return start;
    }
    if (transport == sim::Transport::PseudoTerminal) {
        settings.port.fixedPath = start.radio->PortPath();
    } else {
        settings.link = [port = start.radio->InProcessEnd()] { return std::make_unique<sim::SimLink>(port); };
    }
    DemoBench bench = StartDemoBench(*start.radio, settings.benchFile);
    start.bench = std::move(bench.running);
    start.note = std::move(bench.note);
    return start;
}

}  // namespace trelvik
