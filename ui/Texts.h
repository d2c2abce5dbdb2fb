#pragma once
// The system's own texts: captions, messages, status lines, button labels.
// The words every front end says for a job's outcome or a port's failure
// are in words/Texts.h, within the same namespace.

#include "version/Version.h"
#include "words/Texts.h"

namespace trelvik {

namespace text {
inline constexpr const char* WindowCaption = "KT610R/ZMX72q/W5 Trelvik " TRELVIK_CAPTION_VERSION;
inline constexpr const char* NoThread = "Unable to TX Thread";
inline constexpr const char* PttFirst = "Please press the PTT Toggle( or PTT ON) button first.";
inline constexpr const char* TryAgain = "Try again";
inline constexpr const char* CloseAnyway = "Close anyway";
inline constexpr const char* FrequencyErrorCaption = "Frequency Error";

// The menu bar; '&' marks an item's access key.
inline constexpr const char* MenuFile = "&File";
inline constexpr const char* MenuSaveBlockAs = "&Save block as\u2026";
inline constexpr const char* MenuLoadBlock = "&Load block\u2026";
inline constexpr const char* MenuOpenBackups = "Open &backups folder";
inline constexpr const char* MenuOpenReports = "Open &reports folder";
inline constexpr const char* MenuHistory = "&History\u2026";
inline constexpr const char* MenuTools = "&Tools";
inline constexpr const char* MenuVerifyAfterWrite = "&Verify after write";
inline constexpr const char* MenuShowTranscript = "Show &transcript";
inline constexpr const char* MenuBenchInstruments = "&Bench instruments\u2026";
inline constexpr const char* MenuAutotune = "&Auto-tune\u2026";
// Checked while the live reading is logged; choosing it again ends the log.
inline constexpr const char* MenuLogReading = "&Log live reading to CSV\u2026";
inline constexpr const char* LogReadingCannotStart = "The live reading cannot be logged to ";
inline constexpr const char* LogReadingStopped = "Logging the live reading stopped: ";
inline constexpr const char* MenuHelp = "&Help";
inline constexpr const char* MenuAbout = "&About Trelvik";
inline constexpr const char* AboutCaption = "About Trelvik";

// Calibration safety: backups, block files, verify after write.
inline constexpr const char* BackupFailed =
    "The block was read, but its backup could not be saved:\r\n\r\n";
// WRITE when the block the radio holds has no backup on the disk.
inline constexpr const char* NoBackupWriteAnyway =
    "No backup could be saved of the block the radio holds: if this write goes wrong, its calibration "
    "cannot be put back.\r\n\r\nWrite anyway?";
inline constexpr const char* Yes = "Yes";
inline constexpr const char* No = "No";
inline constexpr const char* LoadRefused = "Cannot load ";
inline constexpr const char* LoadNothingChanged =
    "\r\n\r\nNothing was loaded: the editors and the block WRITE sends are as they were.";
inline constexpr const char* LoadWhileWriting =
    "A block cannot be loaded while WRITE runs. Load it again once the write has ended.";
inline constexpr const char* SaveFailed = "Cannot save the block as ";
inline constexpr const char* VerifyMismatch =
    "Verify after write: the radio holds another block than was written.\r\n\r\n";
inline constexpr const char* VerifyUnread =
    "Verify after write: the block was written, but the radio did not answer when it was read back.";
inline constexpr const char* StaysInTuningMode =
    "\r\n\r\nThe radio stays in tuning mode: press WRITE to write the block again.";
inline constexpr const char* CannotOpen = "Cannot open ";
inline constexpr const char* NoTranscript = "No transcript is being kept for this session.";

// The radio's ledger: its serial, its records, File > History.
inline constexpr const char* SerialCaption = "Radio serial";
inline constexpr const char* SerialAskRequired =
    "The serial number of this radio (type it, or scan its label):\r\n\r\nThis bench records every radio by its "
    "serial; READ starts once it is given.";
inline constexpr const char* SerialAskOptional =
    "The serial number of this radio (type it, or scan its label):\r\n\r\nLeave it empty when it is not known; the "
    "records will say \"unknown\".";
inline constexpr const char* SerialNeeded =
    "This bench records every radio by its serial (mode production): give the serial, or cancel and nothing is read.";
inline constexpr const char* SerialBad = "The serial cannot be used: ";
inline constexpr const char* RecordsCaption = "Records";
inline constexpr const char* NotRecordedWarning =
    "WARNING: THIS OPERATION IS NOT RECORDED in the radio's ledger.\r\n\r\n";
inline constexpr const char* NotRecordedRefused =
    "\r\n\r\nThis bench records every operation (mode production): nothing was sent to the radio.";
inline constexpr const char* HistoryCaption = "History";
inline constexpr const char* HistoryNoLedger =
    "The radio's ledger is not available in this build of Trelvik for Windows (it has no SQLite): nothing is "
    "recorded, and there is no history to show. trelvik-cli on Linux keeps the ledger.";
inline constexpr const char* HistoryNoneKept = "This window keeps no records: there is no history to show.";
inline constexpr const char* HistoryNoRadio =
    "READ the radio first: the history is that of the radio the window is connected to.";
inline constexpr const char* RestoreNeedsRead =
    "READ the radio first: a restore writes over the block a READ has read and backed up, and reads it back.";
inline constexpr const char* RestoreNoBlock = "This record holds no block the radio ended with: there is nothing to restore.";
inline constexpr const char* RestoreAnyway = "Restore anyway";
inline constexpr const char* DoNotRestore = "Do not restore";

inline constexpr const char* ClickStart = "Click the START Button.";
inline constexpr const char* TuningMode = "Tuning Mode";
inline constexpr const char* TransmitMode = "Transmit Mode";
inline constexpr const char* StandByMode = "Stand by Mode";
inline constexpr const char* WaitTransmit = "Please wait for a while for Transmit Mode.";
inline constexpr const char* FrequencyOffsetAdjustment = "Frequency offset adjustment";
inline constexpr const char* Completed = "Completed successfully !!!";
// A write read back and found the same.
inline constexpr const char* CompletedVerified = "Completed and verified !!!";
// A block file loaded into the editors; nothing has gone to the radio.
inline constexpr const char* BlockLoaded = "Block loaded, not yet written.";

inline constexpr const char* PttToggle = "PTT Toggle";
inline constexpr const char* PttOnText = "PTT ON";
inline constexpr const char* PttOffText = "PTT OFF";

// Every text the status line shows (of the five "Power adjustment of Fn",
// the widest), for the view to make room for.
inline constexpr const char* StatusTexts[] = {ClickStart,  TuningMode,   TransmitMode,
                                              StandByMode, WaitTransmit, "Power adjustment of F5",
                                              FrequencyOffsetAdjustment, Completed, CompletedVerified, BlockLoaded};
}  // namespace text

}  // namespace trelvik
