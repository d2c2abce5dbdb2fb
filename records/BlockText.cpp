// The block and record texts every front end shows (records/BlockText.h).

#include "records/BlockText.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "model/ParameterImage.h"

namespace trelvik::records {
namespace {

// Pads volts to 6 places, the code to 3 and the selector to 2, so the columns of BlockTable line
// up whatever the values.
std::string CellText(const PowerCell& cell)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6s V  code %3u  sel %2u", FormatPowerVolts(cell.code).c_str(),
                  unsigned{cell.code}, unsigned{cell.selector});
    return text;
}

}  // namespace

// Writes the high half of each byte first, so 0x1C becomes "1c"; BlockFromRecordHex reads the
// pairs in that order.
std::string RecordHex(const TuningBlock& block)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : block) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// Takes upper-case digits as well, though RecordHex writes lower case. The pair "1c" gives 1 * 16
// + 12 = 28. Empty text yields nothing, which is how a record without a block is told from one
// with a block.
std::optional<TuningBlock> BlockFromRecordHex(const std::string& hex)
{
    TuningBlock block{};
    // Checked before the loop, which then indexes two digits per byte without further bounds
    // checks.
    if (hex.size() != block.size() * 2) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < block.size(); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        block[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return block;
}

std::string BlockFingerprint(const TuningBlock& block)
{
    char text[16];
    // The zero padding keeps small checksums at 8 digits: 0x2a prints as 0000002a.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(Crc32(block)));
    return text;
}

// Low and high power have a code byte each but share one selector byte per band, from which
// LowSelector and HighSelector each take their own index. The band counts from 0 and must stay
// below kBlockBands, as it is not checked here.
PowerCell LowCell(const TuningBlock& block, std::size_t band)
{
    return {block[ParameterImage::kLowPowerFirst + band], LowSelector(block[ParameterImage::kSelectorFirst + band])};
}

PowerCell HighCell(const TuningBlock& block, std::size_t band)
{
    return {block[ParameterImage::kHighPowerFirst + band], HighSelector(block[ParameterImage::kSelectorFirst + band])};
}

std::string BlockTable(const TuningBlock& block)
{
    std::string table = "band  low power                     high power\n";
    for (std::size_t band = 0; band < kBlockBands; ++band) {
        table += "F" + std::to_string(band + 1) + "    " + CellText(LowCell(block, band)) + "    " +
                 CellText(HighCell(block, band)) + "\n";
    }
    table += "pot   " + std::to_string(block[ParameterImage::kPot]) + "\n";
    return table;
}

// Goes through the block by meaning first, ticking off in `told` the bytes already dealt with,
// then compares the leftovers raw. Each differing byte therefore yields at least one line, and an
// empty result means the blocks are equal, which RecordText and RecordsDiffText rely on. A pot
// going from 10 to 12 reads "pot:     10 -> 12".
std::string BlockDiff(const TuningBlock& a, const TuningBlock& b)
{
    std::string diff;
    std::array<bool, ParameterImage::kBlockSize> told{};
    const auto cell = [](const PowerCell& c) {
        char text[64];
        std::snprintf(text, sizeof text, "%s V (code %u, sel %u)", FormatPowerVolts(c.code).c_str(), unsigned{c.code},
                      unsigned{c.selector});
        return std::string(text);
    };
    for (std::size_t band = 0; band < kBlockBands; ++band) {
        const std::size_t selector = ParameterImage::kSelectorFirst + band;
        for (const bool high : {false, true}) {
            const std::size_t code = (high ? ParameterImage::kHighPowerFirst : ParameterImage::kLowPowerFirst) + band;
            const PowerCell before = high ? HighCell(a, band) : LowCell(a, band);
            const PowerCell after = high ? HighCell(b, band) : LowCell(b, band);
            told[code] = true;
            if (before.code != after.code || before.selector != after.selector) {
                diff += "F" + std::to_string(band + 1) + (high ? " high: " : " low:  ") + cell(before) + " -> " +
                        cell(after) + "\n";
            }
        }
        // A selector byte that differs stays unticked, so the last loop prints it raw even when a
        // power line has shown the change. This way a difference that shows in neither index is
        // still reported.
        if (a[selector] == b[selector]) told[selector] = true;
    }
    told[ParameterImage::kPot] = true;
    if (a[ParameterImage::kPot] != b[ParameterImage::kPot]) {
        diff += "pot:     " + std::to_string(a[ParameterImage::kPot]) + " -> " + std::to_string(b[ParameterImage::kPot]) +
                "\n";
    }
    // A byte given a meaning above must also be ticked there, or its change appears twice.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (told[i] || a[i] == b[i]) continue;
        char line[64];
        std::snprintf(line, sizeof line, "byte %zu: 0x%02X -> 0x%02X\n", i, unsigned{a[i]}, unsigned{b[i]});
        diff += line;
    }
    return diff;
}

std::string ShownField(const std::string& text)
{
    if (std::none_of(text.begin(), text.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20;
            // the cast lets UTF-8 text through unchanged.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        })) {
        return text;
    }
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // One byte replaces one byte, so the length stays the same, and a newline inside a field
        // cannot break the line layout.
        shown += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return shown;
}

// Builds the text in a fixed order: the fields, the instruments, both blocks, then the changes.
// The exit status appears only from 0 up, so the -1 of an open record is left out, and the report
// line appears only when there is a report file.
std::string RecordText(const Record& r)
{
    std::string out = "id            " + r.id + "\n" +                                                  //
                      "serial        " + ShownField(r.serial) + "\n" +                                  //
                      "kind          " + std::string(KindName(r.kind)) + "\n" +                         //
                      "started       " + r.started + "\n" +                                             //
                      "ended         " + (r.Open() ? "(open: the operation never completed)" : r.ended) + "\n" +
                      "outcome       " + ShownField(r.outcome) +
                      (r.exitStatus >= 0 ? " (exit " + std::to_string(r.exitStatus) + ")" : "") + "\n" +
                      "message       " + ShownField(r.message) + "\n" +        //
                      "station       " + ShownField(r.station) + "\n" +        //
                      "operator      " + ShownField(r.operatorName) + "\n" +   //
                      "tool version  " + ShownField(r.toolVersion) + "\n" +    //
                      "port          " + ShownField(r.port) + "\n" +           //
                      "backup        " + ShownField(r.backupFile) + "\n";
    if (!r.reportFile.empty()) out += "report        " + ShownField(r.reportFile) + "\n";
    for (const RecordInstrument& i : r.instruments) {
        out += "instrument    " + ShownField(i.role) + ": " + ShownField(i.resource) + " (" + ShownField(i.idn) + ")" +
               (i.calibrationDue.empty() ? "" : ", calibration due " + ShownField(i.calibrationDue)) + "\n";
    }
    // The pairs hold pointers to the record's strings, so neither hex text is copied.
    for (const auto& [name, hex] : {std::pair{"before", &r.blockBefore}, std::pair{"after", &r.blockAfter}}) {
        const auto block = BlockFromRecordHex(*hex);
        // Text that does not decode to a whole block is shown the same way as an empty one.
        if (!block) {
            out += std::string("\nblock ") + name + ": none recorded\n";
            continue;
        }
        out += std::string("\nblock ") + name + " " + *hex + " (fingerprint " + BlockFingerprint(*block) + ")\n" +
               BlockTable(*block);
    }
    // The section needs both blocks; with one absent it is left out, while two equal blocks give
    // "nothing".
    if (const auto before = BlockFromRecordHex(r.blockBefore)) {
        if (const auto after = BlockFromRecordHex(r.blockAfter)) {
            const std::string diff = BlockDiff(*before, *after);
            out += "\nchanged\n" + (diff.empty() ? std::string("nothing\n") : diff);
        }
    }
    return out;
}

// Compares only the blocks after each operation; the blocks before play no part. `error` is
// written only on failure.
std::optional<std::string> RecordsDiffText(const Record& a, const Record& b, std::string& error)
{
    const auto blockA = BlockFromRecordHex(a.blockAfter);
    const auto blockB = BlockFromRecordHex(b.blockAfter);
    if (!blockA || !blockB) {
        // When both records lack a block, the first one is named.
        error = "record " + (blockA ? b.id : a.id) + " holds no block the radio ended with: nothing to compare";
        return std::nullopt;
    }
    std::string out = "--- " + a.id + " " + ShownField(a.serial) + " " + std::string(KindName(a.kind)) + " " +
                      a.started + "\n" + "+++ " + b.id + " " + ShownField(b.serial) + " " +
                      std::string(KindName(b.kind)) + " " + b.started + "\n";
    // Kept apart from the block comparison, so two radios with equal blocks show the serial line
    // followed by the words that the blocks are the same.
    if (a.serial != b.serial) out += "serial:  " + ShownField(a.serial) + " -> " + ShownField(b.serial) + "\n";
    const std::string diff = BlockDiff(*blockA, *blockB);
    out += diff.empty() ? std::string("The blocks are the same.\n") : diff;
    return out;
}

}  // namespace trelvik::records
