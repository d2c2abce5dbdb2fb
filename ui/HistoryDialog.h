#pragma once
// File > History…: the dialog's logic without a toolkit. The records of the
// connected radio (or of another serial the user names), newest first; one
// shown whole; two compared, or one against the block the window's fields
// hold; one restored into the radio through the window's usual write (the
// block read and backed up first, read back after), itself a record. A
// block recorded for another serial is restored only when the user
// confirms, in words that say whose block it is.
//
// The views (Qt; the tests' recording view) call it on the window's thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/BlockFile.h"
#include "records/Ledger.h"

namespace trelvik {

// What the dialog needs of the window.
class HistoryHost {
public:
    virtual ~HistoryHost() = default;
    // The records of `serial`, newest first; nothing (`error` set) when the
    // ledger cannot be read.
    virtual std::optional<std::vector<records::Record>> HistoryOf(const std::string& serial, std::string& error) = 0;
    // The block the window's fields hold now; none before a READ.
    virtual std::optional<TuningBlock> FieldsBlock() = 0;
    // A box with two choices, Enter taking the second; true: the first.
    virtual bool Confirm(const std::string& text, const std::string& first, const std::string& second) = 0;
    // Writes `record`'s block into the radio as a restore; false, after a
    // box that says why, when it cannot start.
    virtual bool StartRestore(const records::Record& record) = 0;
};

class HistoryDialog {
public:
    // The history of `serial`, the connected radio's.
    HistoryDialog(std::string serial, HistoryHost& host);

    // The connected radio's serial, and the serial listed now.
    const std::string& RadioSerial() const { return radio_; }
    const std::string& ListedSerial() const { return listed_; }
    // Lists another serial's records (or the radio's again). False, with
    // Error() saying why, when the ledger cannot be read.
    bool List(const std::string& serial);
    const std::string& Error() const { return error_; }

    // A line per record, newest first: started, kind, outcome, station /
    // operator, the id's first 8 characters.
    static const char* RowsHeader();
    std::vector<std::string> Rows() const;
    std::size_t Count() const { return records_.size(); }
    const records::Record& At(std::size_t row) const { return records_.at(row); }

    // A record whole (every field, its blocks as tables, what it changed).
    std::string Show(std::size_t row) const;
    // What differs between the blocks two records ended with.
    std::string Compare(std::size_t a, std::size_t b) const;
    // What differs between the block a record ended with and the fields.
    std::string CompareWithFields(std::size_t row) const;

    // Restores the block `row` ended with. A block of another serial (or of
    // a radio whose serial is unknown) is asked about first, naming whose it
    // is; true when the restore started, and the dialog then closes.
    bool Restore(std::size_t row);
    bool Restoring() const { return restoring_; }
    // Why the last Restore did not start, when it was refused here.
    const std::string& Refusal() const { return refusal_; }

private:
    std::string radio_;
    std::string listed_;
    HistoryHost& host_;
    std::vector<records::Record> records_;
    std::string error_;
    std::string refusal_;
    bool restoring_ = false;
};

// The words that ask before a block of `recordSerial` is written into the
// radio `radioSerial`.
std::string ForeignBlockQuestion(const records::Record& record, const std::string& radioSerial);

}  // namespace trelvik
