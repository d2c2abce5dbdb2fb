// trelvik-cli's SCPI console and readings logged over time, as a technician
// runs them: the real program in a process of its own, the console on a
// pseudo-terminal as when typed at, against simulated instruments this test
// serves on the loopback with their fault switches. The logs' CSV is read
// back with a strict RFC 4180 parser.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench/RfModel.h"
#include "sim/bench/ScpiServer.h"
#include "sim/bench/SimInstrument.h"
#include "tests/support/CliProcess.h"
#include "tests/support/CsvParser.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::Fault;
using simbench::ScpiServer;
using simbench::SimInstrument;
using testing::Ran;

constexpr double kCarrierHz = 445.5e6;
constexpr double kLossDb = 30.0;
const char* const kHeader =
    "time,elapsed_s,power_dbm,power_w,power_status,frequency_hz,frequency_error_hz,frequency_status";

// The program on a pseudo-terminal: what it writes is gathered, keys are
// typed at it, and it is killed if a test leaves it running.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& args, const fs::path& config)
    {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(TRELVIK_CLI_PATH)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Terminal()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return pid_ > 0; }

    // Reads until `text` has appeared `times` times in all it wrote.
    bool WaitFor(const std::string& text, int times = 1, std::chrono::seconds limit = 15s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (Count(text) < times) {
            if (std::chrono::steady_clock::now() > until || !ReadSome(100)) {
                if (std::chrono::steady_clock::now() > until) return false;
            }
        }
        return true;
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (std::size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + text.size())) ++n;
        return n;
    }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The exit status, or -1 when it did not end in time (it is killed).
    int Finish(std::chrono::seconds limit = 15s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            ReadSome(20);
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
        }
        return -1;
    }
    const std::string& Seen() const { return seen_; }

private:
    // False when nothing more can come.
    bool ReadSome(int waitMs)
    {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_;
};

class ScpiAndLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = fs::temp_directory_path() / ("trelvik-cli-scpi-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "config");
        model_.Apply({.band = 3, .level = 1, .powerCode = 44, .pot = 30, .keyed = true, .carrierHz = kCarrierHz});
        meter_ = ScpiServer::ServeTcp(meterInstrument_);
        counter_ = ScpiServer::ServeTcp(counterInstrument_);
        ASSERT_TRUE(meter_ && counter_);
    }
    void TearDown() override { fs::remove_all(home_); }

    testing::RunningCli Start(std::vector<std::string> args)
    {
        return testing::StartCli(TRELVIK_CLI_PATH, std::move(args),
                                 {.env = {{"XDG_CONFIG_HOME", (home_ / "config").string()}}});
    }
    Ran Cli(std::vector<std::string> args) { return Start(std::move(args)).Finish(); }

    std::vector<std::string> MeasurePower(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"measure", "power", "--instrument", meter_->Resource(), "--carrier", "445.5",
                                         "--loss", "30"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    fs::path home_;
    simbench::RfModel model_{23, 40ms};
    SimInstrument meterInstrument_{Dialect::PowerMeter, model_, kLossDb};
    SimInstrument counterInstrument_{Dialect::FrequencyCounter, model_, kLossDb};
    std::unique_ptr<ScpiServer> meter_;
    std::unique_ptr<ScpiServer> counter_;
};

// The console as typed at: *IDN? on connecting, a command's error from the
// queue, the lines entered recalled with Up and Down, Ctrl+C stopping a
// query the instrument never answers (the console goes on, connected
// again), and Ctrl+C at the prompt ending it with 0.
TEST_F(ScpiAndLog, TheConsoleOnATerminal)
{
    Terminal console({"scpi", meter_->Resource(), "--timeout", "8000"}, home_ / "config");
    ASSERT_TRUE(console.Started());
    const std::string identity = meterInstrument_.Identity();
    ASSERT_TRUE(console.WaitFor("Connected to " + meter_->Resource() + ": " + identity)) << console.Seen();
    ASSERT_TRUE(console.WaitFor("scpi> ")) << console.Seen();

    console.Type("SYST:BOGUS 5\r");
    ASSERT_TRUE(console.WaitFor("error -113,\"Undefined header\"")) << console.Seen();
    ASSERT_TRUE(console.WaitFor("scpi> ", 2)) << console.Seen();
    console.Type("*IDN?\r");
    ASSERT_TRUE(console.WaitFor(identity, 2)) << console.Seen();
    ASSERT_TRUE(console.WaitFor("scpi> ", 3)) << console.Seen();
    EXPECT_EQ(console.Count("error "), 1) << "a query's queue is not read: " << console.Seen();

    // Up twice: the command before the query; Down: the query again, sent.
    const unsigned asked = meterInstrument_.QueriesTaken();
    console.Type("\x1b[A");
    ASSERT_TRUE(console.WaitFor("scpi> *IDN?\x1b[K")) << console.Seen();
    console.Type("\x1b[A");
    ASSERT_TRUE(console.WaitFor("scpi> SYST:BOGUS 5\x1b[K")) << console.Seen();
    console.Type("\x1b[B\r");
    ASSERT_TRUE(console.WaitFor(identity, 3)) << console.Seen();
    EXPECT_EQ(meterInstrument_.QueriesTaken(), asked + 1);
    ASSERT_TRUE(console.WaitFor("scpi> ", 4)) << console.Seen();

    // A query the meter never answers: Ctrl+C ends it long before its
    // 8 s time-out, and the console takes the next line.
    meterInstrument_.SetFault(Fault::Silent);
    const unsigned before = meterInstrument_.QueriesTaken();
    console.Type("MEAS:POW?\r");
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (meterInstrument_.QueriesTaken() == before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(meterInstrument_.QueriesTaken(), before);
    const auto pressed = std::chrono::steady_clock::now();
    console.Type("\x03");
    ASSERT_TRUE(console.WaitFor("(stopped by SIGINT)")) << console.Seen();
    ASSERT_TRUE(console.WaitFor("scpi> ", 5)) << console.Seen();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 4s);
    meterInstrument_.SetFault(Fault::None);
    console.Type("*IDN?\r");
    ASSERT_TRUE(console.WaitFor(identity, 4)) << console.Seen();
    ASSERT_TRUE(console.WaitFor("scpi> ", 6)) << console.Seen();

    console.Type("\x03");
    EXPECT_EQ(console.Finish(), 0) << console.Seen();
}

// Every way out of the console at its prompt ends it with 0.
TEST_F(ScpiAndLog, TheConsoleEndsWithZeroEveryWayAsked)
{
    for (const char* keys : {"\x04", "quit\r", "exit\r", "\x03", "  *IDN?\r\x04"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(keys)));
        Terminal console({"scpi", meter_->Resource()}, home_ / "config");
        ASSERT_TRUE(console.WaitFor("scpi> ")) << console.Seen();
        console.Type(keys);
        EXPECT_EQ(console.Finish(), 0) << console.Seen();
    }
    // Not even connected: the instrument's status.
    Terminal nowhere({"scpi", "TCPIP::127.0.0.1::1::SOCKET", "--timeout", "500"}, home_ / "config");
    EXPECT_EQ(nowhere.Finish(), 11) << nowhere.Seen();
}

// --query for scripts: the reply on standard output, escaped, and each
// fault with measure's status for it.
TEST_F(ScpiAndLog, QueriesForScriptsHaveMeasuresStatuses)
{
    const std::string resource = meter_->Resource();
    const Ran two = Cli({"scpi", resource, "--query", "*IDN?", "--query", "SENS:FREQ 445.5E6", "--query", "MEAS:POW?"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out.substr(0, two.out.find('\n')), meterInstrument_.Identity());
    EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 2) << two.out;

    const struct {
        const char* what;
        Fault fault;
        std::string resource;
        const char* query;
        int status;
        const char* words;
    } cases[] = {
        {"an error in the queue", Fault::None, resource, "SYST:BOGUS", 13, "-113,\"Undefined header\""},
        {"silent", Fault::Silent, resource, "*IDN?", 12, "no answer"},
        {"lost mid-reply", Fault::DisconnectMidQuery, resource, "*IDN?", 11, "lost"},
        {"nothing there", Fault::None, "TCPIP::127.0.0.1::1::SOCKET", "*IDN?", 11, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        meterInstrument_.SetFault(c.fault);
        const Ran text = Cli({"scpi", c.resource, "--timeout", "500", "--query", c.query});
        EXPECT_EQ(text.status, c.status) << text.err;
        EXPECT_NE(text.err.find(c.words), std::string::npos) << text.err;
        const Ran json = Cli({"scpi", c.resource, "--timeout", "500", "--query", c.query, "--json"});
        const auto object = testing::OneJsonObject(json.out);
        ASSERT_TRUE(object) << json.out << json.err;
        EXPECT_EQ((*object)["exit"], c.status);
        EXPECT_EQ((*object)["ok"], false);
    }
    meterInstrument_.SetFault(Fault::None);

    // An identity that would drive the terminal is shown escaped; JSON
    // keeps it as it came.
    const std::string evil = "\x1b]0;owned\x07TRELVIK SIM,PM-20\x1b[2J,1,1";
    meterInstrument_.SetIdentity(evil);
    const Ran escaped = Cli({"scpi", resource, "--query", "*IDN?"});
    EXPECT_EQ(escaped.out, "\\x1b]0;owned\\x07TRELVIK SIM,PM-20\\x1b[2J,1,1\n");
    const auto object = testing::OneJsonObject(Cli({"scpi", resource, "--query", "*IDN?", "--json"}).out);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["exchanges"][0]["reply"], evil);

    // Ctrl+C while the instrument keeps silent: at once, the signal's status.
    meterInstrument_.SetFault(Fault::Silent);
    const unsigned asked = meterInstrument_.QueriesTaken();
    testing::RunningCli waiting = Start({"scpi", resource, "--timeout", "8000", "--query", "*IDN?"});
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (meterInstrument_.QueriesTaken() == asked && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(waiting.Pid(), SIGINT);
    const Ran interrupted = waiting.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s);  // not the exchange's 8 s
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
}

// A log's file parsed back: the header, then rows of eight fields whose
// times are UTC with milliseconds, in order, and whose numbers are C-locale.
struct Log {
    std::vector<testing::CsvRecord> rows;
};
Log ParseLog(const std::string& text)
{
    Log log;
    const auto records = testing::ParseCsv(text);
    EXPECT_TRUE(records) << "not CSV: " << text;
    if (!records || records->empty()) return log;
    std::string header;
    for (const std::string& name : (*records)[0]) header += (header.empty() ? "" : ",") + name;
    EXPECT_EQ(header, kHeader);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::string previous;
    for (std::size_t i = 1; i < records->size(); ++i) {
        const testing::CsvRecord& row = (*records)[i];
        EXPECT_EQ(row.size(), 8u);
        if (row.size() != 8u) continue;
        EXPECT_TRUE(std::regex_match(row[0], iso)) << row[0];
        EXPECT_GE(row[0], previous);  // ISO times sort as text
        previous = row[0];
        for (const std::size_t column : {1, 2, 3, 5, 6}) {
            if (row[column].empty()) continue;
            double value = 0.0;
            const auto [end, ec] = std::from_chars(row[column].data(), row[column].data() + row[column].size(), value);
            EXPECT_TRUE(ec == std::errc() && end == row[column].data() + row[column].size())
                << "column " << column << ": " << row[column];
        }
        log.rows.push_back(row);
    }
    return log;
}

double Field(const testing::CsvRecord& row, std::size_t column)
{
    return row[column].empty() ? NAN : std::stod(row[column]);
}

TEST_F(ScpiAndLog, MeasureLogsACountOfStableReadingsToCsv)
{
    const fs::path csv = home_ / "power.csv";
    std::ofstream(csv) << "an older file, replaced whole\n";
    const Ran ran = Cli(MeasurePower({"--count", "4", "--interval", "100", "--csv", csv.string()}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("4 readings logged to " + csv.string()), std::string::npos) << ran.err;
    const Log log = ParseLog(testing::Slurp(csv));
    ASSERT_EQ(log.rows.size(), 4u);
    const double expectedDbm = model_.PowerDbm(3, 1, 44);
    double elapsed = -1.0;
    for (const testing::CsvRecord& row : log.rows) {
        EXPECT_NEAR(Field(row, 2), expectedDbm, 0.1);
        EXPECT_NEAR(Field(row, 3), std::pow(10.0, (Field(row, 2) - 30.0) / 10.0), 0.01);
        EXPECT_EQ(row[4], "ok");
        EXPECT_EQ(row[5] + row[6] + row[7], "");  // no frequency measured
        EXPECT_GE(Field(row, 1), elapsed + 0.09);  // the interval kept
        elapsed = Field(row, 1);
    }

    // The counter, with the carrier: the frequency and its error.
    const Ran frequency = Cli({"measure", "frequency", "--instrument", counter_->Resource(), "--carrier", "445.5",
                               "--count", "2", "--interval", "0"});
    EXPECT_EQ(frequency.status, 0) << frequency.err;
    const Log counted = ParseLog(frequency.out);
    ASSERT_EQ(counted.rows.size(), 2u);
    for (const testing::CsvRecord& row : counted.rows) {
        EXPECT_NEAR(Field(row, 5), kCarrierHz + model_.FrequencyErrorHz(30), 6.0);
        EXPECT_NEAR(Field(row, 6), Field(row, 5) - kCarrierHz, 0.2);
        EXPECT_EQ(row[7], "ok");
        EXPECT_EQ(row[2] + row[3] + row[4], "");
    }
}

// Readings that are no readings stay rows, said in the status column; an
// instrument gone silent ends the log with its status, its rows kept.
TEST_F(ScpiAndLog, NoCarrierAndOverloadAreRowsWithTheirStatus)
{
    model_.Apply({.band = 3, .level = 1, .powerCode = 44, .pot = 30, .keyed = false, .carrierHz = kCarrierHz});
    const Ran off = Cli(MeasurePower({"--count", "2", "--interval", "0"}));
    EXPECT_EQ(off.status, 0) << off.err;
    const Log unkeyed = ParseLog(off.out);
    ASSERT_EQ(unkeyed.rows.size(), 2u);
    for (const auto& row : unkeyed.rows) {
        EXPECT_EQ(row[4], "no carrier");
        EXPECT_EQ(row[2] + row[3], "");
    }
    meterInstrument_.SetFault(Fault::Overload);
    const Log over = ParseLog(Cli(MeasurePower({"--count", "1"})).out);
    ASSERT_EQ(over.rows.size(), 1u);
    EXPECT_EQ(over.rows[0][4], "overload");
}

TEST_F(ScpiAndLog, MeasureLogsForADurationOnStandardOutput)
{
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = Cli(MeasurePower({"--duration", "1.2", "--interval", "300"}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    const Log log = ParseLog(ran.out);
    // Readings begin at 0, 0.3, 0.6 and 0.9 s (later under load, never more).
    EXPECT_GE(log.rows.size(), 2u);
    EXPECT_LE(log.rows.size(), 4u);
    for (const auto& row : log.rows) EXPECT_LT(Field(row, 1), 1.2 + 1.0);
}

// SIGINT or SIGTERM in the middle of a log: the rows taken are in the file,
// whole, and the interruption's status is the program's.
TEST_F(ScpiAndLog, AnInterruptionKeepsTheRowsLogged)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path csv = home_ / ("log-" + std::to_string(signal) + ".csv");
        testing::RunningCli cli = Start(MeasurePower({"--count", "100000", "--interval", "50", "--csv", csv.string()}));
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            const std::string text = fs::exists(csv) ? testing::Slurp(csv) : "";
            if (std::count(text.begin(), text.end(), '\n') >= 4) break;  // the header and three rows
            std::this_thread::sleep_for(5ms);
        }
        ::kill(cli.Pid(), signal);
        const Ran ran = cli.Finish();
        EXPECT_EQ(ran.status, signal == SIGINT ? 130 : 143) << ran.err;
        EXPECT_NE(ran.err.find("readings logged to"), std::string::npos) << ran.err;
        const Log log = ParseLog(testing::Slurp(csv));
        EXPECT_GE(log.rows.size(), 3u);
        for (const auto& row : log.rows) EXPECT_EQ(row[4], "ok");
    }
}

TEST_F(ScpiAndLog, LogUsageErrorsAndAFileThatCannotBeWritten)
{
    const std::vector<std::vector<std::string>> wrong = {
        MeasurePower({"--count", "2", "--duration", "3"}),
        MeasurePower({"--interval", "100"}),
        MeasurePower({"--count", "0"}),
        MeasurePower({"--count", "2.5"}),
        MeasurePower({"--duration", "-1"}),
        MeasurePower({"--count", "2", "--json"}),
        {"instruments", "--count", "2"},
        {"scpi", meter_->Resource(), "--count", "2"},
        {"scpi"},
        {"scpi", "NOT::A::RESOURCE"},
        {"measure", "power", "--demo", "--query", "*IDN?"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Ran ran = Cli(args);
        EXPECT_EQ(ran.status, 2) << ran.err;
        if (args.back() != "--json") {
            EXPECT_EQ(ran.out, "");
        }
    }
    const Ran folder = Cli(MeasurePower({"--count", "1", "--csv", home_.string()}));
    EXPECT_EQ(folder.status, 8) << folder.err;
    EXPECT_NE(folder.err.find("folder"), std::string::npos) << folder.err;

    const Ran help = Cli({"scpi", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: trelvik-cli scpi RESOURCE", 0), 0u) << help.out;
}

}  // namespace
}  // namespace trelvik
