#pragma once
// The transcript of one session of the tool: every frame on the line, every
// message box and every job's start and outcome, one line each, with the time
// to the millisecond. One file per session in TranscriptDirectory(), named by
// its start time; when a session starts, all but the newest kMaxTranscripts
// files are removed. With an echo stream (--trace), every line goes there too.
//
//   05:12:33.123 job     read: start
//   05:12:33.124 sent    Ping 01 72 92 74 ef 04
//   05:12:33.131 recv    ReplyPing 01 80 93 00 01 00 58 8f 04
//   05:12:33.140 box     Trelvik: Please check the Radio status.
//
// Lines may come from any thread; each is written whole and flushed at once,
// so a crash loses nothing that happened before it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace trelvik {

inline constexpr std::size_t kMaxTranscripts = 50;

class Transcript {
public:
    // Opens a new transcript file in dir (nothing is written to disk when dir
    // is empty) and prunes the old ones. echo, when not null, gets every line too.
    Transcript(const std::filesystem::path& dir, std::FILE* echo);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // kind: a short word ("sent", "recv", "bad", "job", "box", "note").
    void Line(std::string_view kind, std::string_view text);
    void Frame(std::string_view kind, std::string_view name, std::span<const std::uint8_t> bytes);

    // Whether lines go anywhere (a file or the echo); fixed at construction.
    bool Keeps() const { return file_ != nullptr || echo_ != nullptr; }

    // The file of this session; empty when it could not be created.
    const std::filesystem::path& Path() const { return path_; }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::FILE* echo_ = nullptr;
    std::filesystem::path path_;
};

// Removes all but the newest keep "*.log" files of dir (by name, which is the
// start time). Returns how many were removed.
std::size_t PruneTranscripts(const std::filesystem::path& dir, std::size_t keep);

}  // namespace trelvik
