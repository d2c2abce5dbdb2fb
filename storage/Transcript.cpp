/*
 * Formats each event as one line and appends it to the session's current file and the echo stream.
 * Frame turns bytes into hex and hands them to Line, which builds the text first and then takes
 * mutex_ to switch files, append and echo. The constructor prunes before it opens the first file;
 * OpenNext and PruneTranscripts serve again when a file is full. The first failure is kept in
 * failure_ and handed once to the callback, after the lock is released.
 */
#include "storage/Transcript.h"

#include "model/ShownText.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

#include "storage/BackupStore.h"
#include "storage/FileAccess.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

std::string ClockNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::tm local = LocalTime(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// Sessions in the order they changed last; within the same time, by the
// start time in the name and then its number ("-2" after none).
struct LogEntry {
    fs::path path;
    fs::file_time_type changed;
    std::string stem;
    long number = 1;

    bool operator<(const LogEntry& other) const
    {
        if (changed != other.changed) return changed < other.changed;
        if (stem != other.stem) return stem < other.stem;
        return number < other.number;
    }
};

// Splits a trailing "-" and one to four digits off the name, so that numbers compare as numbers:
// "x-10" gives stem "x" and number 10, which sorts after "x-2". A longer run, as in "x-12345",
// stays in the stem, which also keeps std::stol in range.
LogEntry EntryOf(const fs::path& path, fs::file_time_type changed)
{
    LogEntry entry{path, changed, path.stem().string(), 1};
    const std::size_t dash = entry.stem.rfind('-');
    if (dash != std::string::npos && dash + 1 < entry.stem.size() &&
        entry.stem.find_first_not_of("0123456789", dash + 1) == std::string::npos && entry.stem.size() - dash < 6) {
        entry.number = std::stol(entry.stem.substr(dash + 1));
        entry.stem.erase(dash);
    }
    return entry;
}

}  // namespace

std::size_t PruneTranscripts(const fs::path& dir, std::size_t keep)
{
    std::error_code error;
    std::vector<LogEntry> logs;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (it->path().extension() != ".log" || !it->is_regular_file(entryError)) continue;
        const auto changed = it->last_write_time(entryError);
        if (!entryError) logs.push_back(EntryOf(it->path(), changed));
    }
    if (logs.size() <= keep) return 0;
    std::sort(logs.begin(), logs.end());
    std::size_t removed = 0;
    // With 52 files and keep at 50, indexes 0 and 1 are tried. A file still being written is
    // passed over and no newer one goes in its place, so more than keep can stay.
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
        if (RemoveUnlessLive(logs[i].path)) ++removed;
    }
    return removed;
}

Transcript::Transcript(const fs::path& dir, std::FILE* echo, std::uintmax_t maxBytes)
    : dir_(dir), maxBytes_(maxBytes), echo_(echo)
{
    if (!dir.empty()) {
        std::error_code error;
        if (!MakePrivateDirectory(dir, error)) {
            Fail("No transcript is kept for this session: the folder " + Utf8FromPath(dir) +
                 " cannot be made (" + error.message() + ").");
        } else {
            // Keep room for this session's file among the newest.
            PruneTranscripts(dir, kMaxTranscripts - 1);
            if (!OpenNext()) Fail("No transcript is kept for this session: no file can be made in " + Utf8FromPath(dir) + ".");
        }
    }
    keeps_ = file_ != nullptr || echo_ != nullptr;
}

// Defined here, where LiveFile is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Transcript::~Transcript() = default;

// Tries the plain name, then "-2" up to "-999", until CreateNew accepts one. The members change
// only on success; Line relies on that when it goes back to the old file. Once the object is
// shared between threads, the caller must hold mutex_.
bool Transcript::OpenNext()
{
    const std::string stem = BackupStem(std::chrono::system_clock::now());
    for (int n = 1; n < 1000; ++n) {
        const fs::path candidate = dir_ / (n == 1 ? stem + ".log" : stem + "-" + std::to_string(n) + ".log");
        if (auto file = LiveFile::CreateNew(candidate)) {
            file_ = std::move(file);
            path_ = candidate;
            size_ = 0;
            return true;
        }
    }
    return false;
}

fs::path Transcript::Path() const
{
    const std::lock_guard lock(mutex_);
    return path_;
}

std::string Transcript::Failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

void Transcript::Fail(const std::string& what)
{
    if (failure_.empty()) failure_ = what;
}

void Transcript::OnFailure(std::function<void(const std::string&)> tell)
{
    std::string now;
    {
        const std::lock_guard lock(mutex_);
        tell_ = std::move(tell);
        if (failure_.empty() || told_ || !tell_) return;
        // Set under the lock, so this call and a Line on another thread cannot both report the
        // failure.
        told_ = true;
        now = failure_;
    }
    tell_(now);
}

void Transcript::Line(std::string_view kind, std::string_view text)
{
    if (!Keeps()) return;
    std::string line = ClockNow();
    const std::string clock = line;
    line += ' ';
    line += kind;
    if (kind.size() < 7) line.append(7 - kind.size(), ' ');
    line += ' ';
    // Nothing from outside (an instrument's words) reaches the log raw.
    for (const char c : ShownText(text, LineBreaks::Kept)) {
        // A box's line breaks stay readable, and nothing can start a fake line.
        if (c == '\r') continue;
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    line += '\n';
    std::function<void(const std::string&)> tell;
    std::string told;
    {
        const std::lock_guard lock(mutex_);
        if (file_ != nullptr) {
            // An empty file takes a line of any length. At a limit of 100, a size_ of 90 lets a
            // 10-byte line in, while 11 bytes start the next file.
            if (size_ > 0 && size_ + line.size() > maxBytes_) {
                // The next file goes on where this one stops.
                const fs::path previous = path_;
                // Moved out rather than closed, so the old file can take its closing note or be
                // put back.
                auto full = std::move(file_);
                if (OpenNext()) {
                    std::error_code ignored;
                    full->Append(clock + " note    continued in " + Utf8FromPath(path_.filename()) + "\n", ignored);
                    full.reset();
                    PruneTranscripts(dir_, kMaxTranscripts);
                    const std::string first = clock + " note    continued from " + Utf8FromPath(previous.filename()) + "\n";
                    std::error_code error;
                    if (file_->Append(first, error)) size_ += first.size();
                } else {
                    file_ = std::move(full);  // no new file: this one goes on growing
                }
            }
            std::error_code error;
            if (file_->Append(line, error)) {
                size_ += line.size();
            } else {
                Fail("The session's transcript " + Utf8FromPath(path_) + " is incomplete from " + clock +
                     " on: " + error.message() + ".");
            }
        }
        if (!failure_.empty() && !told_ && tell_) {
            told_ = true;
            // Copied for the call after the lock: mutex_ is not recursive, and tell may itself
            // call Line.
            tell = tell_;
            told = failure_;
        }
        // Echoed under the lock too, so lines keep the file's order, and even when the append
        // failed.
        if (echo_ != nullptr) {
            std::fputs(line.c_str(), echo_);
            std::fflush(echo_);
        }
    }
    if (tell) tell(told);
}
void Transcript::Frame(std::string_view kind, std::string_view name, std::span<const std::uint8_t> bytes)
{
    if (!Keeps()) return;
    std::string text(name);
    // A space, two hex digits and the terminator fill it exactly.
    char two[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, " %02x", b);
        text += two;
    }
    Line(kind, text);
}

}  // namespace trelvik
