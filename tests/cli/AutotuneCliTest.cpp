// trelvik-cli autotune, the real program in a process of its own: on the
// simulated radio and bench of --demo, and on a simulated radio on a
// pseudo-terminal with the simulated bench's instruments on the loopback,
// where a fault switch or a signal comes in the middle of the tune.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "model/BlockFile.h"
#include "sim/SimRadio.h"
#include "tests/support/CliProcess.h"
#include "sim/bench/SimBench.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;

using testing::Ran;
using testing::RunningCli;
using testing::Slurp;

// Runs the built command-line program as a child process and judges it by its exit status, its
// JSON on standard output and its words on standard error. The fixture gives each test a home
// folder of its own, where the program keeps its reports and backups. Tests that need more than
// --demo create a Bench, whose simulated radio and instruments live in the test's own process; a
// test can therefore wait for frames, set a fault in the middle of a tune, and read the radio's
// state once Finish has returned.
class AutotuneCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        home_ = fs::temp_directory_path() / ("trelvik-autotune-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left by an earlier run with the same id goes first, because some tests check
        // which files are there and which are not.
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }

    // Returns while the program is still running, for a test that has to act during the tune; Run
    // is the same followed by the wait for its end.
    static RunningCli Spawn(std::vector<std::string> args)
    {
        return testing::StartCli(TRELVIK_CLI_PATH, std::move(args));
    }
    static Ran Run(std::vector<std::string> args) { return Spawn(std::move(args)).Finish(); }

    // With standard error on a terminal, as when a technician runs it.
    static Ran OnTerminal(std::vector<std::string> args)
    {
        return testing::RunCli(TRELVIK_CLI_PATH, std::move(args), {.errOnTerminal = true});
    }

    fs::path home_;
};

// A radio on a pseudo-terminal with the bench following its carrier.
struct Bench {
    // Declared before the bench, so it is destroyed after the bench that follows it.
    sim::SimRadio radio;
    simbench::SimBench bench{7, 50ms};

    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start marks the test as failed but does not stop it.
    Bench()
    {
        EXPECT_TRUE(radio.Start());
        EXPECT_TRUE(bench.Start());
        bench.Follow(&radio);
    }
    // The bench was given a pointer to the radio; it is dropped here, while both still exist.
    ~Bench() { bench.Follow(nullptr); }

    // Finds an instrument's address by its role, passing over resources of the same role that are
    // not TCPIP. With no match the text is empty.
    std::string Resource(const std::string& role)
    {
        for (const auto& r : bench.Resources()) {
            if (r.role == role && r.resource.starts_with("TCPIP")) return r.resource;
        }
        return "";
    }

    std::vector<std::string> Args(std::vector<std::string> more)
    {
        // 30 dB of loss brings the profile's 5 W ceiling, 37 dBm, down to 7 dBm at the meter, well
        // under its 20 dBm limit. With too little loss the program refuses to start the tune.
        std::vector<std::string> args = {"autotune", "--port", radio.PortPath(), "--power-meter",
                                         Resource("power-meter"), "--counter", Resource("frequency-counter"),
                                         "--loss", "30"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Waits until the radio has received at least this many frames of the command; there may be
    // more by the time it returns. False after 30 seconds, so a program that stops early fails the
    // test instead of hanging it.
    bool AwaitFrames(Command command, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (radio.CountFrames(command) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(AutotuneCli, DemoTunesEverySettingWithinToleranceAndKeepsItsReport)
{
    const Ran ran = Run({"--demo", "--json", "autotune"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto json = nlohmann::json::parse(ran.out);
    EXPECT_EQ(json["exit"], 0);
    EXPECT_EQ(json["all_in_tolerance"], true);
    EXPECT_EQ(json["written"], true);
    EXPECT_EQ(json["verified"], true);
    // Five bands with a low and a high power each, and the vctcxo.
    ASSERT_EQ(json["settings"].size(), 11u);
    for (const auto& setting : json["settings"]) EXPECT_EQ(setting["end"], "in tolerance") << setting.dump();
    // The report on disk is the one printed, beside its page.
    const fs::path reportJson = json["report_json"].get<std::string>();
    const fs::path reportHtml = json["report_html"].get<std::string>();
    EXPECT_EQ(reportJson.parent_path(), home_ / "data" / "trelvik" / "demo-reports");
    // The settings are compared as parsed JSON, so layout and the order of fields play no part.
    EXPECT_EQ(nlohmann::json::parse(Slurp(reportJson))["settings"], json["settings"]);
    EXPECT_NE(Slurp(reportHtml).find("<svg"), std::string::npos);
    EXPECT_TRUE(fs::exists(json["backup"].get<std::string>()));
}

TEST_F(AutotuneCli, ATuneOnARealPortWritesTheTunedBlockWithAMeterAndCounterOrATestSet)
{
    for (const bool testSet : {false, true}) {
        SCOPED_TRACE(testSet ? "a test set" : "a power meter and a counter");
        // A new bench for each round, so the write count below belongs to this run alone.
        Bench bench;
        const std::vector<std::string> args =
            testSet ? std::vector<std::string>{"autotune", "--port", bench.radio.PortPath(), "--test-set",
                                               bench.Resource("radio-test-set"), "--only", "F3-low,F3-high,vctcxo",
                                               "--json"}
                    : bench.Args({"--only", "F3-low,F3-high,vctcxo", "--json"});
        const Ran ran = Run(args);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const auto json = nlohmann::json::parse(ran.out);
        const sim::RadioState state = bench.radio.State();
        // All three settings go to the radio in a single write of the block.
        EXPECT_EQ(state.writeCount, 1);
        EXPECT_FALSE(state.transmitting);
        EXPECT_FALSE(state.tuningMode);
        std::string hex;
        // Two hex digits and the closing null. The digits are lower case, as in block_after,
        // because the texts are compared as they are.
        char two[3];
        for (const std::uint8_t byte : state.block) {
            std::snprintf(two, sizeof two, "%02x", unsigned{byte});
            hex += two;
        }
        EXPECT_EQ(json["block_after"], hex);
        EXPECT_EQ(json["instruments"]["power"]["profile"], testSet ? "generic-radio-test-set" : "generic-power-meter");
        // A test set measures both power and frequency, so the same address is expected here as
        // for the power.
        EXPECT_EQ(json["instruments"]["frequency"]["resource"],
                  bench.Resource(testSet ? "radio-test-set" : "frequency-counter"));
        EXPECT_NE(json["instruments"]["power"]["idn"].get<std::string>(), "");
    }
}

TEST_F(AutotuneCli, NoWriteLeavesTheRadiosBlockAndKeepsTheTunedOneForReview)
{
    Bench bench;
    const Ran ran = Run(bench.Args({"--only", "F1-high", "--no-write", "--json"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto json = nlohmann::json::parse(ran.out);
    const sim::RadioState state = bench.radio.State();
    EXPECT_EQ(state.writeCount, 0);
    // The tune tries its codes with live commands, which leave the stored block as it was.
    EXPECT_EQ(state.block, sim::kDemoBlock);
    EXPECT_FALSE(state.tuningMode);
    EXPECT_FALSE(state.transmitting);
    EXPECT_EQ(json["written"], false);
    // The block file beside the report holds the tuned block, ready for write.
    const std::string file = json["tuned_block"].get<std::string>();
    const BlockFileResult parsed = ParseBlockFile(Slurp(file));
    ASSERT_EQ(parsed.error, BlockFileError::None);
    std::string hex;
    char two[3];
    for (const std::uint8_t byte : parsed.file.block) {
        std::snprintf(two, sizeof two, "%02x", unsigned{byte});
        hex += two;
    }
    EXPECT_EQ(json["block_after"], hex);
    // Without this the comparison above would also pass if the tune had changed nothing.
    EXPECT_NE(parsed.file.block, sim::kDemoBlock);
    EXPECT_NE(ran.err.find("the tuned block is in " + file), std::string::npos) << ran.err;
}

TEST_F(AutotuneCli, NoWriteWithAReportFolderThatCannotBeMadeKeepsTheTunedBlockBesideTheBackups)
{
    // A file where the report folder would be: no report, and no tuned block
    // beside it, for root as for anyone.
    fs::create_directories(home_ / "data" / "trelvik");
    std::ofstream(home_ / "data" / "trelvik" / "demo-reports") << "not a folder";
    const Ran ran = Run({"--demo", "--json", "autotune", "--only", "F1-high", "--no-write"});
    // A report that cannot be kept does not make the tune a failure; the JSON says so in
    // report_error.
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto json = nlohmann::json::parse(ran.out);
    EXPECT_TRUE(json.contains("report_error"));
    EXPECT_FALSE(json.contains("report_json"));
    ASSERT_TRUE(json.contains("tuned_block")) << ran.out;
    const fs::path file = json["tuned_block"].get<std::string>();
    EXPECT_EQ(file.parent_path(), home_ / "data" / "trelvik" / "demo-backups");
    const BlockFileResult parsed = ParseBlockFile(Slurp(file));
    ASSERT_EQ(parsed.error, BlockFileError::None);
    EXPECT_NE(parsed.file.block, sim::kDemoBlock);
    EXPECT_NE(ran.err.find("the tuned block is in " + file.string()), std::string::npos) << ran.err;
}

TEST_F(AutotuneCli, AnInstrumentFaultOrASignalMidTuneLeavesTheTransmitterOffAndNothingWritten)
{
    struct Row {
        const char* what;
        // Gets both the bench and the process id, since some rows hit an instrument and others the
        // program itself.
        std::function<void(Bench&, pid_t)> strike;
        int status;
        const char* words;
    };
    // A run ended by a signal exits with 128 plus the signal's number: 130 for SIGINT (2) and 143
    // for SIGTERM (15). Both instrument faults give 21.
    const Row rows[] = {
        {"the power meter falls silent", [](Bench& b, pid_t) { b.bench.PowerMeter().SetFault(simbench::Fault::Silent); },
         21, "Instrument fault"},
        {"the counter's link drops",
         [](Bench& b, pid_t) { b.bench.Counter().SetFault(simbench::Fault::DisconnectMidQuery); }, 21,
         "Instrument fault"},
        {"SIGINT", [](Bench&, pid_t pid) { ::kill(pid, SIGINT); }, 130, "Interrupted by SIGINT"},
        {"SIGTERM", [](Bench&, pid_t pid) { ::kill(pid, SIGTERM); }, 143, "Nothing was written."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench;
        // The label decides when to strike, so a row for the counter must keep that word in it.
        // The counter matters for the vctcxo, whose steps are SetPotLive frames; the other rows
        // strike during the power steps of F2-high.
        const bool counterStrike = std::string(row.what).find("counter") != std::string::npos;
        RunningCli cli = Spawn(bench.Args({"--only", "F2-high,vctcxo"}));
        // In the middle of a setting: a few steps sent.
        ASSERT_TRUE(counterStrike ? bench.AwaitFrames(Command::SetPotLive, 2)
                                  : bench.AwaitFrames(Command::SetPowerLive, 2));
        row.strike(bench, cli.Pid());
        const Ran ran = cli.Finish();
        EXPECT_EQ(ran.status, row.status) << ran.err;
        EXPECT_NE(ran.err.find(row.words), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("Nothing was written"), std::string::npos) << ran.err;
        // Read after the program has ended, so this is the state it left behind and not one it was
        // still changing.
        const sim::RadioState state = bench.radio.State();
        EXPECT_FALSE(state.transmitting);
        EXPECT_EQ(state.writeCount, 0);
        // The radio is back on its stored block, out of tuning mode.
        EXPECT_FALSE(state.tuningMode);
        // Leaving tuning mode is the last thing sent; a later command would show up here.
        EXPECT_EQ(bench.radio.CommandNames().back(), "ExitTuningMode");
    }
}

TEST_F(AutotuneCli, ProgressShowsEachSettingAndReadingOnATerminalOnly)
{
    const std::vector<std::string> args = {"--demo", "autotune", "--only", "F2-low,vctcxo"};
    const Ran terminal = OnTerminal(args);
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    // Each setting with its target as it starts, and the time left once one
    // has ended (the terminal ends its lines with CR LF).
    EXPECT_TRUE(std::regex_search(terminal.err, std::regex(R"(\[1/2\] F2-low  target [0-9.]+ W \([0-9.]+ dBm\) \S+0\.[0-9]+ dB\r?\n)")))
        << terminal.err;
    EXPECT_TRUE(std::regex_search(terminal.err, std::regex(R"(\[2/2\] vctcxo  target 0 Hz \S+[0-9]+ Hz\r?\n)")))
        << terminal.err;
    // Ties the estimate to its place, after the first result and before the second setting. The
    // minutes are optional, so both "about 45 s left" and "about 2 min 5 s left" match.
    EXPECT_TRUE(std::regex_search(terminal.err, std::regex(R"(in tolerance: code [^\n]*\n    about [0-9]+ (min [0-9]+ )?s left\r?\n\[2/2\])")))
        << terminal.err;
    // The backup's path, before anything changed, and the file is there.
    std::smatch backup;
    // The path stops before the CR the terminal adds; with it included, no such file would be
    // found. The match refers into terminal.err, which has to stay alive and unchanged while
    // backup is used.
    ASSERT_TRUE(std::regex_search(terminal.err, backup, std::regex("Backup: ([^\r\n]+)\r?\n"))) << terminal.err;
    EXPECT_LT(terminal.err.find("Backup: "), terminal.err.find("[1/2]"));
    EXPECT_TRUE(fs::is_regular_file(backup[1].str())) << backup[1].str();
    EXPECT_NE(terminal.err.find(" dBm ("), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find(" Hz"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("in tolerance: code "), std::string::npos) << terminal.err;
    // The same arguments again with standard error on a pipe: the progress lines are gone, but the
    // closing summary stays.
    const Ran piped = Run(args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find("[1/2]"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("Backup: "), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("All 2 settings within tolerance."), std::string::npos) << piped.err;
}

TEST_F(AutotuneCli, MistakesFoundBeforeTheTuneSendNothingToTheRadio)
{
    // One bench serves all rows, since none of them may reach the radio; the frames are checked
    // once, after the last.
    Bench bench;
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* words;
    };
    // A real port, so a run that got past its check would leave frames on the radio.
    const std::string port = bench.radio.PortPath();
    // The rows go from the arguments (2) through the profile file (7) to the instruments (21). The
    // setting given twice differs only in case, so names are compared without regard to it. In the
    // last row the address does belong to an instrument, but to the counter and not to a power
    // meter.
    const Row rows[] = {
        {{"autotune", "--port", port, "--counter", "TCPIP::127.0.0.1::1::SOCKET"}, 2, "need --power-meter"},
        {{"autotune", "--port", port, "--only", "F2-low,F9-high"}, 2, "'F9-high' is no setting"},
        {{"autotune", "--port", port, "--only", "vctcxo,VCTCXO"}, 2, "vctcxo is given twice"},
        {{"autotune", "--demo", "--test-set", "TCPIP::h::5025::SOCKET"}, 2, "--demo brings its own"},
        {{"autotune", "--port", port, "--test-set", "X", "--power-meter", "Y"}, 2, "excludes --power-meter"},
        {{"autotune", "--port", port, "--loss", "-3", "--test-set", "X"}, 2, "--loss takes decibels"},
        {{"autotune", "--port", port, "--profile", "/nonexistent/p.json", "--test-set", "X"}, 7, "p.json: (file): no such file"},
        {{"autotune", "--port", port, "--power-meter", "TCPIP::127.0.0.1::1::SOCKET", "--only", "F1-low"}, 21,
         "power meter TCPIP::127.0.0.1::1::SOCKET"},
        // 5 W less 10 dB is 27 dBm, above the meter's 20 dBm.
        {{"autotune", "--port", port, "--power-meter", bench.Resource("power-meter"), "--loss", "10", "--only",
          "F1-low"},
         21, "more attenuation is needed"},
        {{"autotune", "--port", port, "--power-meter", bench.Resource("frequency-counter"), "--loss", "30", "--only",
          "F1-low"},
         21, "Auto-tune not started: Generic SCPI power meter: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        const Ran ran = Run(row.args);
        EXPECT_EQ(ran.status, row.status) << ran.err;
        EXPECT_NE(ran.err.find(row.words), std::string::npos) << ran.err;
    }
    EXPECT_TRUE(bench.radio.Frames().empty());
    // A tune that never reached the radio leaves no report, as the docs say.
    std::error_code error;
    // The folder may be empty or not exist at all. In the second case is_empty returns false and
    // sets the error, which is then accepted; the form without an error code would throw.
    EXPECT_TRUE(fs::is_empty(home_ / "data" / "trelvik" / "reports", error) || error) << "a report was kept";
}

}  // namespace
}  // namespace trelvik
