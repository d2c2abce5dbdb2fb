// The window's side of the bench instruments: the refusal to key the radio
// into an instrument that cannot take its power, and the live reading
// beside the status line after every step while the transmitter is on.

#include <chrono>

#include "storage/BackupStore.h"
#include "model/TestChannel.h"
#include "ui/BenchDialog.h"
#include "ui/CQuorbelDlg.h"

namespace fs = std::filesystem;

namespace trelvik {

void CQuorbelDlg::MakeBench()
{
    // The reader's lines reach the window in order with everything else
    // posted there; the label is enabled only while it shows one.
    auto show = [this](const std::string& line) {
        if (!line.empty()) transcript->Line("bench", line);
        PostToWindow([this, line] {
            view.SetControlText(ids::BenchReading, line);
            view.EnableControl(ids::BenchReading, !line.empty());
        });
    };
    auto note = [this](const std::string& line) { transcript->Line("bench", line); };
    // A row that cannot be written ends the log, said once in a box.
    readingLog = std::make_unique<ReadingLogFile>([this](const fs::path& path, const std::string& why) {
        const std::string words = text::LogReadingStopped + Utf8FromPath(path) + ": " + why + ".";
        transcript->Line("note", words);
        PostToWindow([this, words] {
            view.CheckMenuItem(ids::MenuLogReading, false);
            if (!quiet) view.ShowMessageBox(words, text::Caption, MessageIcon::Exclamation);
        });
    });
    auto record = [log = readingLog.get()](const CarrierReading& reading, double carrierHz) {
        log->Record(reading, carrierHz);
    };
    bench = std::make_unique<Bench>(Bench::Settings{settings.benchFile, settings.instrumentProfileFolders},
                                    std::move(show), std::move(note), std::move(record));
}

void CQuorbelDlg::OnLogReading()
{
    if (LoggingReadings()) {
        StopReadingLog();
        return;
    }
    const std::string name = "trelvik-readings-" + BackupStem(std::chrono::system_clock::now()) + ".csv";
    const std::string path = view.AskFilePath(FileQuestion::SaveReadingLog, Utf8FromPath(lastFileFolder), name);
    if (!path.empty()) StartReadingLog(path);
}

bool CQuorbelDlg::StartReadingLog(const std::string& path)
{
    std::error_code error;
    if (!readingLog->Start(PathFromUtf8(path), error)) {
        ShowBox(text::LogReadingCannotStart + path + ": " + error.message() + ".", text::Caption, MessageIcon::Stop);
        view.CheckMenuItem(ids::MenuLogReading, false);
        return false;
    }
    lastFileFolder = PathFromUtf8(path).parent_path();
    transcript->Line("note", "logging the live reading to " + path);
    view.CheckMenuItem(ids::MenuLogReading, true);
    return true;
}

void CQuorbelDlg::StopReadingLog()
{
    if (!LoggingReadings()) return;
    std::error_code error;
    const fs::path path = readingLog->Path();
    const long rows = readingLog->Rows();
    const bool flushed = readingLog->Stop(error);
    transcript->Line("note", "the live reading's log ended: " + std::to_string(rows) + " rows in " +
                                 Utf8FromPath(path) + (flushed ? "" : " (not flushed: " + error.message() + ")"));
    if (!closing) view.CheckMenuItem(ids::MenuLogReading, false);
}

void CQuorbelDlg::OnBenchInstruments()
{
    // A profile dropped into the folder since is offered.
    bench->ReloadProfiles();
    const double carrierHz = TestChannel::FromBytes(live.TestChannel()).CarrierHz();
    BenchDialog dialog(ui, bench->Description(), bench->Profiles(), carrierHz);
    if (!view.RunBenchDialog(dialog) || !dialog.Accepted()) return;
    std::error_code error;
    const bool kept = bench->Replace(dialog.Result(), error);
    std::string line = "bench:";
    for (BenchRole role : kBenchRoles) {
        const BenchInstrument& instrument = bench->Description()[role];
        if (instrument.OnBench()) {
            line += " " + std::string(BenchRoleKey(role)) + " " + instrument.resource + " (" + instrument.profileId +
                    ", " + FormatPathLoss(instrument.pathLossDb) + " dB)";
        }
    }
    transcript->Line("note", bench->Description().Empty() ? "bench: no instruments" : line);
    if (!kept) {
        ShowBox("The bench is used, but it could not be kept for the next run: " +
                    Utf8FromPath(bench->GetSettings().file) + ": " + error.message() + ".",
                text::Caption, MessageIcon::Exclamation);
    }
}

bool CQuorbelDlg::BenchAllowsKeying(int level)
{
    const std::string refusal = bench->KeyingRefusal(level);
    if (refusal.empty()) return true;
    MessageBox(refusal, text::Caption, MessageIcon::Exclamation);
    return false;
}

void CQuorbelDlg::ReadBenchAfterJob(JobKind kind)
{
    const bool step = kind == JobKind::TransmitToggle || kind == JobKind::PowerAdjust ||
                      kind == JobKind::FrequencyOffsetAdjust;
    const bool on = live.TransmitterOn() && !closing;
    if (on && !step) return;
    // The channel the radio is keyed on: the test channel it last
    // acknowledged (a step's, or an aborted tune's last), not the field's.
    const std::int64_t keyedCode = session.testChannelCode.load();
    const double carrierHz = keyedCode >= 0 ? TestChannel(static_cast<std::uint32_t>(keyedCode)).CarrierHz()
                                             : TestChannel::FromBytes(live.TestChannel()).CarrierHz();
    bench->AfterStep(on, carrierHz, keyedCode >= 0);
}

}  // namespace trelvik
