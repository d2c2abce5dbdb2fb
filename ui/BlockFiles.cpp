// The menu bar's commands: a block saved as a file or loaded from one, the
// backups folder, verify after write, the transcript and the About box.

#include <chrono>

#include "storage/BackupStore.h"
#include "storage/Preferences.h"
#include "ui/CQuorbelDlg.h"

namespace fs = std::filesystem;

namespace trelvik {

// Routes a chosen menu id to its handler, and moves whole parameter blocks between the image and
// block files. OnClicked sends here the ids it doesn't handle itself, once it has checked that the
// window isn't shutting down. Saving needs blockRead and loading needs blockLoadable, tested both
// before the file question and again in the handlers, which can be called directly with a path.
// Save and load share lastFileFolder, which changes only after a success, so a refused file leaves
// the next question's starting folder as it was.
void CQuorbelDlg::OnMenuCommand(int id)
{
    switch (id) {
    case ids::MenuSaveBlockAs: {
        if (!blockRead) return;
        const std::string name = "trelvik-" + BackupStem(std::chrono::system_clock::now()) + kBlockFileSuffix;
        const std::string path = view.AskFilePath(FileQuestion::SaveBlock, Utf8FromPath(lastFileFolder), name);
        if (!path.empty()) OnSaveBlockAs(path);
        break;
    }
    case ids::MenuLoadBlock: {
        if (!blockLoadable) return;
        // The backups are what a technician most often puts back.
        std::error_code error;
        // The backups folder is offered only until a first save or load has set lastFileFolder.
        // The error_code overload makes a missing or unreadable folder yield false instead of
        // throwing, and the question then gets an empty folder.
        const fs::path folder = lastFileFolder.empty() && !settings.backupDirectory.empty() &&
                                        fs::is_directory(settings.backupDirectory, error)
                                    ? settings.backupDirectory
                                    : lastFileFolder;
        const std::string path = view.AskFilePath(FileQuestion::LoadBlock, Utf8FromPath(folder), "");
        if (!path.empty()) OnLoadBlock(path);
        break;
    }
    case ids::MenuOpenBackups: OnOpenFolder(settings.backupDirectory); break;
    case ids::MenuOpenReports: OnOpenFolder(settings.reportDirectory); break;
    case ids::MenuHistory: OnHistory(); break;
    // The new state comes from the stored flag, not from the menu's check mark, which
    // SetVerifyAfterWrite then brings into line.
    case ids::MenuVerifyAfterWrite: SetVerifyAfterWrite(!verifyAfterWrite); break;
    case ids::MenuShowTranscript: OnShowTranscript(); break;
    case ids::MenuAbout: OnAbout(); break;
    case ids::MenuBenchInstruments: OnBenchInstruments(); break;
    case ids::MenuAutotune: OnAutotune(); break;
    case ids::MenuLogReading: OnLogReading(); break;
    default: break;
    }
}

bool CQuorbelDlg::OnSaveBlockAs(const std::string& path)
{
    if (!blockRead) return false;
    // While a write runs, the block it sends is the one the editors show.
    BlockFile file;
    file.block = WriteRunning() ? writeBlock : image.Block();
    file.time = IsoLocalTime(std::chrono::system_clock::now());
    file.port = lastPort;
    file.version = kVersion;
    std::error_code error;
    if (!ReplaceFile(PathFromUtf8(path), FormatBlockFile(file), error)) {
        ShowBox(text::SaveFailed + path + ": " + error.message() + ".", text::Caption, MessageIcon::Stop);
        return false;
    }
    lastFileFolder = PathFromUtf8(path).parent_path();
    transcript->Line("note", "saved block " + BlockToHex(file.block) + " as " + path);
    return true;
}

bool CQuorbelDlg::OnLoadBlock(const std::string& path)
{
    if (!blockLoadable) return false;
    // A running write sends the block it was launched with, so a load now would make the editors
    // show values that the radio is not being given.
    if (WriteRunning()) {
        ShowBox(text::LoadWhileWriting, text::Caption, MessageIcon::Information);
        return false;
    }
    std::error_code error;
    // There are two ways to fail: no result means the file could not be read and error says why,
    // while a result carrying its own error means the contents were refused. Both end up in why,
    // and an empty why lets the load go on.
    const auto loaded = LoadBlockFile(PathFromUtf8(path), error);
    std::string why;
    if (!loaded) {
        why = error.message();
    } else if (loaded->error != BlockFileError::None) {
        why = DescribeBlockFileError(*loaded);
    }
    if (!why.empty()) {
        transcript->Line("note", "not loaded " + path + ": " + why);
        ShowBox(text::LoadRefused + path + ": " + why + "." + text::LoadNothingChanged, text::Caption,
                MessageIcon::Exclamation);
        return false;
    }

    // Into the image and the editors only: the radio hears of it at WRITE.
    image.SetBlock(loaded->file.block);
    ShowParameters();
    blockFromFile = true;  // a WRITE now is a load-and-write
    view.SetControlText(ids::StatusLine, text::BlockLoaded);
    lastFileFolder = PathFromUtf8(path).parent_path();
    transcript->Line("note", "loaded " + path + " (read " + loaded->file.time +
                                 (loaded->file.port.empty() ? "" : " from " + loaded->file.port) +
                                 "): " + BlockToHex(loaded->file.block));
    return true;
}

void CQuorbelDlg::SetVerifyAfterWrite(bool on)
{
    verifyAfterWrite = on;
    // The check mark is set through OnWindowThread, and on is captured by value, so it shows this
    // call's choice.
    OnWindowThread([this, on] { view.CheckMenuItem(ids::MenuVerifyAfterWrite, on); });
    transcript->Line("note", on ? "verify after write: on" : "verify after write: off");
    if (settings.preferencesFile.empty()) return;
    std::error_code error;
    // A failed save is only logged, without a box, because the flag and the check mark are already
    // set.
    if (!SavePreferences(settings.preferencesFile, Preferences{on}, error)) {
        // The choice holds for this session all the same.
        const std::string line = "cannot remember verify after write in " + Utf8FromPath(settings.preferencesFile) +
                                 ": " + error.message();
        LogAndTranscribe("note", line);
    }
}

void CQuorbelDlg::OnOpenFolder(const fs::path& folder)
{
    if (folder.empty()) return;
    std::error_code error;
    // Before the first read or tune there may be no folder yet.
    if (!MakePrivateDirectory(folder, error) || !view.OpenWithDesktop(Utf8FromPath(folder))) {
        ShowBox(text::CannotOpen + Utf8FromPath(folder) + (error ? ": " + error.message() : "") + ".", text::Caption,
                MessageIcon::Exclamation);
    }
}

void CQuorbelDlg::OnShowTranscript()
{
    const fs::path path = transcript->Path();
    if (path.empty()) {
        ShowBox(text::NoTranscript, text::Caption, MessageIcon::Information);
    } else if (!view.OpenWithDesktop(Utf8FromPath(path))) {
        ShowBox(text::CannotOpen + Utf8FromPath(path) + ".", text::Caption, MessageIcon::Exclamation);
    }
}

void CQuorbelDlg::OnAbout()
{
    // The line ends are "\r\n" for the box; TimeStamped drops the "\r" of each pair when ShowBox
    // logs the same text.
    std::string about = std::string("Trelvik ") + kVersion + "\r\nBuild: " + kBuild +
                        "\r\n\r\nA bench service tool for UHF two-way radios (403\u2013470 MHz).\r\n\r\n";
    // The simulated radio is tested first, so it is named even if a fixed port is also set; the
    // USB bridge is named only when neither applies.
    if (settings.simulatedRadio) {
        about += "Radio: the simulated radio (--demo). Nothing reaches a real radio.";
    } else if (!settings.port.fixedPath.empty()) {
        about += "Radio: on " + settings.port.fixedPath + ".";
    } else {
        about += "Radio: found by its USB serial bridge (10c4:ea60).";
    }
    ShowBox(about, text::AboutCaption, MessageIcon::Information);
}

}  // namespace trelvik
