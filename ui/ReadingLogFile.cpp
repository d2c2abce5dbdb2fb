/*
 * Keeps one CSV log at a time behind a mutex, since readings arrive on another thread than the one
 * that starts and stops it. A non-null file_ is what "logging" means.
 */
#include "ui/ReadingLogFile.h"

#include "instruments/ReadingLog.h"

namespace trelvik {

bool ReadingLogFile::Start(const std::filesystem::path& path, std::error_code& error)
{
    std::error_code ignored;
    // The old log ends first, so when the new file cannot be made no log runs at all.
    Stop(ignored);
    std::unique_ptr<LogDestination> file = LogDestination::Open(path, instruments::CsvHeader(), error);
    if (!file) return false;
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    path_ = path;
    start_ = std::chrono::steady_clock::now();
    rows_ = 0;
    return true;
}

bool ReadingLogFile::Stop(std::error_code& error)
{
    error.clear();
    std::lock_guard lock(mutex_);
    if (!file_) return true;
    const bool finished = file_->Finish(error);
    file_.reset();
    return finished;
}

bool ReadingLogFile::Logging() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

std::filesystem::path ReadingLogFile::Path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

long ReadingLogFile::Rows() const
{
    std::lock_guard lock(mutex_);
    return rows_;
}

void ReadingLogFile::Record(const CarrierReading& reading, double carrierHz)
{
    std::string why;
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        if (!file_) return;
        instruments::LoggedReading row = ToLoggedReading(reading, carrierHz);
        row.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::error_code error;
        if (file_->Append(instruments::CsvRow(row), error)) {
            ++rows_;
            return;
        }
        why = error.message();
        path = path_;
        // Later readings return at the check above, so one log reports one failure.
        file_.reset();
    }
    // Called with the mutex released, from copies: the callback may call Path() or Stop(), which
    // take the same non-recursive mutex.
    if (failed_) failed_(path, why);
}

}  // namespace trelvik
