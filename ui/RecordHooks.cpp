// The window's side of the radio's ledger: the serial asked for at the READ
// of a radio not seen yet, a record per READ, WRITE, load-and-write and
// restore, the caption that names the radio and its block, and File >
// History with its guarded restore.

#include <algorithm>

#include "records/BlockText.h"
#include "ui/CQuorbelDlg.h"
#include "words/PortMessages.h"

namespace trelvik {

namespace {

// Text of blanks alone gives an empty string, so a serial of spaces counts as none given; blanks
// inside the text stay.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Settles the serial before a READ and returns false only when the user cancels. A bad answer
// brings the question back; an empty one does so in production mode, while in other modes it
// becomes "unknown".
bool CQuorbelDlg::AskSerialForRead()
{
    // Asked once per radio: until its line is lost, READ reads the same one.
    // A window without a ledger (or a build without one) asks nothing.
    if (!radioSerial.empty() || !records->Kept()) return true;
    const bool production = bench->Description().mode == BenchMode::Production;
    for (;;) {
        transcript->Line("box", std::string(text::SerialCaption) + ": " +
                                    (production ? text::SerialAskRequired : text::SerialAskOptional));
        const auto answer =
            view.AskRadioSerial(production ? text::SerialAskRequired : text::SerialAskOptional, text::SerialCaption);
        // No value means cancelled, which differs from an empty answer: that one goes on to the
        // checks below.
        if (!answer) {
            transcript->Line("box", "cancelled: nothing read");
            return false;
        }
        std::string serial = Trimmed(*answer);
        if (const auto bad = records::CheckRecordValue("the serial", serial)) {
            ShowBox(text::SerialBad + *bad + ".", text::SerialCaption, MessageIcon::Exclamation);
            continue;
        }
        if (serial.empty()) {
            if (production) {
                ShowBox(text::SerialNeeded, text::SerialCaption, MessageIcon::Exclamation);
                continue;
            }
            serial = "unknown";
        }
        transcript->Line("note", "radio serial " + records::ShownField(serial));
        // Set only after the checks have passed, because a non-empty serial stops the question
        // from being asked again. "unknown" counts as an answer here too.
        radioSerial = serial;
        radioSerialForFiles = records::SerialFileName(serial);
        return true;
    }
}

// Opens the ledger record before the job touches the radio. A refusal returns false and the caller
// must drop the job; a warning is shown, but the job goes on.
bool CQuorbelDlg::BeginRecord(records::RecordKind kind)
{
    const WindowRecords::Begun begun =
        records->Begin(kind, radioSerial, session.Link().DevicePath(), bench->Description());
    if (!begun.go) {
        transcript->Line("note", "not recorded, refused: " + begun.refusal);
        ShowBox(begun.refusal + text::NotRecordedRefused, text::RecordsCaption, MessageIcon::Stop);
        return false;
    }
    if (!begun.warning.empty()) {
        transcript->Line("note", "not recorded: " + begun.warning);
        ShowBox(text::NotRecordedWarning + begun.warning, text::RecordsCaption, MessageIcon::Exclamation);
    }
    if (kind != records::RecordKind::Read) {
        // The block the radio held, and its backup, on the record before
        // anything changes it.
        // Taken apart: the record's lock is never held with the block's.
        std::optional<Block> held;
        std::string backup;
        {
            std::lock_guard lock(radioBlockMutex);
            held = radioBlock;
            backup = radioBackup;
        }
        records->Update([&](records::Record& r) {
            // Without a known block, blockBefore is left as it is rather than filled with an empty
            // one.
            if (held) r.blockBefore = records::RecordHex(*held);
            r.backupFile = backup;
            // Set only during a restore, so the record names its source even if the job then fails
            // to start.
            if (!restoreNote.empty()) r.message = restoreNote;
        });
    }
    const std::string id = records->OpenId();
    if (!id.empty()) transcript->Line("note", "record " + id + " begun (" + std::string(records::KindName(kind)) + ")");
    return true;
}

// Belongs after a launch whose setup calls BeginRecord. If the setup refused before that call,
// there is no open id and nothing is completed.
void CQuorbelDlg::EndRecordAfterLaunch(bool started)
{
    // A job whose record was begun but that never ran leaves no open record.
    if (!started && !records->OpenId().empty()) records->Complete("failed", "The job did not start.");
}

void CQuorbelDlg::CompleteReadRecord(const JobResult& result, const Block& block)
{
    if (result.completed) {
        std::string backup;
        {
            std::lock_guard lock(radioBlockMutex);
            backup = radioBackup;
        }
        records->Update([&](records::Record& r) {
            r.blockBefore = records::RecordHex(block);
            // A read changes nothing in the radio, so both sides hold the same block. Filling
            // blockAfter matters: it is the field StartRestore takes its block from, so a READ can
            // be restored as well.
            r.blockAfter = r.blockBefore;
            r.backupFile = backup;
        });
        records->Complete("ok", "Read the tuning block.");
        ShowRadioIdentity(block);
    } else {
        records->Complete("failed", "The read failed: " + DescribeJobResult(result) + ".");
    }
    // Asked after Complete, so that a failure in closing the record is reported along with earlier
    // ones.
    if (const std::string failure = records->TakeFailure(); !failure.empty()) {
        MessageBox(text::NotRecordedWarning + failure, text::RecordsCaption, MessageIcon::Exclamation);
    }
}

// Closes the record of a write or restore. Success needs a completed job and, if a verify ran, a
// match; a completed job whose verify differs is recorded as failed.
void CQuorbelDlg::CompleteWriteRecord(const JobResult& result, const VerifyResult& verify)
{
    const bool ok = result.completed && (!verify.ran || verify.Matches());
    if (ok) {
        {
            std::lock_guard lock(radioBlockMutex);
            // From now on this is the block the radio is known to hold, and the next BeginRecord
            // files it as blockBefore. It is writeBlock and not the image, which may have been
            // edited since the launch.
            radioBlock = writeBlock;
        }
        records->Update([&](records::Record& r) { r.blockAfter = records::RecordHex(writeBlock); });
        const std::string words = verify.ran ? "Wrote the tuning block and read it back: the radio holds it."
                                             : "Wrote the tuning block.";
        records->Complete("ok", restoreNote.empty() ? words : restoreNote + " " + words);
        ShowRadioIdentity(writeBlock);
    } else {
        // Three cases: the job completed but the read-back differs, it completed but the read-back
        // was not acknowledged, or the job itself did not complete.
        std::string why = result.completed ? "verify after write: " + (verify.readBack.Acknowledged()
                                                                             ? verify.Describe()
                                                                             : std::string("not read back"))
                                           : DescribeJobResult(result);
        if (verify.ran && verify.readBack.Acknowledged()) {
            // Records what the radio returned, not what was sent, so the ledger shows the block it
            // really held after the failed write.
            records->Update([&](records::Record& r) { r.blockAfter = records::RecordHex(verify.stored); });
        }
        records->Complete("failed", (restoreNote.empty() ? "" : restoreNote + " ") + "The write failed: " + why + ".");
    }
    // Cleared on both outcomes, after its last use above; otherwise the next ordinary write would
    // be recorded as a restore.
    restoreNote.clear();
    if (const std::string failure = records->TakeFailure(); !failure.empty()) {
        MessageBox(text::NotRecordedWarning + failure, text::RecordsCaption, MessageIcon::Exclamation);
    }
}

void CQuorbelDlg::ShowRadioIdentity(const Block& block)
{
    // The fingerprint is worked out now because `block` is a reference that may be gone when the
    // posted lambda runs; the lambda keeps only the finished text.
    PostToWindow([this, fingerprint = records::BlockFingerprint(block)] {
        std::string caption = text::WindowCaption;
        if (!radioSerial.empty()) caption += " \u2014 radio " + records::ShownField(radioSerial);
        caption += ", block " + fingerprint;
        view.SetCaption(caption);
    });
}

// Shared by the ordinary write and the restore. The lambda holds the checks, and returning false
// from it calls the write off. Their order matters: transmitter off, backup settled, record begun,
// and only then the block to send is fixed.
bool CQuorbelDlg::LaunchWrite(records::RecordKind kind, bool forceVerify)
{
    const bool started = LaunchJob(JobKind::Write, [this, kind, forceVerify] {
        if (live.TransmitterOn()) {
            MessageBox(text::PttFirst, text::Caption, MessageIcon::Information);
            // The toggle has to be usable here, as the user is being told to switch the
            // transmitter off first.
            Enable(ids::PttToggle, true);
            return false;
        }
        // The block the radio holds is replaced only when a backup of it is
        // on the disk, or the user chose to go on without one. A window that
        // keeps no backups (tests) has nothing to ask.
        if (!radioBlockBackedUp && !settings.backupDirectory.empty()) {
            transcript->Line("box", std::string(text::Caption) + ": " + text::NoBackupWriteAnyway);
            const bool anyway = view.AskChoiceSecondByDefault(text::NoBackupWriteAnyway, text::Caption,
                                                              MessageIcon::Exclamation, text::Yes, text::No);
            transcript->Line("box", anyway ? text::Yes : text::No);
            if (!anyway) return false;
        }
        // Last of the checks, so a refusal above leaves no record to close.
        if (!BeginRecord(kind)) return false;
        // A copy: CompleteWriteRecord files this block, whatever happens to the fields while the
        // job runs.
        writeBlock = image.Block();
        // A restore passes forceVerify and is read back even when the user's verify setting is
        // off.
        writeVerifies = forceVerify || verifyAfterWrite;
        return true;
    });
    EndRecordAfterLaunch(started);
    return started;
}

// ---- File > History ----

void CQuorbelDlg::OnHistory()
{
    if (!records->Kept()) {
        // Tells two cases apart: no ledger file is set, or one is set but no ledger is being kept.
        ShowBox(settings.ledgerFile.empty() ? text::HistoryNoneKept : text::HistoryNoLedger, text::HistoryCaption,
                MessageIcon::Information);
        return;
    }
    // History is listed by serial, and the serial is known only once a READ has asked for it.
    if (radioSerial.empty()) {
        ShowBox(text::HistoryNoRadio, text::HistoryCaption, MessageIcon::Information);
        return;
    }
    HistoryDialog dialog(radioSerial, *this);
    if (!view.RunHistoryDialog(dialog)) {
        ShowBox(text::HistoryNoneKept, text::HistoryCaption, MessageIcon::Information);
    }
}

std::optional<std::vector<records::Record>> CQuorbelDlg::HistoryOf(const std::string& serial, std::string& error)
{
    return records->ListFor(serial, error);
}

std::optional<TuningBlock> CQuorbelDlg::FieldsBlock()
{
    if (!blockRead) return std::nullopt;
    return image.Block();
}

// The second choice is the default, so callers must pass the action as `first` and the way out as
// `second`. Question and answer both go to the transcript.
bool CQuorbelDlg::Confirm(const std::string& question, const std::string& first, const std::string& second)
{
    transcript->Line("box", std::string(text::HistoryCaption) + ": " + question);
    const bool yes = view.AskChoiceSecondByDefault(question, text::HistoryCaption, MessageIcon::Exclamation, first,
                                                   second);
    transcript->Line("box", yes ? first : second);
    return yes;
}

// Writes back the block a record ended with. The checks come before the fields are touched, so a
// restore refused by them leaves the user's edits alone; from SetBlock on, the fields show the
// restored block even if the launch is refused.
bool CQuorbelDlg::StartRestore(const records::Record& record)
{
    const auto block = records::BlockFromRecordHex(record.blockAfter);
    if (!block) {
        ShowBox(text::RestoreNoBlock, text::HistoryCaption, MessageIcon::Information);
        return false;
    }
    // The usual write: over a block a READ has read (and backed up), read
    // back after.
    if (!blockLoadable || runner.Running()) {
        ShowBox(text::RestoreNeedsRead, text::HistoryCaption, MessageIcon::Information);
        return false;
    }
    image.SetBlock(*block);
    ShowParameters();
    blockFromFile = true;  // not written yet: a WRITE of it later is a load-and-write
    transcript->Line("note", "restore of record " + record.id + " (" + records::ShownField(record.serial) + ", " +
                                 record.started + "): " + BlockToHex(*block));
    // Must be set before LaunchWrite: BeginRecord puts it in the record's message and
    // CompleteWriteRecord puts it before the outcome.
    restoreNote = "Restored the block of record " + record.id + " (" + record.serial + ", " +
                  std::string(records::KindName(record.kind)) + " " + record.started + ").";
    const bool started = LaunchWrite(records::RecordKind::Restore, true);
    // CompleteWriteRecord clears the note when a job has run; a job that did not start leaves that
    // to this line.
    if (!started) restoreNote.clear();
    return started;
}

}  // namespace trelvik
