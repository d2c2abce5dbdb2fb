// What every build of the ledger shares: kinds, ids, times, the file's place.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "records/Ledger.h"
#include "storage/BackupStore.h"

namespace trelvik::records {

// Gives records the text forms the ledger stores, and checks the text that comes back in.
// ParseKind reads a kind by asking KindName for each candidate, so the two directions share one
// set of words. NewRecordId and UtcNow write fixed-width lowercase hex and zero-padded digits,
// because the ledger compares ids and start times as plain text. ParseSince returns a leading part
// of UtcNow's form so that it can be compared the same way.
std::string_view KindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Read: return "read";
    case RecordKind::Write: return "write";
    case RecordKind::LoadAndWrite: return "load-and-write";
    case RecordKind::Restore: return "restore";
    case RecordKind::Autotune: return "autotune";
    }
    return "read";
}

std::optional<RecordKind> ParseKind(std::string_view text)
{
    // A kind missing from this list would be stored under its word but never parse back from it.
    for (RecordKind kind : {RecordKind::Read, RecordKind::Write, RecordKind::LoadAndWrite, RecordKind::Restore,
                            RecordKind::Autotune}) {
        if (KindName(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<std::string> CheckRecordValue(const std::string& what, const std::string& value)
{
    if (value.size() > 64) return what + " takes at most 64 characters";
    for (const char c : value) {
        // Where char is signed, the byte 0xC3 of a UTF-8 letter would be -61 and count as below
        // 0x20; the cast keeps it at 195.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return what + " holds a control character";
    }
    return std::nullopt;
}

std::string SerialFileName(const std::string& serial)
{
    std::string name;
    for (const char c : serial) {
        // A dot is kept only after another character, so no name starts with one: "../A1" becomes
        // "_._A1".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && !name.empty());
        name += plain ? c : '_';
    }
    return name.empty() ? "unknown" : name;
}

std::filesystem::path LedgerFile()
{
    return BackupDirectory().parent_path() / "records.sqlite";
}

std::string NewRecordId()
{
    // Each thread seeds its own engine once, on its first id, so no lock is needed.
    static thread_local std::mt19937_64 random{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t word = random();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string id;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        // The hyphens fall after bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        std::snprintf(two, sizeof two, "%02x", unsigned{bytes[i]});
        id += two;
    }
    return id;
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(millis)));
    const std::chrono::year_month_day date{days};
    // For millis = 90061007 the day is 1970-01-02 and inDay is 3661007, printed as 01:01:01.007.
    const long long inDay = millis - std::chrono::duration_cast<std::chrono::milliseconds>(days.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), inDay / 3600000, inDay / 60000 % 60,
                  inDay / 1000 % 60, inDay % 1000);
    return text;
}

std::optional<std::string> ParseSince(std::string_view text)
{
    // Digits where digits belong, the separators in place, in range.
    const auto digits = [&](std::size_t from, std::size_t count, int low, int high) -> bool {
        if (text.size() < from + count) return false;
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return value >= low && value <= high;
    };
    if (!(digits(0, 4, 1970, 9999) && text.size() >= 10 && text[4] == '-' && digits(5, 2, 1, 12) && text[7] == '-' &&
          digits(8, 2, 1, 31))) {
        return std::nullopt;
    }
    if (text.size() == 10) return std::string(text);
    // The size is at least 11 here, so reading text[10] is in bounds.
    if ((text[10] != 'T' && text[10] != ' ') || !digits(11, 2, 0, 23) || text.size() < 16 || text[13] != ':' ||
        !digits(14, 2, 0, 59)) {
        return std::nullopt;
    }
    // "2024-05-01 09:30" becomes "2024-05-01T09:30", which sorts before
    // "2024-05-01T09:30:00.000Z", so the whole minute is included.
    std::string since = std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 5));
    if (text.size() == 16) return since;
    if (text.size() == 19 && text[16] == ':' && digits(17, 2, 0, 60)) return since + std::string(text.substr(16, 3));
    return std::nullopt;
}

}  // namespace trelvik::records
