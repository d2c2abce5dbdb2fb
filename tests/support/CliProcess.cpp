/*
 * Runs a program as a child process and collects its stdout, stderr, exit status and running time.
 * StartCli sets up the two streams and forks; the RunningCli it returns owns the process and the
 * read ends. Finish drains both streams until they end or time runs out, then reaps the child. A
 * RunningCli dropped without Finish kills its child.
 */
#include "tests/support/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace trelvik::testing {

namespace {

// Setting -1 makes a second call harmless; otherwise it could close an unrelated file that had
// been given the same number.
void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

RunningCli StartCli(const std::filesystem::path& program, std::vector<std::string> args, const CliOptions& options)
{
    RunningCli running;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return running;
    const bool piped = options.errOnTerminal ? ::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) == 0
                                             : ::pipe2(err, O_CLOEXEC) == 0;
    if (!piped) {
        CloseFd(out[0]);
        CloseFd(out[1]);
        return running;
    }
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    // Prepared before the fork: the child only calls what is safe there.
    std::string path = program.string();
    // The pointers lead into path and args, which is why args is taken by value: both must stay
    // alive and unchanged until execv.
    std::vector<char*> argv{path.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    running.start_ = std::chrono::steady_clock::now();
    // If fork fails, pid_ is -1: Finish then returns an empty result and the destructor only
    // closes the descriptors.
    running.pid_ = ::fork();
    if (running.pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            // An ignored signal stays ignored across execv, so the program sees a failed write
            // (EFBIG) rather than being killed.
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // While the parent held a write end, reading would never reach end of file, even after the
    // child had exited.
    CloseFd(out[1]);
    CloseFd(err[1]);
    running.out_ = out[0];
    running.err_ = err[0];
    return running;
}

RunningCli::RunningCli(RunningCli&& other) noexcept { *this = std::move(other); }

// Swapping hands any child this object already had to other, whose destructor then kills and reaps
// it.
RunningCli& RunningCli::operator=(RunningCli&& other) noexcept
{
    std::swap(pid_, other.pid_);
    std::swap(out_, other.out_);
    std::swap(err_, other.err_);
    std::swap(start_, other.start_);
    return *this;
}

RunningCli::~RunningCli()
{
    // The check is vital: kill with -1, the value Finish leaves, would signal every process the
    // user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    CloseFd(out_);
    CloseFd(err_);
}

Ran RunningCli::Finish(std::chrono::seconds limit)
{
    Ran ran;
    if (pid_ <= 0) return ran;
    // Both streams are drained while it runs, so it never blocks on a full
    // pipe or terminal; a terminal's reading ends with EIO once it is gone.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Counted from the start of the program, not from this call: with a limit of 10 s, calling 4 s
    // after the start leaves 6 s.
    const auto until = start_ + limit;
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid_, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes round again, where the time left is worked out
        // afresh.
        if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other is still read.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    ran.took = std::chrono::steady_clock::now() - start_;
    // Exit code 3 gives status 3 and signal 0; a child killed at the limit gives status -1 and
    // signal SIGKILL. A program that could not be started gives 127.
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ran.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    CloseFd(out_);
    CloseFd(err_);
    return ran;
}

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<nlohmann::json> OneJsonObject(const std::string& out)
{
    // The first line break must also be the last character: "{}\n" passes, while "{}\n{}\n" and
    // "{}" do not.
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return std::nullopt;
    try {
        nlohmann::json json = nlohmann::json::parse(out);
        if (json.is_object()) return json;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace trelvik::testing
