// trelvik-cli as a user runs it: the real program in a process of its own,
// against a simulated radio on a pseudo-terminal, with its backups and
// transcripts in a directory of the test's own.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <chrono>
#include <optional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/BlockFile.h"
#include "serial/linux/DeviceLock.h"
#include "sim/SimRadio.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using testing::OneJsonObject;
using testing::Ran;
using testing::RunningCli;
using testing::Slurp;

// Two lowercase digits go out for each byte, zeros kept, so the result is exactly twice as long as
// the input and an empty string gives an empty one.
std::string Hex(const std::string& bytes)
{
    std::string hex;
    // Room for two digits and the terminating NUL that snprintf writes.
    char two[3];
    for (const char c : bytes) {
        // The cast to unsigned char has to come first. Where char is signed, 0xe9 would widen to
        // ffffffe9, and the three-byte buffer would keep only "ff" of it.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    return hex;
}

// Gives each test a fresh simulated radio and an empty directory. The programs it starts inherit
// this process's environment, so the XDG variables set here decide where their backups and
// transcripts land. A test may change those variables for its later runs, because the next SetUp
// sets both again.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep test processes that run side by side out of each
        // other's files.
        home_ = fs::temp_directory_path() / ("trelvik-cli-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, and process ids come round again, so
        // whatever lies under this name goes first. Tests that count backups rely on starting from
        // none.
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // radio that did not start. TearDown still runs.
        ASSERT_TRUE(radio_.Start());
    }
    void TearDown() override
    {
        radio_.Stop();
        fs::remove_all(home_);
    }

    // Blocks until the program has ended. A test that must act while it runs, to send a signal or
    // start a second program, uses Spawn and calls Finish itself.
    Ran Cli(std::vector<std::string> args) { return Spawn(std::move(args)).Finish(); }

    // trelvik-cli started, not waited for.
    static RunningCli Spawn(std::vector<std::string> args)
    {
        return testing::StartCli(TRELVIK_CLI_PATH, std::move(args));
    }

    // Waits until the radio has received `count` frames of `command`: the
    // running program is then in that exchange.
    bool AwaitFrames(Command command, std::size_t count = 1)
    {
        // The limit turns a program that never sends the command into a failed test instead of a
        // hang. The steady clock keeps a change of the system time from stretching or cutting the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Frames of earlier runs count too. A test that has already seen this command must call
        // ClearFrames before it starts the program, or the wait is over before the new run has
        // sent anything.
        while (radio_.CountFrames(command) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // With standard error on a terminal, as when a technician runs it.
    static Ran CliOnTerminal(std::vector<std::string> args)
    {
        return testing::RunCli(TRELVIK_CLI_PATH, std::move(args), {.errOnTerminal = true});
    }

    // The port goes in front, so the caller's first argument ends up at index 2: {"read"} becomes
    // {"--port", path, "read"}. Failure messages use args[2] as the command's name for that
    // reason; where the caller begins with --json, args[2] is "--json" instead.
    std::vector<std::string> WithPort(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", radio_.PortPath()});
        return args;
    }

    // Lists what lies in the backup directory under the fixture's own data directory, even after a
    // test has pointed XDG_DATA_HOME elsewhere. A directory that was never created counts as no
    // backups. The order is whatever the file system gives, so callers may not take the first
    // entry for the oldest.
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
    // Copied before any program has run, to compare with both the file's contents and the radio's
    // final state.
    const auto original = radio_.State().block;
    const fs::path file = home_ / "radio.trelvik-block";
    const Ran read = Cli(WithPort({"read", "-o", file.string()}));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("block " + BlockToHex(original)), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("pot   32"), std::string::npos) << read.out;
    EXPECT_FALSE(radio_.State().tuningMode) << "read leaves the radio as it found it";
    // The file named with -o does not stand in for the backup: the read saves one of its own as
    // well.
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_EQ(radio_.CountFrames(Command::ExitTuningMode), 1u);

    // A bad edit on the bench, then the saved block goes back.
    std::array<std::uint8_t, 28> edited = original;
    edited[3] = 63;
    edited[24] = 5;
    // The block changes behind the program's back, as no frame is sent for it. Clearing the frames
    // next makes the counts below cover the write alone, without the ReadBlock of the first run.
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
    // One from the read and one from the write. This is fatal because the loop below would say
    // little about a wrong set of files.
    ASSERT_EQ(backups.size(), 2u);
    bool editedKept = false;
    // Every backup is parsed and compared, since directory order does not tell which of the two
    // the write made.
    for (const auto& path : backups) editedKept |= ParseBlockFile(Slurp(path)).file.block == edited;
    EXPECT_TRUE(editedKept);
}

TEST_F(CliTest, EveryOutcome_HasItsOwnExitStatusAndSaysWhy)
{
    const fs::path good = home_ / "good.trelvik-block";
    ASSERT_EQ(Cli(WithPort({"read", "-o", good.string()})).status, 0);
    std::string corrupt = Slurp(good);
    // "\nblock " is seven characters long, so adding 8 to where it starts lands on the second
    // character of the block's value. Flipping its lowest bit turns a '0' into a '1', for example,
    // while the rest of the file, its checksum included, stays as it was.
    corrupt[corrupt.find("\nblock ") + 8] ^= 1;
    std::ofstream(home_ / "corrupt.trelvik-block") << corrupt;

    struct Row {
        const char* what;
        std::vector<std::string> args;
        // Applied to the radio just before the row's run; nullptr leaves the radio answering
        // normally.
        std::function<void(sim::SimRadio&)> fault;
        int status;
        // A part of the expected standard error, not the whole text, so the wording around it may
        // change.
        const char* says;
    };
    // Returns a function that sets the fault later, when its row comes up. The inner lambda copies
    // command and kind, because both parameters are gone by the time it is called.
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
        // A fault outlives the run it was set for, so without this the silent Ping of one row
        // would still be in force in the rows after it.
        radio_.ClearFaults();
        if (row.fault) row.fault(radio_);
        const Ran ran = Cli(row.args);
        // Not fatal, so one wrong row does not hide the results of the others.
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
    // The test process itself is the other program here, which is why the message must carry
    // getpid(). The lock has to stay held until the ping has ended, so this object lives to the
    // end of the test.
    const LockAttempt held = TakeDeviceLock(radio_.PortPath(), SystemLockDirs());
    ASSERT_EQ(held.outcome, LockAttempt::Outcome::Taken);
    // The outcome can be Taken with no lock object behind it, when no lock directory is writable.
    // Nothing would then keep the ping off the port, so there is nothing to test.
    if (!held.lock) GTEST_SKIP() << "no lock directory can be written here: " << held.note;
    const Ran ping = Cli(WithPort({"ping"}));
    EXPECT_EQ(ping.status, 9) << ping.err;
    EXPECT_NE(ping.err.find("is in use by another program"), std::string::npos) << ping.err;
    EXPECT_NE(ping.err.find("process id " + std::to_string(::getpid())), std::string::npos) << ping.err;
    EXPECT_TRUE(radio_.Frames().empty());
}

// An instrument probe on the port a radio job holds is refused with the
// holder's name before the port is opened: nothing is written onto the
// radio's line, its settings stay, and the job ends as if it were alone.
TEST_F(CliTest, InstrumentProbeOnTheRadiosPort_IsRefusedAndTheJobIsUnharmed)
{
    // The read's ReadBlock and then its ExitTuningMode each go unanswered
    // four times (about 2 s each), then answered: the read holds the port for
    // over 4 s, longer than the probe's own searches take to reach it even in
    // a sanitizer build.
    radio_.SetFault(Command::ReadBlock, {.kind = sim::FaultKind::Silent, .count = 4});
    // Each fault wears off after four unanswered frames, so the read can still succeed through its
    // own retries and end with status 0.
    radio_.SetFault(Command::ExitTuningMode, {.kind = sim::FaultKind::Silent, .count = 4});
    RunningCli read = Spawn(WithPort({"read"}));
    // The probe may start only once the radio has seen ReadBlock. Before that the read might not
    // hold the port yet, and the probe could get there first.
    ASSERT_TRUE(AwaitFrames(Command::ReadBlock));
    // The port is named as a VISA serial resource, "ASRL" before the path and "::INSTR" after it.
    // Cli waits for the probe to end, so the refusal comes while the read is still under way.
    const Ran probe = Cli({"instruments", "--timeout", "300", "ASRL" + radio_.PortPath() + "::INSTR"});
    const Ran ran = read.Finish();
    // The instruments command reports a port in use with 11, where a radio command such as ping
    // reports it with 9.
    EXPECT_EQ(probe.status, 11) << probe.err;
    EXPECT_NE(probe.err.find("is in use by trelvik-cli"), std::string::npos) << probe.err;
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_FALSE(radio_.State().tuningMode);
}

TEST_F(CliTest, BackupThatCannotBeSaved_FailsTheRead)
{
    // No directory can be created beneath a regular file, so saving a backup fails whatever rights
    // the user running the tests has, root included.
    std::ofstream(home_ / "in-the-way") << "a file where the data directory should be";
    ::setenv("XDG_DATA_HOME", (home_ / "in-the-way").c_str(), 1);
    const Ran read = Cli(WithPort({"read"}));
    // The radio answers normally throughout; the lost backup alone decides the status.
    EXPECT_EQ(read.status, 8) << read.err;
    EXPECT_NE(read.err.find("Cannot save the backup"), std::string::npos) << read.err;
}

TEST_F(CliTest, Json_EveryRunPrintsExactlyOneObject_NonUtf8NamesIncluded)
{
    // Invalid in two ways: 0xe9 announces a longer sequence but '-' cannot continue one, and 0xff
    // occurs nowhere in UTF-8. The '-' also ends the \xe9 escape, which would otherwise take in
    // hex digits that follow it.
    const std::string notUtf8 = "caf\xe9-\xff";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Row> rows = {
        {"a read", WithPort({"read"}), 0},
        {"help", {"--help"}, 0},
        {"version", {"--version"}, 0},
        {"usage error", {"--frobnicate", "ping"}, 2},
        {"unknown command, not UTF-8", {notUtf8}, 2},
        {"port, not UTF-8", {"--port", (home_ / notUtf8).string(), "ping"}, 3},
        {"file, not UTF-8", WithPort({"write", (home_ / notUtf8).string()}), 7},
        {"-o, not UTF-8, cannot be written", WithPort({"read", "-o", (home_ / notUtf8 / "x").string()}), 8},
    };
    for (const auto& row : rows) {
        auto args = row.args;
        // In front here, while UsageErrors_InEverySpelling_SendNothing appends it at the end, so
        // both positions are covered.
        args.insert(args.begin(), "--json");
        const Ran ran = Cli(args);
        EXPECT_EQ(ran.status, row.status) << row.what << "\n" << ran.err;
        const auto json = OneJsonObject(ran.out);
        ASSERT_TRUE(json) << row.what << "\n" << ran.out;
        // The object must agree with the status the process really ended with, so a script may
        // rely on either.
        EXPECT_EQ((*json)["exit"], row.status) << row.what;
        EXPECT_EQ((*json)["ok"], row.status == 0) << row.what;
        if (row.status != 0) {
            EXPECT_FALSE((*json)["error"].get<std::string>().empty()) << row.what;
        }
        // Nothing of a name that is not UTF-8 is lost: its bytes are there in hex.
        if (std::string(row.what).ends_with("not UTF-8")) {
            // The row's label switches this check on, so keep "not UTF-8" at the very end of a
            // label that needs it. The -o row ends differently and is not checked. The name must
            // show up as 636166e92dff.
            EXPECT_NE(ran.out.find(Hex(notUtf8)), std::string::npos) << row.what << "\n" << ran.out;
        }
    }

    const auto read = OneJsonObject(Cli(WithPort({"--json", "read"})).out);
    ASSERT_TRUE(read);
    // A JSON number, where the plain output has the text "pot   32".
    EXPECT_EQ((*read)["block"]["pot"], 32);
    EXPECT_EQ((*read)["left_tuning_mode"], true);
    EXPECT_TRUE((*read)["backup"].is_string());

    // Set only after the read above, because a read sends Ping too and would be refused by this
    // fault.
    radio_.SetFault(Command::Ping, {.kind = sim::FaultKind::Nak});
    const Ran refused = Cli(WithPort({"--json", "ping"}));
    const auto failed = OneJsonObject(refused.out);
    ASSERT_TRUE(failed) << refused.out;
    // Compared whole: the advice to the user comes first, then a line break, then the command and
    // error code the radio gave.
    EXPECT_EQ((*failed)["error"], "Please check the Radio status.\nThe radio refused Ping (error code 0x0001).");
}

TEST_F(CliTest, UsageErrors_InEverySpelling_SendNothing)
{
    const fs::path file = home_ / "radio.trelvik-block";
    // The write rows need a file that really is valid, so that nothing but their usage can be at
    // fault.
    ASSERT_EQ(Cli(WithPort({"read", "-o", file.string()})).status, 0);
    radio_.ClearFrames();
    // An empty value, as an unset variable in a script gives, never means
    // "look for a radio".
    const std::vector<std::vector<std::string>> rows = {
        {"--port=", "ping"},
        {"--port", "", "ping"},
        {"ping", "--port"},
        {"--port=", "write", file.string()},
        {"read", "-o", ""},
        {"write", ""},
        {"--port", radio_.PortPath(), "--port", radio_.PortPath(), "ping"},
        {"--demo", "--port", radio_.PortPath(), "ping"},
        {"--port", radio_.PortPath(), "ping", "--no-backup"},
        {"--port", radio_.PortPath(), "read", "--verify"},
        {"--port", radio_.PortPath(), "write", file.string(), "-o", file.string()},
        {"--port", radio_.PortPath(), "frobnicate"},
        {},
    };
    for (const auto& row : rows) {
        std::string spelled;
        // The brackets make an empty argument visible in a failure message: {"--port", "", "ping"}
        // prints as [--port] [] [ping].
        for (const auto& arg : row) spelled += "[" + arg + "] ";
        const Ran plain = Cli(row);
        EXPECT_EQ(plain.status, 2) << spelled << "\n" << plain.err;
        EXPECT_TRUE(plain.out.empty()) << spelled;
        EXPECT_NE(plain.err.find("Try 'trelvik-cli --help'."), std::string::npos) << spelled << "\n" << plain.err;
        auto withJson = row;
        // For {"ping", "--port"} this puts --json just where the missing port should stand. The
        // error must come out as a JSON object even then.
        withJson.push_back("--json");
        const Ran json = Cli(withJson);
        EXPECT_EQ(json.status, 2) << spelled;
        const auto object = OneJsonObject(json.out);
        ASSERT_TRUE(object) << spelled << "\n" << json.out;
        EXPECT_EQ((*object)["exit"], 2) << spelled;
    }
    // Covers all the runs above, plain and JSON, since the frames were last cleared before the
    // loop.
    EXPECT_TRUE(radio_.Frames().empty());
}

TEST_F(CliTest, Write_SendsNoBlockUntilTheBlockItReplacesIsBackedUp)
{
    const auto original = radio_.State().block;
    const fs::path file = home_ / "other.trelvik-block";
    auto other = original;
    other[24] = 20;
    // Made directly instead of by a read, which would leave a backup behind and spoil the count of
    // one at the end of the test.
    std::ofstream(file) << FormatBlockFile({other, "2026-12-17T05:12:33.123+0000", "/dev/ttyUSB0", "2.0"});

    // No backup can be saved: nothing is written, tuning mode is left.
    std::ofstream(home_ / "in-the-way") << "a file where the data directory should be";
    ::setenv("XDG_DATA_HOME", (home_ / "in-the-way").c_str(), 1);
    const Ran refused = Cli(WithPort({"write", file.string()}));
    EXPECT_EQ(refused.status, 8) << refused.err;
    EXPECT_NE(refused.err.find("Nothing was written"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--no-backup"), std::string::npos) << refused.err;
    // The refusal must come before WriteBlock is sent; an unchanged block alone would not prove
    // that.
    EXPECT_EQ(radio_.CountFrames(Command::WriteBlock), 0u);
    EXPECT_EQ(radio_.State().block, original);
    EXPECT_FALSE(radio_.State().tuningMode);

    // Told so, it writes without one, and says so.
    const Ran anyway = Cli(WithPort({"write", file.string(), "--no-backup"}));
    EXPECT_EQ(anyway.status, 0) << anyway.err;
    EXPECT_NE(anyway.err.find("Cannot save the backup"), std::string::npos) << anyway.err;
    EXPECT_EQ(radio_.State().block, other);

    // Killed the moment WriteBlock goes out: the block it replaces is on the
    // disk already.
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // The run before has stored the other block, so the original goes back to be the one replaced.
    // Its WriteBlock frame must be cleared as well, or AwaitFrames would return before the new
    // program has sent its own.
    radio_.SetBlock(original);
    radio_.ClearFrames();
    // With no answer the program stays waiting in WriteBlock, which leaves time for the kill to
    // land there.
    radio_.SetFault(Command::WriteBlock, {.kind = sim::FaultKind::Silent});
    RunningCli killed = Spawn(WithPort({"write", file.string()}));
    ASSERT_TRUE(AwaitFrames(Command::WriteBlock));
    ::kill(killed.Pid(), SIGKILL);
    // Collects the killed process. Its result is of no interest: SIGKILL cannot be caught, so the
    // program had no chance to save anything after it.
    killed.Finish();
    const auto backups = Backups();
    // The two earlier runs had their data directory blocked, so the one backup here can only come
    // from the killed run.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ParseBlockFile(Slurp(backups[0])).file.block, original);
}

TEST_F(CliTest, TuningModeNotLeft_HasItsOwnStatusAndIsSaid)
{
    const fs::path file = home_ / "radio.trelvik-block";
    ASSERT_EQ(Cli(WithPort({"read", "-o", file.string()})).status, 0);
    for (const auto kind : {sim::FaultKind::Nak, sim::FaultKind::Silent}) {
        // With the loop around it this makes four runs: a read and a write, each with
        // ExitTuningMode refused and then unanswered.
        for (const auto& args : {WithPort({"read"}), WithPort({"write", file.string()})}) {
            radio_.ClearFaults();
            radio_.SetFault(Command::ExitTuningMode, {.kind = kind});
            const Ran ran = Cli(args);
            // The status is 10 for both commands, even though only the last step went wrong.
            EXPECT_EQ(ran.status, 10) << args[2] << "\n" << ran.err;
            EXPECT_NE(ran.err.find("did not confirm leaving tuning mode"), std::string::npos) << ran.err;
            // Both failures share a status, so only the message tells a refusal from silence.
            EXPECT_NE(ran.err.find(kind == sim::FaultKind::Nak ? "refused ExitTuningMode" : "did not answer ExitTuningMode"),
                      std::string::npos)
                << ran.err;
        }
    }
}

// A signal while the radio is in tuning mode: the exchange under way stops,
// ExitTuningMode goes out, the port's lock goes, and the state is said.
TEST_F(CliTest, Signal_LeavesTuningModeReleasesThePortSaysTheStateAndTellsByStatus)
{
    const fs::path file = home_ / "radio.trelvik-block";
    ASSERT_EQ(Cli(WithPort({"read", "-o", file.string()})).status, 0);
    struct Row {
        std::vector<std::string> args;
        Command stuckAt;  // answered by no one, so the signal lands in it
        int signal;
        int status;
        const char* state;
    };
    // The statuses follow the shell's custom of 128 plus the signal's number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
    const std::vector<Row> rows = {
        {WithPort({"read"}), Command::ReadBlock, SIGINT, 130, "The radio has left tuning mode."},
        {WithPort({"--json", "write", file.string()}), Command::WriteBlock, SIGTERM, 143,
         "WriteBlock went out but was not confirmed"},
        {WithPort({"write", file.string()}), Command::EnterTuningMode, SIGHUP, 129, "Nothing was written."},
        {WithPort({"tx-off"}), Command::TransmitOff, SIGINT, 130, "may still be transmitting"},
    };
    for (const auto& row : rows) {
        radio_.ClearFaults();
        radio_.ClearFrames();
        radio_.SetFault(row.stuckAt, {.kind = sim::FaultKind::Silent});
        RunningCli cli = Spawn(row.args);
        // The signal may go out only after this. Sent sooner, it could arrive before the program
        // has reached the exchange the row is about, and the state reported would be a different
        // one.
        ASSERT_TRUE(AwaitFrames(row.stuckAt));
        ::kill(cli.Pid(), row.signal);
        const Ran ran = cli.Finish();
        const std::string what = std::string(strsignal(row.signal)) + " in " + row.args[2] + "\n" + ran.err;
        EXPECT_EQ(ran.status, row.status) << what;
        EXPECT_NE(ran.err.find(std::string("Interrupted by SIG")), std::string::npos) << what;
        EXPECT_NE(ran.err.find(row.state), std::string::npos) << what;
        // The tx-off row is judged by its repeated TransmitOff frames instead. For the others
        // ExitTuningMode must be the very last frame, so nothing may follow it that could put the
        // radio back into tuning mode.
        if (row.stuckAt != Command::TransmitOff) {
            EXPECT_EQ(radio_.CommandNames().back(), "ExitTuningMode") << what;
            EXPECT_FALSE(radio_.State().tuningMode) << what;
        } else {
            EXPECT_GT(radio_.CountFrames(Command::TransmitOff), 5u) << "switched off again after the stop";
        }
        if (row.args[2] == "--json") {
            const auto json = OneJsonObject(ran.out);
            ASSERT_TRUE(json) << ran.out;
            // Fixed values will do, as the SIGTERM row is the only one with --json at this index.
            EXPECT_EQ((*json)["exit"], 143);
            EXPECT_EQ((*json)["interrupted"], "SIGTERM");
        }
        // The lock is gone, not left behind for a stale-lock take-over.
        const LockAttempt after = TakeDeviceLock(radio_.PortPath(), SystemLockDirs());
        EXPECT_EQ(after.outcome, LockAttempt::Outcome::Taken) << what;
        // Taken alone would not settle it, because a stale lock can be taken over successfully
        // too. The note is what tells the two apart.
        EXPECT_EQ(after.note.find("stale"), std::string::npos) << after.note;
    }
}

TEST_F(CliTest, SecondSignal_EndsItAtOnceWithItsJsonAndAWarning)
{
    // Both commands stay unanswered: the first holds the program in the read, the second holds it
    // in the clean-up that the first signal starts.
    radio_.SetFault(Command::ReadBlock, {.kind = sim::FaultKind::Silent});
    radio_.SetFault(Command::ExitTuningMode, {.kind = sim::FaultKind::Silent});
    RunningCli cli = Spawn(WithPort({"--json", "read"}));
    ASSERT_TRUE(AwaitFrames(Command::ReadBlock));
    ::kill(cli.Pid(), SIGINT);
    // The first one's ExitTuningMode waits for its answer: the second comes.
    ASSERT_TRUE(AwaitFrames(Command::ExitTuningMode));
    ::kill(cli.Pid(), SIGINT);
    const Ran ran = cli.Finish();
    // The process must die of the signal itself, not exit with 130 as it does after a single one.
    EXPECT_EQ(ran.signal, SIGINT) << ran.err;
    // Fewer frames than the command's full number of tries shows that the second signal cut the
    // retries short.
    EXPECT_LT(radio_.CountFrames(Command::ExitTuningMode), std::size_t(CommandInfo(Command::ExitTuningMode).tries));
    EXPECT_NE(ran.err.find("ended at once by a second signal"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("may still be in tuning mode"), std::string::npos) << ran.err;
    const auto json = OneJsonObject(ran.out);
    // One complete object is required even from a process that a signal ended.
    ASSERT_TRUE(json) << ran.out;
    EXPECT_EQ((*json)["ok"], false);
}

TEST_F(CliTest, StaleLock_TakenOverIsSaidOnStandardErrorAndInJson)
{
    // A lock whose owner is gone: a process that took it and died.
    const pid_t owner = ::fork();
    if (owner == 0) {
        // The child leaves through _exit, which runs no destructors, so the lock it took is not
        // given back. Its exit status tells the parent whether there was a lock at all.
        LockAttempt held = TakeDeviceLock(radio_.PortPath(), SystemLockDirs());
        ::_exit(held.lock ? 0 : 1);
    }
    // The child has to be collected before the ping: until then it remains as a zombie, and its
    // process id still exists.
    int raw = 0;
    ::waitpid(owner, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) GTEST_SKIP() << "no lock directory can be written here";

    const Ran ping = Cli(WithPort({"--json", "ping"}));
    EXPECT_EQ(ping.status, 0) << ping.err;
    EXPECT_NE(ping.err.find("took over the stale lock"), std::string::npos) << ping.err;
    const auto json = OneJsonObject(ping.out);
    ASSERT_TRUE(json) << ping.out;
    EXPECT_NE((*json)["lock_note"].get<std::string>().find("took over the stale lock"), std::string::npos);
}

TEST_F(CliTest, Demo_RunsEveryCommandOnTheSimulatedRadioWithItsBackupsApart)
{
    // Where no radio is found, the words point at --demo, which is there.
    const Ran lookup = Cli({"ping"});
    // Without --port the program looks for a radio by itself, so the result depends on the machine
    // the test runs on. The wording is checked only where none was found.
    if (lookup.status == 3) {
        EXPECT_NE(lookup.err.find("start it with --demo"), std::string::npos) << lookup.err;
    }

    const fs::path file = home_ / "demo.trelvik-block";
    // The order matters: the read creates the file that the write then takes.
    const std::vector<std::vector<std::string>> runs = {
        {"--demo", "ping"},
        {"--demo", "read", "-o", file.string()},
        {"--demo", "write", file.string(), "--verify"},
        {"--demo", "tx-off"},
    };
    for (const auto& args : runs) {
        const Ran ran = Cli(args);
        EXPECT_EQ(ran.status, 0) << args[1] << "\n" << ran.err;
    }
    EXPECT_TRUE(Backups().empty()) << "a simulated radio's blocks are no radio's backups";
    const fs::path demo = home_ / "data" / "trelvik" / "demo-backups";
    ASSERT_TRUE(fs::exists(demo));
    // One from the read and one from the write, which backs up the block it replaces; ping and
    // tx-off add none. A default-constructed iterator marks the end of the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(demo), fs::directory_iterator()), 2);
    EXPECT_TRUE(radio_.Frames().empty()) << "the real port is not touched";
}

TEST_F(CliTest, TraceAndTranscript_NameEveryFrameOfARead)
{
    const Ran read = Cli(WithPort({"--trace", "read"}));
    ASSERT_EQ(read.status, 0) << read.err;
    // Each entry is only the part of a line that must appear, so a time in front or further bytes
    // behind do not matter. Where bytes are given, they must match exactly.
    for (const char* line : {" sent    Ping 01 72 92 74 ef 04", " recv    ReplyPing 01 80 93", " sent    EnterTuningMode",
                             " sent    ReadBlock 01 72 02 30 00 00 1c", " recv    ReplyData 01 80 03 30 00 00 1c",
                             " sent    ExitTuningMode 01 72 72 93 e1 04"}) {
        EXPECT_NE(read.err.find(line), std::string::npos) << line << "\n" << read.err;
    }
    const fs::path logs = home_ / "state" / "trelvik" / "logs";
    ASSERT_TRUE(fs::exists(logs));
    // The directory was empty before the test and one program has run, so the first entry is that
    // run's transcript.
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
        // The two leading spaces belong to the progress line. Without them a command's name in
        // some other message would count as progress.
        const std::string line = std::string("  ") + command;
        EXPECT_NE(onTerminal.err.find(line), std::string::npos) << command << "\n" << onTerminal.err;
        EXPECT_EQ(toFile.err.find(line), std::string::npos) << command << "\n" << toFile.err;
    }
    // The block itself still goes to standard output, the same either way.
    EXPECT_TRUE(onTerminal.out.starts_with("block ")) << onTerminal.out;
    // Compared byte for byte, so a script that reads the block gets the same text however standard
    // error is connected.
    EXPECT_EQ(onTerminal.out, toFile.out);
}

TEST_F(CliTest, VersionAndHelp_AnswerOnStandardOutput)
{
    // No port is given here or for --help, so both must answer without a radio.
    const Ran version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("trelvik-cli ")) << version.out;
    const Ran help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: trelvik-cli [OPTION]... ")) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

}  // namespace
}  // namespace trelvik
