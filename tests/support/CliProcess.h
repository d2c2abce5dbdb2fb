#pragma once
// trelvik-cli run as its own process, as a technician or a script runs it:
// standard output on a pipe, standard error on a pipe or on a terminal, the
// environment it is given, and a time limit past which it is killed, so a
// hanging program fails its test instead of the whole suite. Linux only.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace trelvik::testing {

struct Ran {
    int status = -1;  // the exit status; -1 when a signal ended it
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it (SIGKILL past the time limit)
    std::chrono::steady_clock::duration took{};
};

struct CliOptions {
    // Set in the program's environment only.
    std::vector<std::pair<std::string, std::string>> env{};
    // Stands in for a full disk: a write past it fails with EFBIG.
    std::optional<rlim_t> fileSizeLimit{};
    // Standard error on a pseudo-terminal, as when it is run by hand.
    bool errOnTerminal = false;
};

// A started program; Finish gathers its output and waits for its end.
class RunningCli {
public:
    RunningCli() = default;
    RunningCli(RunningCli&& other) noexcept;
    RunningCli& operator=(RunningCli&& other) noexcept;
    RunningCli(const RunningCli&) = delete;
    RunningCli& operator=(const RunningCli&) = delete;
    // One still running is killed: no test leaves a program behind.
    ~RunningCli();

    pid_t Pid() const { return pid_; }
    Ran Finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    friend RunningCli StartCli(const std::filesystem::path&, std::vector<std::string>, const CliOptions&);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point start_{};
};

RunningCli StartCli(const std::filesystem::path& program, std::vector<std::string> args, const CliOptions& options = {});

inline Ran RunCli(const std::filesystem::path& program, std::vector<std::string> args, const CliOptions& options = {},
                  std::chrono::seconds limit = std::chrono::seconds(60))
{
    return StartCli(program, std::move(args), options).Finish(limit);
}

std::string Slurp(const std::filesystem::path& path);

// Standard output of a --json run: exactly one JSON object on one line.
// nlohmann's parser is strict: invalid UTF-8 or anything after the object
// fails it.
std::optional<nlohmann::json> OneJsonObject(const std::string& out);

}  // namespace trelvik::testing
