#pragma once
// Tools > Log live reading to CSV: the window's live readings, each a row
// of the readings' CSV log (instruments/ReadingLog.h), written to the file
// the user named as they come. The file is made with its header when the
// log starts (a file there before is replaced whole) and each row is handed
// to the system whole, so it holds whole rows whenever it is read, and all
// of them whatever ends the program.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "storage/FileAccess.h"
#include "ui/LiveReading.h"

namespace trelvik {

class ReadingLogFile {
public:
    // Called once, on the reader's thread, when a row could not be written
    // and the log stopped: the file and the system's words.
    using Failed = std::function<void(const std::filesystem::path& path, const std::string& why)>;
    explicit ReadingLogFile(Failed failed) : failed_(std::move(failed)) {}

    // Starts a log in `path` (one under way ends first); false with `error`
    // when the file cannot be made.
    bool Start(const std::filesystem::path& path, std::error_code& error);
    // Ends it, its rows flushed to the disk; false with `error` if that failed.
    bool Stop(std::error_code& error);
    bool Logging() const;
    std::filesystem::path Path() const;
    long Rows() const;

    // A reading shown (LiveReading::Record): a row while the log runs.
    void Record(const CarrierReading& reading, double carrierHz);

private:
    Failed failed_;
    mutable std::mutex mutex_;
    std::unique_ptr<LogDestination> file_;
    std::filesystem::path path_;
    std::chrono::steady_clock::time_point start_{};
    long rows_ = 0;
};

}  // namespace trelvik
