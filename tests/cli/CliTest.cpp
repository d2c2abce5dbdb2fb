// trelvik-cli as a user runs it: the real program in a process of its own,
// against a simulated radio on a pseudo-terminal, with its backups and
// transcripts in a directory of the test's own.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/BlockFile.h"
#include "serial/linux/DeviceLock.h"
#include "sim/SimRadio.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A strict check that text is one JSON value (RFC 8259), nothing more.
class JsonCheck {
public:
    explicit JsonCheck(const std::string& text) : s_(text) {}
    bool Valid()
    {
        Blank();
        if (!Value()) return false;
        Blank();
        return i_ == s_.size();
    }

private:
    void Blank()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    bool Eat(char c)
    {
        Blank();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(const char* w)
    {
        const std::string word(w);
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }
    bool String()
    {
        if (!Eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return false;
                if (s_[i_] == 'u') {
                    for (int k = 0; k < 4; ++k) {
                        if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
                    }
                } else if (std::string("\"\\/bfnrt").find(s_[i_]) == std::string::npos) {
                    return false;
                }
            }
            ++i_;
        }
        return Eat('"');
    }
    bool Number()
    {
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
        return i_ > start;
    }
    bool Value()
    {
        Blank();
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
        case '{': {
            ++i_;
            if (Eat('}')) return true;
            do {
                if (!String() || !Eat(':') || !Value()) return false;
            } while (Eat(','));
            return Eat('}');
        }
        case '[': {
            ++i_;
            if (Eat(']')) return true;
            do {
                if (!Value()) return false;
            } while (Eat(','));
            return Eat(']');
        }
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }
    const std::string& s_;
    std::size_t i_ = 0;
};

// In a forked child: becomes trelvik-cli with `args`.
[[noreturn]] void ExecCli(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = TRELVIK_CLI_PATH;
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = fs::temp_directory_path() / ("trelvik-cli-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        ASSERT_TRUE(radio_.Start());
    }
    void TearDown() override
    {
        radio_.Stop();
        fs::remove_all(home_);
    }

    Ran Cli(std::vector<std::string> args)
    {
        const fs::path out = home_ / "stdout";
        const fs::path err = home_ / "stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::FILE* o = std::freopen(out.c_str(), "w", stdout);
            std::FILE* e = std::freopen(err.c_str(), "w", stderr);
            if (o == nullptr || e == nullptr) ::_exit(127);
            ExecCli(args);
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    // As above, but with standard error on a terminal (a pseudo-terminal the
    // test reads), as when a technician runs it by hand.
    Ran CliOnTerminal(std::vector<std::string> args)
    {
        const fs::path out = home_ / "stdout";
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            std::FILE* o = std::freopen(out.c_str(), "w", stdout);
            if (o == nullptr || ::dup2(slave, STDERR_FILENO) < 0) ::_exit(127);
            ExecCli(args);
        }
        ::close(slave);
        // Drain the terminal while the program runs, so it never blocks on a
        // full terminal buffer; reading ends with EIO once the child is gone.
        std::string err;
        char buffer[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            err.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), err};
    }

    std::vector<std::string> WithPort(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", radio_.PortPath()});
        return args;
    }

    std::vector<fs::path> Backups() const
    {
        std::vector<fs::path> files;
        const fs::path dir = home_ / "data" / "trelvik" / "backups";
        if (fs::exists(dir)) {
            for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
        }
        return files;
    }

    fs::path home_;
    sim::SimRadio radio_;
};

TEST_F(CliTest, ReadToAFileThenWriteItBackVerified_RestoresTheBlockAndLeavesTuningMode)
{
    const auto original = radio_.State().block;
    const fs::path file = home_ / "radio.trelvik-block";
    const Ran read = Cli(WithPort({"read", "-o", file.string()}));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("block " + BlockToHex(original)), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("pot   32"), std::string::npos) << read.out;
    EXPECT_FALSE(radio_.State().tuningMode) << "read leaves the radio as it found it";
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_EQ(radio_.CountFrames(Command::ExitTuningMode), 1u);

    // A bad edit on the bench, then the saved block goes back.
    std::array<std::uint8_t, 28> edited = original;
    edited[3] = 63;
    edited[24] = 5;
    radio_.SetBlock(edited);
    radio_.ClearFrames();
    const Ran write = Cli(WithPort({"write", file.string(), "--verify"}));
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(radio_.State().block, original);
    EXPECT_FALSE(radio_.State().tuningMode);
    EXPECT_EQ(radio_.CountFrames(Command::WriteBlock), 1u);
    EXPECT_EQ(radio_.CountFrames(Command::ReadBlock), 2u) << "the read before, the read-back after";

    // The block the write replaced was kept too.
    const auto backups = Backups();
    ASSERT_EQ(backups.size(), 2u);
    bool editedKept = false;
    for (const auto& path : backups) editedKept |= ParseBlockFile(Slurp(path)).file.block == edited;
    EXPECT_TRUE(editedKept);
}

TEST_F(CliTest, EveryOutcome_HasItsOwnExitStatusAndSaysWhy)
{
    const fs::path good = home_ / "good.trelvik-block";
    ASSERT_EQ(Cli(WithPort({"read", "-o", good.string()})).status, 0);
    std::string corrupt = Slurp(good);
    corrupt[corrupt.find("\nblock ") + 8] ^= 1;
    std::ofstream(home_ / "corrupt.trelvik-block") << corrupt;

    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::function<void(sim::SimRadio&)> fault;
        int status;
        const char* says;
    };
    const auto fault = [](Command command, sim::FaultKind kind) {
        return [=](sim::SimRadio& radio) { radio.SetFault(command, {.kind = kind}); };
    };
    const std::vector<Row> rows = {
        {"no command", {}, nullptr, 2, "no command"},
        {"unknown option", {"--frobnicate", "ping"}, nullptr, 2, "unknown option --frobnicate"},
        {"write without a file", WithPort({"write"}), nullptr, 2, "needs exactly one FILE"},
        {"no such port", {"--port", (home_ / "nothing").string(), "ping"}, nullptr, 3, "No device detected"},
        {"silent radio", WithPort({"ping"}), fault(Command::Ping, sim::FaultKind::Silent), 4,
         "Please check the Radio status."},
        {"refusing radio", WithPort({"tx-off"}), fault(Command::TransmitOff, sim::FaultKind::Nak), 5,
         "may still be transmitting"},
        {"radio stores something else", WithPort({"write", good.string(), "--verify"}),
         fault(Command::WriteBlock, sim::FaultKind::StoresOther), 6, "byte 3: wrote"},
        {"edited file", WithPort({"write", (home_ / "corrupt.trelvik-block").string()}), nullptr, 7,
         "checksum does not match"},
        {"missing file", WithPort({"write", (home_ / "none.trelvik-block").string()}), nullptr, 7, "No such file"},
    };
    for (const auto& row : rows) {
        radio_.ClearFaults();
        if (row.fault) row.fault(radio_);
        const Ran ran = Cli(row.args);
        EXPECT_EQ(ran.status, row.status) << row.what << "\n" << ran.err;
        EXPECT_NE(ran.err.find(row.says), std::string::npos) << row.what << "\n" << ran.err;
    }
    radio_.ClearFaults();
    // Nothing is sent for a file that cannot be written.
    radio_.ClearFrames();
    EXPECT_EQ(Cli(WithPort({"write", (home_ / "corrupt.trelvik-block").string()})).status, 7);
    EXPECT_TRUE(radio_.Frames().empty());
}

TEST_F(CliTest, RadioLockedByAnotherProgram_IsLeftAloneWithItsOwnStatus)
{
    const LockAttempt held = TakeDeviceLock(radio_.PortPath(), SystemLockDirs());
    ASSERT_EQ(held.outcome, LockAttempt::Outcome::Taken);
    if (!held.lock) GTEST_SKIP() << "no lock directory can be written here: " << held.note;
    const Ran ping = Cli(WithPort({"ping"}));
    EXPECT_EQ(ping.status, 9) << ping.err;
    EXPECT_NE(ping.err.find("is in use by another program"), std::string::npos) << ping.err;
    EXPECT_NE(ping.err.find("process id " + std::to_string(::getpid())), std::string::npos) << ping.err;
    EXPECT_TRUE(radio_.Frames().empty());
}

TEST_F(CliTest, BackupThatCannotBeSaved_FailsTheRead)
{
    std::ofstream(home_ / "in-the-way") << "a file where the data directory should be";
    ::setenv("XDG_DATA_HOME", (home_ / "in-the-way").c_str(), 1);
    const Ran read = Cli(WithPort({"read"}));
    EXPECT_EQ(read.status, 8) << read.err;
    EXPECT_NE(read.err.find("Cannot save the backup"), std::string::npos) << read.err;
}

TEST_F(CliTest, Json_IsOneValidObjectForSuccessAndFailure)
{
    const Ran read = Cli(WithPort({"--json", "read"}));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(JsonCheck(read.out).Valid()) << read.out;
    EXPECT_NE(read.out.find("\"ok\": true"), std::string::npos);
    EXPECT_NE(read.out.find("\"backup\": \""), std::string::npos);
    EXPECT_NE(read.out.find("\"pot\": 32"), std::string::npos);

    radio_.SetFault(Command::Ping, {.kind = sim::FaultKind::Nak});
    const Ran failed = Cli(WithPort({"--json", "ping"}));
    EXPECT_EQ(failed.status, 5);
    EXPECT_TRUE(JsonCheck(failed.out).Valid()) << failed.out;
    EXPECT_NE(failed.out.find("\"exit\": 5"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("\"error\": \"Please check the Radio status.\\nThe radio refused Ping"),
              std::string::npos)
        << failed.out;
}

TEST_F(CliTest, TraceAndTranscript_NameEveryFrameOfARead)
{
    const Ran read = Cli(WithPort({"--trace", "read"}));
    ASSERT_EQ(read.status, 0) << read.err;
    for (const char* line : {" sent    Ping 01 72 92 74 ef 04", " recv    ReplyPing 01 80 93", " sent    EnterTuningMode",
                             " sent    ReadBlock 01 72 02 30 00 00 1c", " recv    ReplyData 01 80 03 30 00 00 1c",
                             " sent    ExitTuningMode 01 72 72 93 e1 04"}) {
        EXPECT_NE(read.err.find(line), std::string::npos) << line << "\n" << read.err;
    }
    const fs::path logs = home_ / "state" / "trelvik" / "logs";
    ASSERT_TRUE(fs::exists(logs));
    const auto first = fs::directory_iterator(logs)->path();
    EXPECT_NE(Slurp(first).find(" sent    Ping 01 72 92 74 ef 04"), std::string::npos);
}

TEST_F(CliTest, Progress_ShowsOnATerminalOnly)
{
    // Each command as it goes out, on a terminal; a log file or a pipe gets
    // only the outcome.
    const Ran onTerminal = CliOnTerminal(WithPort({"read"}));
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
    const Ran toFile = Cli(WithPort({"read"}));
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    for (const char* command : {"Ping", "EnterTuningMode", "ReadBlock", "ExitTuningMode"}) {
        const std::string line = std::string("  ") + command;
        EXPECT_NE(onTerminal.err.find(line), std::string::npos) << command << "\n" << onTerminal.err;
        EXPECT_EQ(toFile.err.find(line), std::string::npos) << command << "\n" << toFile.err;
    }
    // The block itself still goes to standard output, the same either way.
    EXPECT_TRUE(onTerminal.out.starts_with("block ")) << onTerminal.out;
    EXPECT_EQ(onTerminal.out, toFile.out);
}

TEST_F(CliTest, VersionAndHelp_AnswerOnStandardOutput)
{
    const Ran version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("trelvik-cli ")) << version.out;
    const Ran help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

}  // namespace
}  // namespace trelvik
