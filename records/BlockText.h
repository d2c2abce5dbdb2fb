#pragma once
// A tuning block as the ledger and its readers show it, the same in every
// front end: the hex a record keeps, the block's fingerprint, its table per
// band, what differs between two blocks, and a record as text.

#include <cstdint>
#include <optional>
#include <string>

#include "model/BlockFile.h"
#include "records/Ledger.h"

namespace trelvik::records {

// A block as the ledger keeps it: 56 lower-case hex digits, and back.
std::string RecordHex(const TuningBlock& block);
std::optional<TuningBlock> BlockFromRecordHex(const std::string& hex);

// The block's fingerprint: the CRC-32 of its 28 bytes (the block file's
// checksum) as 8 lower-case hex digits. Two radios holding the same
// calibration show the same fingerprint; one changed byte changes it.
std::string BlockFingerprint(const TuningBlock& block);

// One power setting: its code and the selector's index.
struct PowerCell {
    std::uint8_t code;
    std::uint8_t selector;
};
inline constexpr std::size_t kBlockBands = 5;
PowerCell LowCell(const TuningBlock& block, std::size_t band);
PowerCell HighCell(const TuningBlock& block, std::size_t band);

// Per band F1..F5: low and high power in volts, with their codes and
// selector indexes; then the pot.
std::string BlockTable(const TuningBlock& block);

// What differs between two blocks, a line each: every power setting (band
// and level) whose code or selector differs, with its volts and codes; the
// pot; then any other byte. Empty when they are the same.
std::string BlockDiff(const TuningBlock& a, const TuningBlock& b);

// A record for a person: every field (text from the file with its control
// characters as '?'), its blocks before and after as tables, and what
// changed between them.
std::string RecordText(const Record& record);

// What differs between the blocks two records ended with, under a line
// naming each; nothing (and `error` set) when one holds no such block.
std::optional<std::string> RecordsDiffText(const Record& a, const Record& b, std::string& error);

// Text from the file for a terminal or a window: control characters as '?'.
std::string ShownField(const std::string& text);

}  // namespace trelvik::records
