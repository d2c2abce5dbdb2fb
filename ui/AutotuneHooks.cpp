// The window's side of the auto-tune: the dialog's profiles, the refusal
// without the instruments, the tune as a job on the runner (backup, report,
// the fields following the values reached) and its abort.

#include <algorithm>
#include <optional>

#include "autotune/Report.h"
#include "autotune/TuneHistory.h"
#include "instruments/Instrument.h"
#include "records/BlockText.h"
#include "storage/BackupStore.h"
#include "ui/CQuorbelDlg.h"
#include "version/Version.h"

namespace trelvik {

namespace fs = std::filesystem;
using autotune::AutotuneEnd;
using autotune::SettingId;

namespace {

// Starts with a space because AutotuneRefusal appends it straight to a finished sentence.
constexpr const char* kSetInBench = " Set one in Tools \u2192 Bench instruments\u2026 first.";

// Every setting but the VCTCXO counts as a power setting. An empty selection makes both this and
// NeedsFrequency false, so AutotuneRefusal then names no missing instrument.
bool NeedsPower(const std::vector<SettingId>& settings)
{
    return std::any_of(settings.begin(), settings.end(), [](const SettingId& s) { return !s.vctcxo; });
}
bool NeedsFrequency(const std::vector<SettingId>& settings)
{
    return std::any_of(settings.begin(), settings.end(), [](const SettingId& s) { return s.vctcxo; });
}

// The instrument that plays `role`: its own, else the test set.
const BenchInstrument* Playing(const BenchDescription& bench, BenchRole role)
{
    // The role's own instrument wins over the test set. The pointer returned points into `bench`,
    // so it lives no longer than that description, and two roles played by the test set give equal
    // pointers, which RunAutotune relies on to share one connection.
    if (bench[role].OnBench()) return &bench[role];
    if (bench[BenchRole::TestSet].OnBench()) return &bench[BenchRole::TestSet];
    return nullptr;
}

std::unique_ptr<instruments::Instrument> Open(const BenchInstrument& entry, const instruments::ProfileSet& profiles,
                                              std::string& error)
{
    // Each way to fail returns null and fills `error`, led by the resource so the user can tell
    // which instrument it was. On success `error` is left untouched, and RunAutotune reads an
    // empty `error` as "go on".
    const instruments::ResourceParse parse = instruments::ParseResource(entry.resource);
    if (!parse.ok) {
        error = entry.resource + ": " + parse.error;
        return nullptr;
    }
    const instruments::Profile* profile = profiles.Find(entry.profileId);
    if (profile == nullptr) {
        error = entry.resource + ": no instrument profile named '" + entry.profileId + "'";
        return nullptr;
    }
    instruments::InstrumentOptions options;
    options.pathLossDb = entry.pathLossDb;
    instruments::OpenedInstrument opened = instruments::Instrument::Open(parse.resource, *profile, options);
    if (!opened.instrument) error = entry.resource + ": " + opened.error;
    // A member of a local is not moved implicitly on return, and a unique_ptr cannot be copied, so
    // the move has to be spelled out.
    return std::move(opened.instrument);
}

// The job's progress to the dialog and the transcript.
class TranscribedProgress final : public autotune::AutotuneProgress {
public:
    // Holds references only, so the events and the transcript must outlive it; RunAutotune keeps
    // its request, which owns the events, for the whole job.
    TranscribedProgress(AutotuneEvents& events, Transcript& transcript) : events_(events), transcript_(transcript) {}
    void OnSettingStarted(const SettingId& id, std::size_t index, std::size_t count) override
    {
        events_.OnSettingStarted(id, index, count);
    }
    // Single readings go to the dialog alone; the transcript gets one line per setting, when it
    // ends, and the notes.
    void OnReading(const SettingId& id, int value, double reading) override { events_.OnReading(id, value, reading); }
    void OnSettingEnded(const autotune::SettingOutcome& outcome) override
    {
        transcript_.Line("note", "auto-tune " + autotune::SettingName(outcome.id) + ": " +
                                     autotune::SettingEndName(outcome.end) + ", " + std::to_string(outcome.before) +
                                     " -> " + std::to_string(outcome.after));
        events_.OnSettingEnded(outcome);
    }
    void OnNote(const std::string& words) override
    {
        transcript_.Line("note", "auto-tune: " + words);
        events_.OnNote(words);
    }

private:
    AutotuneEvents& events_;
    Transcript& transcript_;
};

}  // namespace

void CQuorbelDlg::OnAutotune()
{
    std::vector<fs::path> files;
    for (const fs::path& folder : settings.tuningProfileFolders) {
        // The error_code overloads keep a missing or unreadable folder from throwing: the loop is
        // skipped or stops, what was found so far is kept, and the next folder is tried.
        std::error_code error;
        std::vector<fs::path> found;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // The comparison is exact, so a file ending in ".JSON" is not offered.
            if (it->path().extension() == ".json") found.push_back(it->path());
        }
        // Directory iteration has no defined order. Sorting within each folder, while keeping the
        // folders in their configured order, makes the profile the dialog chooses first
        // predictable.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    AutotuneDialog dialog(ui, *this, std::move(files));
    view.RunAutotuneDialog(dialog);
}

std::string CQuorbelDlg::AutotuneRefusal(const std::vector<SettingId>& chosen)
{
    // Closing and a running job each refuse at once with their own words. Missing instruments are
    // gathered instead, so the user hears of both in one box.
    if (shuttingDown) return "The window is closing.";
    if (runner.Running()) return "Wait for the radio's job under way to end, then start the tune.";
    const BenchDescription& description = bench->Description();
    std::string missing;
    if (NeedsPower(chosen) && !Playing(description, BenchRole::PowerMeter)) {
        missing = "The power settings need a power meter (or a test set) on the bench.";
    }
    if (NeedsFrequency(chosen) && !Playing(description, BenchRole::FrequencyCounter)) {
        // The separating space is added only after a first sentence. With F1-low and the VCTCXO
        // chosen and an empty bench, the text is the power sentence, a space, the frequency
        // sentence, then kSetInBench.
        missing += std::string(missing.empty() ? "" : " ") +
                   "The VCTCXO needs a frequency counter (or a test set) on the bench.";
    }
    return missing.empty() ? "" : missing + kSetInBench;
}

bool CQuorbelDlg::StartAutotune(const autotune::TuningProfile& profile, const std::vector<SettingId>& chosen,
                                bool write, std::shared_ptr<AutotuneEvents> events)
{
    // A tune is a record of the radio's ledger, as a READ is: the serial of
    // a radio not seen yet first.
    if (!runner.Running() && !AskSerialForRead()) return false;
    // Must be in place before LaunchJob, since RunAutotune takes its whole input from here and
    // returns at once when there is none.
    autotuneRequest = std::make_unique<AutotuneRequest>(
        AutotuneRequest{profile, chosen, write, std::move(events), bench->Description(), bench->Profiles()});
    const bool started =
        LaunchJob(JobKind::Autotune, [this] { return BeginRecord(records::RecordKind::Autotune); });
    // Called whether or not the launch succeeded, so the record the callback may have begun is
    // dealt with in both cases.
    EndRecordAfterLaunch(started);
    return started;
}

void CQuorbelDlg::AbortAutotune()
{
    // The exchange under way stops; the job then switches the transmitter
    // off with that command's own tries and writes nothing.
    if (runner.Running(JobKind::Autotune)) session.Cancel();
}

void CQuorbelDlg::WaitForAutotuneEnd()
{
    // Blocking outright would stall the window's thread, and with it the progress the job sends
    // there; the condition is on this job kind, so other jobs do not prolong the wait.
    ui.ServeUntil([this] { return !runner.Running(JobKind::Autotune); });
}

void CQuorbelDlg::RunAutotune()
{
    if (!autotuneRequest) return;
    // Moved to a local so that one request runs once. The local must last to the end of the
    // function: `progress` refers to its events, and powerEntry and frequencyEntry point into its
    // bench.
    const AutotuneRequest request = std::move(*autotuneRequest);
    autotuneRequest.reset();
    TranscribedProgress progress(*request.events, *transcript);
    const std::string port = session.Link().DevicePath();

    autotune::AutotuneResult result;
    autotune::ReportContext context;
    context.started = IsoLocalTime(std::chrono::system_clock::now());
    context.version = TRELVIK_VERSION;
    context.port = port;
    context.demo = settings.simulatedRadio;

    std::string error;
    std::unique_ptr<instruments::Instrument> power;
    std::unique_ptr<instruments::Instrument> frequency;
    const BenchInstrument* powerEntry = Playing(request.bench, BenchRole::PowerMeter);
    const BenchInstrument* frequencyEntry = Playing(request.bench, BenchRole::FrequencyCounter);
    // A needed instrument with no entry is no error here: the pointer simply stays null and
    // reaches the job that way. AutotuneRefusal is the check that puts it into words.
    if (NeedsPower(request.settings) && powerEntry) {
        power = Open(*powerEntry, request.profiles, error);
        // Filled in even when Open failed, so the report text stored in the record still names the
        // instrument that was tried.
        context.powerResource = powerEntry->resource;
        context.powerProfile = powerEntry->profileId;
    }
    if (error.empty() && NeedsFrequency(request.settings) && frequencyEntry) {
        // One test set plays both roles over one connection.
        if (power && frequencyEntry == powerEntry) {
            context.frequencyResource = powerEntry->resource;
            context.frequencyProfile = powerEntry->profileId;
        } else {
            frequency = Open(*frequencyEntry, request.profiles, error);
            context.frequencyResource = frequencyEntry->resource;
            context.frequencyProfile = frequencyEntry->profileId;
        }
    }
    // An instrument that would not open ends the tune before the job touches the radio. No report
    // files are written for NotStarted, but the record is still completed and the dialog still
    // told.
    if (!error.empty()) {
        result.end = AutotuneEnd::NotStarted;
        result.message = error;
    } else {
        // A counter of its own is used if one was opened. When the test set plays both roles,
        // `frequency` is null and the power connection serves for both. With only the VCTCXO
        // chosen, `power` is null and the test set is opened as `frequency`.
        autotune::AutotuneBench instruments{power.get(),
                                            frequency ? frequency.get()
                                                      : (frequencyEntry == powerEntry ? power.get() : nullptr)};
        autotune::AutotuneOptions options;
        options.write = request.write;
        options.verify = verifyAfterWrite;
        // The window's backup of a read, before anything changes.
        options.saveBackup = [this, &port](const Block& block, std::string& name, std::string& why) {
            // With no backup folder set, the callback still answers true so the tune can go on. It
            // returns before the record is updated, so blockBefore is then filled only from the
            // result at the end.
            if (settings.backupDirectory.empty()) {
                name = "(no backups kept)";
                radioBlockBackedUp = true;
                return true;
            }
            std::error_code saveError;
            const auto path =
                radioSerialForFiles.empty()
                    ? SaveBackup(settings.backupDirectory, block, port, std::chrono::system_clock::now(), saveError)
                    : SaveBackup(settings.backupDirectory, radioSerialForFiles, block, port,
                                 std::chrono::system_clock::now(), saveError);
            // On the record before the tune changes anything.
            records->Update([&](records::Record& r) {
                r.blockBefore = records::RecordHex(block);
                r.backupFile = path ? Utf8FromPath(*path) : std::string();
            });
            // The record already holds the block by now, with an empty backupFile. Returning false
            // with `why` reports the failure to the job, and radioBlockBackedUp stays false.
            if (!path) {
                why = Utf8FromPath(settings.backupDirectory) + ": " + saveError.message();
                transcript->Line("note", "backup not saved: " + why);
                return false;
            }
            transcript->Line("note", "backup " + Utf8FromPath(*path));
            name = Utf8FromPath(path->filename());
            radioBlockBackedUp = true;
            return true;
        };
        // The units tuned before on this profile: the tunes the ledger
        // recorded, or where there is none (or it holds no tune of this
        // profile yet) the reports kept.
        std::optional<autotune::LedgerHistory> recorded;
        std::optional<autotune::ReportFolderHistory> reported;
        const records::LedgerOpen ledger = settings.ledgerFile.empty()
                                               ? records::LedgerOpen{}
                                               : records::OpenLedger(settings.ledgerFile, records::LedgerAccess::Read);
        if (ledger.ledger) recorded.emplace(*ledger.ledger, request.profile);
        // A ledger without tunes of this profile must not hide the reports: zero tunes drops
        // `recorded`, which lets the next line open the report folder. With neither source, the
        // history is null.
        if (recorded && recorded->Tunes() == 0) recorded.reset();
        if (!recorded && !settings.reportDirectory.empty()) reported.emplace(settings.reportDirectory, request.profile);
        // The cast gives the two history types a common pointer type, which the conditional needs.
        // The pointer refers to locals of this block, so the job must finish inside it.
        options.history = recorded ? static_cast<const autotune::TuneHistory*>(&*recorded)
                                   : reported ? &*reported : nullptr;
        live.SetTuningMode(false);
        // Cleared before the job so that a true value afterwards comes from this tune's own
        // saveBackup, not an earlier read.
        radioBlockBackedUp = false;
        result = autotune::AutotuneJob(session, request.profile, request.settings, instruments, options, progress);
    }
    transcript->Line("job", "auto-tune: " + autotune::AutotuneEndName(result.end) +
                                (result.message.empty() ? "" : " (" + result.message + ")"));

    // The fields follow the values the tune reached.
    if (result.read) {
        ShowReadOutcome(JobResult::Completed(), port);
        if (!result.inTuningMode) ShowWriteOutcome(JobResult::Completed(), result.verify);
    }

    std::string reportPath;
    if (!settings.reportDirectory.empty() && result.end != AutotuneEnd::NotStarted) {
        const std::string stem = "autotune-" + BackupStem(result.started);
        std::error_code saveError;
        // The JSON goes first and the HTML is tried only if it was saved, so saveError describes
        // whichever failed. If only the HTML fails, the JSON stays on disk and reportPath stays
        // empty.
        const auto json =
            WriteNewFile(settings.reportDirectory, stem, ".json", autotune::ReportJson(result, request.profile, context),
                         saveError);
        const auto html = json ? WriteNewFile(settings.reportDirectory, stem, ".html",
                                              autotune::ReportHtml(result, request.profile, context), saveError)
                               : std::nullopt;
        if (html) {
            reportPath = Utf8FromPath(*html);
            transcript->Line("note", "auto-tune report " + reportPath);
        } else {
            transcript->Line("note", "auto-tune report not saved: " + saveError.message());
        }
    }
    // The record: the blocks, the profile's content, each setting's target,
    // readings, end and code (the report), the instruments.
    records->Update([&](records::Record& r) {
        if (result.read) {
            r.blockBefore = records::RecordHex(result.before);
            // When nothing was written, the block after equals the block before, so values reached
            // but not stored are not recorded as the radio's contents.
            r.blockAfter = records::RecordHex(result.written ? result.after : result.before);
        }
        r.tuningProfile = autotune::TuningProfileJson(request.profile);
        // Built afresh rather than read from the saved file, so the record has the detail even
        // when no report was kept.
        r.tuneDetail = autotune::ReportJson(result, request.profile, context);
        while (!r.tuneDetail.empty() && r.tuneDetail.back() == '\n') r.tuneDetail.pop_back();
        r.reportFile = reportPath;
        const auto add = [&](BenchRole role, const BenchInstrument* entry, const std::string& idn) {
            if (entry == nullptr || entry->resource.empty()) return;
            // An entry that is the test set is filed under that role whichever role it played.
            // Playing both, it is added on the first call and the second finds the same key and
            // returns, leaving one instrument.
            if (entry == &request.bench[BenchRole::TestSet]) role = BenchRole::TestSet;
            for (const records::RecordInstrument& i : r.instruments) {
                if (i.role == BenchRoleKey(role)) return;
            }
            r.instruments.push_back(
                {std::string(BenchRoleKey(role)), entry->resource, idn, request.bench.CalibrationDue(role)});
        };
        if (power) add(BenchRole::PowerMeter, powerEntry, result.powerIdn);
        if (frequency || (frequencyEntry == powerEntry && power && NeedsFrequency(request.settings))) {
            add(BenchRole::FrequencyCounter, frequencyEntry, result.frequencyIdn);
        }
    });
    // Only a completed tune is recorded as "ok"; any other end is recorded by its name, and the
    // summary falls back to that name when the result has no message.
    records->Complete(result.end == AutotuneEnd::Completed ? "ok" : autotune::AutotuneEndName(result.end),
                      result.message.empty() ? "Auto-tune: " + autotune::AutotuneEndName(result.end) + "."
                                             : result.message);
    if (result.read) ShowRadioIdentity(result.written ? result.after : result.before);

    // Told once the runner is free again, so a Start right after the end is
    // not taken for a press while a job runs.
    autotuneEnd = [events = request.events, result, reportPath] { events->OnTuneEnded(result, reportPath); };
}

}  // namespace trelvik
