#include "storage/Transcript.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

#include "storage/BackupStore.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

std::FILE* CreateExclusive(const fs::path& path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wxb");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) ::close(fd);
    return file;
#endif
}

}  // namespace

std::size_t PruneTranscripts(const fs::path& dir, std::size_t keep)
{
    std::error_code error;
    std::vector<fs::path> logs;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".log" && it->is_regular_file(error)) logs.push_back(it->path());
    }
    if (logs.size() <= keep) return 0;
    std::sort(logs.begin(), logs.end());
    std::size_t removed = 0;
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
        if (fs::remove(logs[i], error)) ++removed;
    }
    return removed;
}

Transcript::Transcript(const fs::path& dir, std::FILE* echo) : echo_(echo)
{
    if (dir.empty()) return;
    std::error_code error;
    if (!MakePrivateDirectory(dir, error)) return;
    // Keep room for this session's file among the newest.
    PruneTranscripts(dir, kMaxTranscripts - 1);
    const auto now = std::chrono::system_clock::now();
    const std::string stem = BackupStem(now);
    for (int n = 1; n < 1000 && file_ == nullptr; ++n) {
        const fs::path candidate = dir / (n == 1 ? stem + ".log" : stem + "-" + std::to_string(n) + ".log");
        file_ = CreateExclusive(candidate);
        if (file_ != nullptr) path_ = candidate;
    }
}

Transcript::~Transcript()
{
    if (file_ != nullptr) std::fclose(file_);
}

void Transcript::Line(std::string_view kind, std::string_view text)
{
    if (!Keeps()) return;
    std::string line = ClockNow();
    line += ' ';
    line += kind;
    if (kind.size() < 7) line.append(7 - kind.size(), ' ');
    line += ' ';
    for (const char c : text) {
        // A box's line breaks stay readable, and nothing can start a fake line.
        if (c == '\r') continue;
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    line += '\n';
    const std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fputs(line.c_str(), file_);
        std::fflush(file_);
    }
    if (echo_ != nullptr) {
        std::fputs(line.c_str(), echo_);
        std::fflush(echo_);
    }
}

void Transcript::Frame(std::string_view kind, std::string_view name, std::span<const std::uint8_t> bytes)
{
    if (!Keeps()) return;
    std::string text(name);
    char two[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, " %02x", b);
        text += two;
    }
    Line(kind, text);
}

}  // namespace trelvik
