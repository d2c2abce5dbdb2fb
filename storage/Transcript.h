#pragma once
// The transcript of one session of the tool: every frame on the line, every
// message box and every job's start and outcome, one line each, with the time
// to the millisecond. One file per session in TranscriptDirectory(), named by
// its start time; when a session starts, all but the newest kMaxTranscripts
// files (by time of last change) are removed, except the files other running
// programs still write. A file reaching kMaxTranscriptBytes ends with a line
// naming the next one, which goes on from there. With an echo stream
// (--trace), every line goes there too.
//
//   05:12:33.123 job     read: start
//   05:12:33.124 sent    Ping 01 72 92 74 ef 04
//   05:12:33.131 recv    ReplyPing 01 80 93 00 01 00 58 8f 04
//   05:12:33.140 box     Trelvik: Please check the Radio status.
//
// Lines may come from any thread; each is written whole and flushed at once,
// so a crash loses nothing that happened before it.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace trelvik {

inline constexpr std::size_t kMaxTranscripts = 50;
// About 1100 read/write cycles; fifty such files are 50 MiB at most.
inline constexpr std::uintmax_t kMaxTranscriptBytes = 1024 * 1024;

class LiveFile;

class Transcript {
public:
    // Opens a new transcript file in dir (nothing is written to disk when dir
    // is empty) and prunes the old ones. echo, when not null, gets every line
    // too. A file grows to about maxBytes before the next one takes over.
    Transcript(const std::filesystem::path& dir, std::FILE* echo, std::uintmax_t maxBytes = kMaxTranscriptBytes);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // kind: a short word ("sent", "recv", "bad", "job", "box", "note").
    void Line(std::string_view kind, std::string_view text);
    void Frame(std::string_view kind, std::string_view name, std::span<const std::uint8_t> bytes);

    // Whether lines go anywhere (a file or the echo); fixed at construction.
    bool Keeps() const { return keeps_; }

    // The file the session writes now; empty when none could be created.
    std::filesystem::path Path() const;

    // The transcript could not be created or a line could not be written to
    // it (a full disk, a file size limit): what to tell the user, once. Empty
    // while all is well. The echo is not counted.
    std::string Failure() const;
    // Calls tell with Failure()'s words once, when the first failure happens
    // (or at once, when one has happened already): on the thread that wrote
    // the line, with no lock of the transcript held, so tell may write lines.
    void OnFailure(std::function<void(const std::string&)> tell);

private:
    void Fail(const std::string& what);
    bool OpenNext();

    mutable std::mutex mutex_;
    std::filesystem::path dir_;
    std::uintmax_t maxBytes_;
    std::unique_ptr<LiveFile> file_;
    std::uintmax_t size_ = 0;
    std::FILE* echo_ = nullptr;
    std::filesystem::path path_;
    bool keeps_ = false;
    std::string failure_;
    std::function<void(const std::string&)> tell_;
    bool told_ = false;
};

// Removes all but the newest keep "*.log" files of dir (by time of last
// change; within the same time, by the name's time and number), never one
// that a running program still writes. Returns how many were removed.
std::size_t PruneTranscripts(const std::filesystem::path& dir, std::size_t keep);

}  // namespace trelvik
