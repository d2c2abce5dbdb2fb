/*
 * Keeps the records listed for one serial and turns them into rows, full texts and block
 * comparisons, and starts restoring a record's block. Row numbers index the list last loaded by
 * List, so they lose their meaning when another is loaded. The host supplies the records and the
 * fields' block, asks the user and carries out the restore.
 */
#include "ui/HistoryDialog.h"

#include <cstdio>

#include "records/BlockText.h"
#include "ui/Texts.h"

namespace trelvik {

namespace {

// A serial that names no radio in particular.
bool Unknown(const std::string& serial) { return serial.empty() || serial == "unknown"; }

}  // namespace

// The serial has been moved from by the time the body runs, so the listing uses radio_.
HistoryDialog::HistoryDialog(std::string serial, HistoryHost& host) : radio_(std::move(serial)), host_(host)
{
    List(radio_);
}

// On failure the old rows are cleared, so that they do not stand under the new serial, and error_
// keeps what the host reported.
bool HistoryDialog::List(const std::string& serial)
{
    error_.clear();
    auto found = host_.HistoryOf(serial, error_);
    listed_ = serial;
    if (!found) {
        records_.clear();
        return false;
    }
    records_ = std::move(*found);
    return true;
}

// The headings line up with the widths in Rows: 25, 15, 12 and 30 characters, each followed by a
// space. Change both together.
const char* HistoryDialog::RowsHeader()
{
    return "started                   kind            outcome      station / operator             id";
}

std::vector<std::string> HistoryDialog::Rows() const
{
    std::vector<std::string> rows;
    for (const records::Record& r : records_) {
        const std::string station = records::ShownField(r.station) + " / " + records::ShownField(r.operatorName);
        char line[512];
        // The widths are minimums: a longer field pushes the later columns right. Only a line
        // beyond 511 characters is cut.
        std::snprintf(line, sizeof line, "%-25s %-15s %-12s %-30s %s", r.started.c_str(),
                      std::string(records::KindName(r.kind)).c_str(),
                      r.Open() ? "OPEN" : records::ShownField(r.outcome).c_str(), station.c_str(),
                      r.id.substr(0, 8).c_str());
        rows.push_back(line);
    }
    return rows;
}

std::string HistoryDialog::Show(std::size_t row) const
{
    if (row >= records_.size()) return {};
    return records::RecordText(records_[row]);
}

// A failed comparison returns its error as the text, so the caller has something to show either
// way.
std::string HistoryDialog::Compare(std::size_t a, std::size_t b) const
{
    if (a >= records_.size() || b >= records_.size()) return {};
    std::string error;
    const auto diff = records::RecordsDiffText(records_[a], records_[b], error);
    return diff ? *diff : error + ".";
}

std::string HistoryDialog::CompareWithFields(std::size_t row) const
{
    if (row >= records_.size()) return {};
    const records::Record& r = records_[row];
    const auto recorded = records::BlockFromRecordHex(r.blockAfter);
    if (!recorded) return "record " + r.id + " holds no block the radio ended with: nothing to compare.";
    const auto fields = host_.FieldsBlock();
    if (!fields) return "The fields hold no block yet: READ the radio first.";
    // The recorded block is the old side and the fields are the new one, matching the "---" and
    // "+++" lines below.
    const std::string diff = records::BlockDiff(*recorded, *fields);
    return "--- " + r.id + " " + records::ShownField(r.serial) + " " + std::string(records::KindName(r.kind)) + " " +
           r.started + "\n+++ the fields (" + records::ShownField(radio_) + ", fingerprint " +
           records::BlockFingerprint(*fields) + ")\n" + (diff.empty() ? "The blocks are the same.\n" : diff);
}

// When either serial is unknown the question says ownership is unproven; otherwise it names both
// radios.
std::string ForeignBlockQuestion(const records::Record& record, const std::string& radioSerial)
{
    const std::string whose = records::ShownField(record.serial);
    const std::string radio = records::ShownField(radioSerial);
    if (Unknown(record.serial) || Unknown(radioSerial)) {
        return "The block of record " + record.id.substr(0, 8) + " (" + record.started +
               ") was recorded for a radio whose serial is unknown (" + whose + "), and this radio is " + radio +
               ": nothing says it is this radio's own. Its power and oscillator calibration may belong to another "
               "unit.\r\n\r\nRestore it anyway?";
    }
    return "The block of record " + record.id.substr(0, 8) + " (" + record.started + ") is radio " + whose +
           "'s, not this radio's (" + radio + "): its power and oscillator calibration belong to " + whose +
           ".\r\n\r\nWrite " + whose + "'s block into " + radio + " anyway?";
}

// A record without a usable block is refused before the user is asked anything. When the host does
// not start the restore, the result is false with refusal_ left empty.
bool HistoryDialog::Restore(std::size_t row)
{
    refusal_.clear();
    if (row >= records_.size()) return false;
    const records::Record& r = records_[row];
    if (!records::BlockFromRecordHex(r.blockAfter)) {
        refusal_ = text::RestoreNoBlock;
        return false;
    }
    // Two serials that both read "unknown" are equal as strings but prove nothing, so the second
    // test still asks.
    if (r.serial != radio_ || Unknown(r.serial)) {
        if (!host_.Confirm(ForeignBlockQuestion(r, radio_), text::RestoreAnyway, text::DoNotRestore)) {
            refusal_ = "Not restored: the block is " + records::ShownField(r.serial) + "'s.";
            return false;
        }
    }
    restoring_ = host_.StartRestore(r);
    return restoring_;
}

}  // namespace trelvik
