// trelvik-cli's instrument commands as a user runs them: the real program in
// a process of its own, against simulated instruments served by this test
// over the loopback and on pseudo-terminals, with its own profile folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "sim/bench/RfModel.h"
#include "sim/bench/ScpiServer.h"
#include "sim/bench/SimInstrument.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::Fault;
using simbench::ScpiServer;
using simbench::SimInstrument;

// 445.5 MHz. Commands take the carrier in megahertz ("--carrier 445.5") and the JSON gives it back
// in hertz, so the two forms must be changed together.
constexpr double kCarrierHz = 445.5e6;
// Loss in dB between the radio and both simulated instruments. Commands that pass "--loss 30" get
// it added back, which is why their readings are compared with the model's power at the antenna.
constexpr double kLossDb = 30.0;

using testing::OneJsonObject;
using testing::Ran;
using testing::Slurp;

// Gives each test its own settings folder and one simulated radio signal that a power meter and a
// frequency counter both observe. A test serves an instrument, passes the server's Resource() to
// the program through Cli, then checks the exit status, the two output streams and, through Json,
// the printed object.
class CliInstruments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders. Whatever an earlier process with the same id left behind is removed
        // first.
        home_ = fs::temp_directory_path() / ("trelvik-cli-instruments-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "config");
        // The expected values below repeat these settings: PowerDbm(3, 1, 44) takes the band,
        // level and power code, and FrequencyErrorHz(30) the pot. Change them together.
        model_.Apply({.band = 3, .level = 1, .powerCode = 44, .pot = 30, .keyed = true, .carrierHz = kCarrierHz});
    }
    void TearDown() override { fs::remove_all(home_); }

    // Drops a profile into the user's folder, as a user would.
    void UserProfile(const std::string& id, const std::string& text)
    {
        // The program finds this folder through XDG_CONFIG_HOME, which Run points at home_/config.
        // The id becomes the file's name and is what --profile takes: "broken" is written to
        // broken.json.
        const fs::path folder = home_ / "config" / "trelvik" / "instruments";
        fs::create_directories(folder);
        std::ofstream(folder / (id + ".json")) << text;
    }

    // Runs it and, once `ready` holds (an instrument has the query), sends
    // each of `signals`, 100 ms apart; signalledAt_ is when the first went.
    Ran Cli(std::vector<std::string> args, const std::function<bool()>& ready, std::vector<int> signals)
    {
        return Run(std::move(args), ready, std::move(signals));
    }
    // An empty function tests as false, so Run skips the wait and goes straight to collecting the
    // result.
    Ran Cli(std::vector<std::string> args) { return Run(std::move(args), {}, {}); }

    // Starts the program without waiting for its end, so that signals can reach it in the middle
    // of a query; Finish then waits for it and returns its output and status.
    Ran Run(std::vector<std::string> args, const std::function<bool()>& ready, std::vector<int> signals)
    {
        // With the test's own folder as XDG_CONFIG_HOME, profiles in the real user's settings
        // cannot change a result.
        testing::RunningCli cli = testing::StartCli(TRELVIK_CLI_PATH, std::move(args),
                                                    {.env = {{"XDG_CONFIG_HOME", (home_ / "config").string()}}});
        if (ready) {
            // Polls every millisecond for up to 30 s. If the program never gets there the test is
            // marked as failed, but the signals are still sent and the process is still collected.
            const auto limit = std::chrono::steady_clock::now() + 30s;
            while (!ready() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(ready()) << "the program never reached the instrument";
        }
        // Taken before the first signal, so times measured from it include the 100 ms pause after
        // each signal.
        signalledAt_ = std::chrono::steady_clock::now();
        // Two pending signals of the same kind merge into one, so the pause gives the program time
        // to take the first SIGTERM before the second is sent.
        for (int signal : signals) {
            ::kill(cli.Pid(), signal);
            std::this_thread::sleep_for(100ms);
        }
        return cli.Finish();
    }

    // Expects standard output to be one JSON object and nothing else. If it is not, the test is
    // marked as failed with both streams shown, and an empty object is returned, on which value()
    // gives its defaults.
    nlohmann::json Json(const Ran& ran)
    {
        const auto json = OneJsonObject(ran.out);
        EXPECT_TRUE(json) << "stdout: " << ran.out << "\nstderr: " << ran.err;
        return json.value_or(nlohmann::json::object());
    }

    fs::path home_;
    std::chrono::steady_clock::time_point signalledAt_;
    // Declared before the instruments because members are built in this order and both are given
    // the model. They share it, so one Apply changes what the meter and the counter see. The first
    // argument chooses the simulated unit, as --seed does for the radio simulator.
    simbench::RfModel model_{23, 40ms};
    SimInstrument meter_{Dialect::PowerMeter, model_, kLossDb};
    SimInstrument counter_{Dialect::FrequencyCounter, model_, kLossDb};
};

enum class Link { Tcp, Serial, GpibAdapter };

struct LinkCase {
    const char* name;
    Link link;
};

// Puts the instrument on the chosen kind of link. The caller owns the server and must keep it
// while commands use its Resource(). A null result means that it could not be served, so callers
// check it first.
std::unique_ptr<ScpiServer> Serve(Link link, SimInstrument& instrument)
{
    switch (link) {
    case Link::Tcp: return ScpiServer::ServeTcp(instrument);
    case Link::Serial: return ScpiServer::ServeSerial(instrument);
    case Link::GpibAdapter: return ScpiServer::ServeGpibAdapter(instrument, 7);
    }
    // Reached only with a value outside the enumeration, as each named link returns above. Without
    // it such a value would run off the end of the function.
    return nullptr;
}

// Takes the same two readings over three kinds of link, so a difference points to the transport.
// The power reading leaves the choice of profile to the program and asks for JSON; the frequency
// reading names its profile and uses plain text.
TEST_F(CliInstruments, MeasureGivesOneStableReadingAtTheAntennaOverEveryLink)
{
    const std::string carrier = "445.5";
    for (const LinkCase& c : {LinkCase{"tcp", Link::Tcp}, LinkCase{"serial pty", Link::Serial},
                              LinkCase{"++ adapter pty", Link::GpibAdapter}}) {
        SCOPED_TRACE(c.name);
        // Both servers belong to this turn of the loop, so they are gone before the same
        // instruments are served over the next link.
        auto meter = Serve(c.link, meter_);
        auto counter = Serve(c.link, counter_);
        ASSERT_TRUE(meter && counter);

        const Ran power = Cli({"measure", "power", "--instrument", meter->Resource(), "--loss", "30", "--carrier",
                               carrier, "--json"});
        EXPECT_EQ(power.status, 0) << power.err;
        const nlohmann::json json = Json(power);
        const double expectedDbm = model_.PowerDbm(3, 1, 44);
        // The object is const, and operator[] on a const object needs the key to exist, so the
        // test stops here if either is missing.
        ASSERT_TRUE(json.contains("dbm") && json.contains("watts")) << json.dump();
        EXPECT_NEAR(json["dbm"].get<double>(), expectedDbm, 0.1);
        // From dBm to watts: 30 dBm gives 10^0 = 1 W and 40 dBm gives 10^1 = 10 W.
        EXPECT_NEAR(json["watts"].get<double>(), std::pow(10.0, (expectedDbm - 30.0) / 10.0), 0.05);
        EXPECT_EQ(json["measurement"], "power");
        EXPECT_EQ(json["instrument"], meter->Resource());
        EXPECT_EQ(json["profile"], "generic-power-meter");  // picked by *IDN?
        EXPECT_EQ(json["idn"], meter_.Identity());
        EXPECT_EQ(json["loss_db"], 30.0);
        EXPECT_EQ(json["carrier_hz"], kCarrierHz);
        EXPECT_EQ(json["ok"], true);
        // The value may be empty, so it is checked before the next line dereferences it.
        ASSERT_TRUE(meter_.TunedHz());
        EXPECT_DOUBLE_EQ(*meter_.TunedHz(), kCarrierHz);  // the sensor's correction was set

        const Ran frequency = Cli({"measure", "frequency", "--instrument", counter->Resource(), "--profile",
                                   "generic-frequency-counter"});
        EXPECT_EQ(frequency.status, 0) << frequency.err;
        // Checked before std::stod, which throws if the text does not begin with a number. It
        // reads the digits and stops at the space before "Hz".
        ASSERT_TRUE(frequency.out.ends_with(" Hz\n")) << frequency.out;
        EXPECT_NEAR(std::stod(frequency.out), kCarrierHz + model_.FrequencyErrorHz(30), 6.0);
    }
}

// Each way a measurement can fail must have its own exit status, and the same words must appear on
// standard error and in the JSON error, so that scripts and people can both tell the cases apart.
TEST_F(CliInstruments, EachInstrumentFailureHasItsOwnStatusAndWords)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    // A profile written wrongly from a manual: its query brings back words.
    UserProfile("asks-for-words", R"({"name": "Words", "identify": {"pattern": "PM-20"},
        "measurements": {"rf_power": {"query": "*IDN?", "unit": "dBm", "settle_ms": 0, "timeout_ms": 500,
                                      "tolerance": 0.1, "max_reads": 3}}, "max_input_dbm": 20})");
    struct FailureCase {
        const char* what;
        const char* measure;
        Fault fault;
        std::vector<std::string> extra;
        int status;
        const char* words;
    };
    // The rows with Fault::None fail because of the profile given in extra, while the others fail
    // because of what the meter does.
    const FailureCase cases[] = {
        {"silent", "power", Fault::Silent, {}, 12, "no answer"},
        {"overload", "power", Fault::Overload, {}, 13, "overload"},
        {"garbage", "power", Fault::Garbage, {}, 15, "no profile knows"},
        {"disconnect", "power", Fault::DisconnectMidQuery, {}, 11, "lost"},
        {"a reading that is no number", "power", Fault::None, {"--profile", "asks-for-words"}, 14, "makes no sense"},
        {"a profile that offers no frequency", "frequency", Fault::None, {"--profile", "generic-power-meter"}, 15,
         "offers no frequency"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set on each turn, also to None, so that a fault from the row before does not carry over.
        meter_.SetFault(c.fault);
        std::vector<std::string> args = {"measure", c.measure, "--instrument", meter->Resource(), "--carrier", "445.5",
                                         "--loss", "30", "--timeout", "300", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto started = std::chrono::steady_clock::now();
        const Ran ran = Cli(args);
        // The time-out is 300 ms for an exchange. The wide limit leaves room for starting the
        // process and for more than one exchange, yet still catches a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        const nlohmann::json json = Json(ran);
        EXPECT_EQ(json["exit"], c.status);
        EXPECT_EQ(json["ok"], false);
        ASSERT_TRUE(json.contains("error"));
        EXPECT_NE(json["error"].get<std::string>().find(c.words), std::string::npos) << json["error"];
        EXPECT_NE(ran.err.find(c.words), std::string::npos) << ran.err;
        // A failed run must leave the key out, so that a script looking for dbm cannot take a
        // leftover or default number for a reading.
        EXPECT_FALSE(json.contains("dbm"));
    }
    // A serial instrument that keeps silent may want other line settings:
    // the words say where they come from.
    auto pty = ScpiServer::ServeSerial(meter_);
    ASSERT_TRUE(pty);
    meter_.SetFault(Fault::Silent);
    const Ran serial = Cli({"measure", "power", "--instrument", pty->Resource(), "--timeout", "300"});
    EXPECT_EQ(serial.status, 12);
    EXPECT_NE(serial.err.find("--profile"), std::string::npos) << serial.err;
    meter_.SetFault(Fault::None);

    // Nothing there, over each kind of link: said in words that name it,
    // within the time-out.
    const std::pair<const char*, const char*> unreachable[] = {
        {"TCPIP::127.0.0.1::1::SOCKET", "refused"},
        {"TCPIP::127.0.0.1::INSTR", "VXI-11"},
        {"ASRL/dev/nonexistent-tty::INSTR", "/dev/nonexistent-tty"},
        {"GPIB::9::INSTR@ASRL/dev/nonexistent-tty", "/dev/nonexistent-tty"},
        {"/dev/usbtmc-not-there", "/dev/usbtmc-not-there"},
        {"USB::0x0957::0x2A18::NOSUCH::INSTR", "usbtmc"},
    };
    // No instrument is served at these names, so each must end with status 11. The message must
    // hold the device path, the protocol or the refusal, so the user can see which link failed.
    for (const auto& [resource, words] : unreachable) {
        SCOPED_TRACE(resource);
        const auto started = std::chrono::steady_clock::now();
        const Ran ran = Cli({"measure", "power", "--instrument", resource, "--timeout", "300"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(ran.status, 11) << ran.err;
        EXPECT_NE(ran.err.find(words), std::string::npos) << ran.err;
    }
}

// Ctrl+C while an instrument keeps silent: the first ends the command once
// the exchange under way has timed out, with the signal's status; a second
// ends it at once, and --json still prints its one object.
TEST_F(CliInstruments, AnInterruptionEndsTheCommandWithItsStatus)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    meter_.SetFault(Fault::Silent);
    const std::vector<std::string> args = {"measure", "power", "--instrument", meter->Resource(), "--carrier",
                                           "445.5", "--timeout", "1500", "--json"};
    // The signal goes when the meter has the query, whatever the machine's load.
    unsigned asked = meter_.QueriesTaken();
    // The count was taken before the program started, so the signal waits for a query from this
    // run. A fixed delay could fire before the program had even connected.
    const Ran once = Cli(args, [&] { return meter_.QueriesTaken() > asked; }, {SIGINT});
    EXPECT_LT(std::chrono::steady_clock::now() - signalledAt_, 5s);
    // 128 plus the signal's number, as shells report it: SIGINT is 2, which gives 130.
    EXPECT_EQ(once.status, 130) << once.err;
    const nlohmann::json json = Json(once);
    EXPECT_EQ(json["exit"], 130);
    EXPECT_NE(json.value("error", "").find("SIGINT"), std::string::npos) << json.dump();

    // The count grows over the meter's whole life. With the old value the condition would already
    // hold, and the second run would be signalled before it had sent its query.
    asked = meter_.QueriesTaken();
    const Ran twice = Cli(args, [&] { return meter_.QueriesTaken() > asked; }, {SIGTERM, SIGTERM});
    // The two pauses take 200 ms of this, which leaves about one second for the program to end.
    // Waiting out the exchange would take at least 1500 ms and fail.
    EXPECT_LT(std::chrono::steady_clock::now() - signalledAt_, 1200ms);  // not the exchange's 1.5 s
    EXPECT_NE(twice.status, 0);
    EXPECT_EQ(Json(twice).value("interrupted", false), true);
}

// An instrument that answers *IDN? with terminal escapes (retitle, clear
// the screen) reaches the terminal escaped through every command, and JSON
// keeps the reply itself, escaped as JSON does.
TEST_F(CliInstruments, AnInstrumentsControlCharactersNeverReachTheTerminal)
{
    // A hex escape in C++ takes in every hex digit that follows. Here "]", "[" and "T" end the
    // escapes; a name starting with A to F right after \x07 would be swallowed and need a split
    // string.
    const std::string idn = "\x1b]0;owned\x07TRELVIK SIM,PM-20 POWER METER\x1b[2J,SIM0001,1.0";
    meter_.SetIdentity(idn);
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    const Ran list = Cli({"instruments", "--timeout", "500", meter->Resource()});
    const Ran measure = Cli({"measure", "power", "--instrument", meter->Resource(), "--carrier", "445.5"});
    const Ran refused = Cli({"measure", "frequency", "--instrument", meter->Resource(), "--carrier", "445.5"});
    // One listing, one good measurement and one that the meter cannot make, as each prints the
    // identity by a different route. Both streams are searched because the listing shows it on
    // standard output and measure on standard error.
    for (const Ran* ran : {&list, &measure, &refused}) {
        const std::string all = ran->out + ran->err;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
        // The doubled backslash stands for the visible characters \x1b. Without this check, a
        // program that simply dropped the identity would pass.
        EXPECT_NE(all.find("\\x1b]0;owned\\x07TRELVIK SIM"), std::string::npos) << all;
    }
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(measure.status, 0) << measure.err;
    EXPECT_NE(measure.err.find("\\x1b[2J"), std::string::npos) << measure.err;
    const Ran json = Cli({"instruments", "--timeout", "500", "--json", meter->Resource()});
    bool found = false;
    const nlohmann::json listed = Json(json);
    // Parsing undoes JSON's own escapes, so the result must equal the raw reply. The searches may
    // also list devices of the machine running the test, hence the filter on "named".
    for (const auto& item : listed["instruments"])
        if (item["source"] == "named") found = item["idn"] == idn;
    EXPECT_TRUE(found) << json.out;
}

// The transmitter off: the meter reads its noise floor and the counter has
// nothing to count. Neither is a reading: "no carrier", with its own status;
// an input over range stays "overload".
TEST_F(CliInstruments, NoCarrierIsNoReadingAndHasItsOwnStatus)
{
    // The same settings as in SetUp, with only the keying changed, so the missing carrier is the
    // sole cause of what follows.
    model_.Apply({.band = 3, .level = 1, .powerCode = 44, .pot = 30, .keyed = false, .carrierHz = kCarrierHz});
    auto meter = ScpiServer::ServeTcp(meter_);
    auto counter = ScpiServer::ServeTcp(counter_);
    ASSERT_TRUE(meter && counter);
    // Becomes "30.000000", so this run also shows that --loss takes a number with decimals.
    const std::string loss = std::to_string(kLossDb);
    const Ran power = Cli({"measure", "power", "--instrument", meter->Resource(), "--carrier", "445.5", "--loss", loss});
    EXPECT_EQ(power.status, 16) << power.out << power.err;
    // Nothing on standard output, so a script that captures the reading gets an empty string and
    // not the noise floor.
    EXPECT_EQ(power.out, "");
    EXPECT_NE(power.err.find("no carrier"), std::string::npos) << power.err;
    const Ran frequency =
        Cli({"measure", "frequency", "--instrument", counter->Resource(), "--carrier", "445.5", "--json"});
    EXPECT_EQ(frequency.status, 16) << frequency.out << frequency.err;
    const nlohmann::json json = Json(frequency);
    EXPECT_EQ(json["exit"], 16);
    EXPECT_FALSE(json.contains("hz")) << json.dump();
    EXPECT_NE(json.value("error", "").find("no carrier"), std::string::npos) << json.dump();

    // The radio is still unkeyed here, so status 13 shows that an overload is reported ahead of a
    // missing carrier.
    meter_.SetFault(Fault::Overload);
    const Ran over = Cli({"measure", "power", "--instrument", meter->Resource(), "--carrier", "445.5"});
    EXPECT_EQ(over.status, 13) << over.err;
    EXPECT_NE(over.err.find("overload"), std::string::npos) << over.err;
}

// Every command's --help prints that command's usage on standard output and
// exits 0, wherever it stands on the line and whatever else is there.
TEST_F(CliInstruments, EveryCommandHasItsOwnHelp)
{
    // Each row holds a command line and a piece of the usage it must print. The row with the
    // resource "nonsense" shows that help is given before the other arguments are checked.
    const struct {
        std::vector<std::string> args;
        const char* usage;
    } cases[] = {
        {{"measure", "--help"}, "Usage: trelvik-cli measure power|frequency"},
        {{"measure", "power", "--instrument", "nonsense", "-h"}, "Usage: trelvik-cli measure"},
        {{"instruments", "--help"}, "Usage: trelvik-cli instruments"},
        {{"instruments", "TCPIP::x::INSTR", "--help"}, "Usage: trelvik-cli instruments"},
        {{"autotune", "--help"}, "Usage: trelvik-cli autotune"},
        {{"ping", "--help"}, "Usage: trelvik-cli [--port PATH | --demo] [--json] [--trace] ping"},
        {{"--port", "/dev/null", "read", "--help"}, "read [-o FILE]"},
        {{"write", "--help"}, "write FILE [--verify]"},
        {{"tx-off", "-h"}, "tx-off\n"},
        {{"--help"}, "Usage: trelvik-cli [OPTION]... COMMAND"},
    };
    for (const auto& c : cases) {
        const Ran ran = Cli(c.args);
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(ran.status, 0) << line << ran.err;
        EXPECT_NE(ran.out.find(c.usage), std::string::npos) << line << "\n" << ran.out;
        EXPECT_EQ(ran.err, "") << line;
    }
    std::vector<std::string> args = {"measure", "--help", "--json"};
    const nlohmann::json json = Json(Cli(args));
    EXPECT_EQ(json["exit"], 0);
    // With --json the usage text travels inside the object under "help", so standard output still
    // holds a single object.
    EXPECT_NE(json.value("help", "").find("16 no carrier"), std::string::npos) << json.dump();
}

// A named instrument that answers but that no profile knows fails the
// listing with the profile status, as measure does.
TEST_F(CliInstruments, AnInstrumentNoProfileKnowsFailsTheListing)
{
    meter_.SetIdentity("NOBODY,BOX-1,0,0");
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    const Ran ran = Cli({"instruments", "--timeout", "500", meter->Resource()});
    // The listing fails but still shows the instrument and its reply on standard output; the
    // reason goes to standard error.
    EXPECT_EQ(ran.status, 15) << ran.err;
    EXPECT_NE(ran.out.find("*IDN? NOBODY,BOX-1,0,0"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("no profile knows the instrument \"NOBODY,BOX-1,0,0\""), std::string::npos) << ran.err;

    // Patterns a backtracking matcher never finishes (or overflows its stack
    // on) against replies made for them: the listing ends at once.
    for (const char* pattern : {"(a+)+$", "(a|aa)+$", "Heldout.*RTS-7"}) {
        // Static, so it keeps counting over the turns of the loop: the three patterns become
        // evil-1, evil-2 and evil-3, and none overwrites another.
        static int n = 0;
        // The pattern is pasted between two raw strings with no JSON escaping, so it must not
        // contain a quote or a backslash.
        UserProfile("evil-" + std::to_string(++n),
                    std::string(R"({"name": "Evil", "identify": {"pattern": ")") + pattern + R"("}, "max_input_dbm": 10,
                        "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": 1, "timeout_ms": 100,
                        "tolerance": 1}}})");
    }
    // Forty letters can be split into groups in 2^39 ways, and a backtracking matcher tries them
    // all for (a+)+$ before the final "b" makes it give up. The second reply is long enough to
    // exhaust the stack of a matcher that recurses for each character.
    for (const std::string& idn : {std::string(40, 'a') + "b", "Heldout," + std::string(60000, 'x') + ",RTS-7"}) {
        meter_.SetIdentity(idn);
        const auto started = std::chrono::steady_clock::now();
        const Ran evil = Cli({"instruments", "--timeout", "2000", "--json", meter->Resource()});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        // The message may quote the whole reply, so at most 300 characters of it are shown on
        // failure.
        EXPECT_EQ(evil.status, 15) << evil.err.substr(0, 300);
        // A stack overflow would end the process by a signal, so zero here means that it left by
        // itself.
        EXPECT_EQ(evil.signal, 0);
    }
}

// Covers a profile that does not parse, one that does not exist and one that does not fit the
// instrument. All three end with status 15, and the words tell them apart.
TEST_F(CliInstruments, ProfilesThatCannotBeUsedAreSaidAndFailTheMeasurement)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    // The text stops after a comma, so it is not valid JSON. The message must name the file, as
    // that is what the user has to correct.
    UserProfile("broken", "{ \"name\": \"Broken\", ");
    const Ran broken = Cli({"measure", "power", "--instrument", meter->Resource(), "--profile", "broken"});
    EXPECT_EQ(broken.status, 15);
    EXPECT_NE(broken.err.find("broken.json"), std::string::npos) << broken.err;

    const Ran missing = Cli({"measure", "power", "--instrument", meter->Resource(), "--profile", "nowhere", "--json"});
    EXPECT_EQ(missing.status, 15);
    EXPECT_NE(Json(missing)["error"].get<std::string>().find("no profile nowhere"), std::string::npos);

    // A user's profile of the same name replaces the shipped one: this one
    // does not know the instrument, so nothing is measured with it.
    UserProfile("generic-power-meter", R"({"name": "Other meter", "identify": {"pattern": "^NOT THIS$"},
        "setup": [], "measurements": {"rf_power": {"query": "MEAS:POW?", "unit": "dBm", "settle_ms": 0,
        "timeout_ms": 500, "tolerance": 0.1, "max_reads": 3}}, "max_input_dbm": 20})");
    // No --profile is given, so the program has to choose by the identity. No --carrier is given
    // either, yet the status is 15 and not 2: finding a profile comes before the needs of its
    // set-up.
    const Ran other = Cli({"measure", "power", "--instrument", meter->Resource(), "--json"});
    EXPECT_EQ(other.status, 15);
    EXPECT_NE(Json(other)["error"].get<std::string>().find("no profile knows"), std::string::npos);
}

TEST_F(CliInstruments, UsageErrorsSayWhyInTextAndJson)
{
    // Missing, malformed, repeated, out of range and misplaced arguments. No server is started for
    // these lines: status 2 and not 11 shows that they are refused before a failed connection
    // could be reported.
    const std::vector<std::vector<std::string>> wrong = {
        {"measure", "power"},
        {"measure", "volts", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET"},
        {"measure", "power", "--instrument", "NOT::A::RESOURCE"},
        {"measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET", "--loss", "-3"},
        {"measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET", "--loss", "3,5"},
        {"measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET", "--carrier", "500"},
        {"measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET", "--instrument", "X"},
        {"measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET", "--port", "/dev/ttyUSB0"},
        {"measure", "power", "--demo", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET"},
        {"instruments", "--loss", "3"},
        {"--bogus", "measure", "power", "--instrument", "TCPIP::127.0.0.1::5025::SOCKET"},
        {"instruments", "NOT::A::RESOURCE"},
    };
    for (const auto& args : wrong) {
        std::string line;
        for (const auto& arg : args) line += arg + " ";
        SCOPED_TRACE(line);
        const Ran text = Cli(args);
        EXPECT_EQ(text.status, 2);
        EXPECT_TRUE(text.out.empty()) << text.out;
        EXPECT_NE(text.err.find("Try 'trelvik-cli --help'"), std::string::npos) << text.err;
        // Copied because args is const. The same mistake is run again to check that JSON output
        // reports it with the same status.
        auto withJson = args;
        withJson.push_back("--json");
        const nlohmann::json json = Json(Cli(withJson));
        EXPECT_EQ(json["exit"], 2);
        // The command must be named even when an unknown option stands before it: for "--bogus
        // measure power ..." that is "measure", the second word.
        EXPECT_EQ(json["command"], args.front() == "--bogus" ? args[1] : args.front());
    }
    // The power meter's set-up needs the carrier for its sensor's correction.
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    // Correct as a command line, since only some profiles need a carrier. It can be refused only
    // once the profile is known, but it still counts as a usage error with status 2.
    const Ran noCarrier = Cli({"measure", "power", "--instrument", meter->Resource()});
    EXPECT_EQ(noCarrier.status, 2);
    EXPECT_NE(noCarrier.err.find("--carrier"), std::string::npos) << noCarrier.err;
}

TEST_F(CliInstruments, InstrumentsListsWhatItSeesAndAsksTheNamedOnes)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    auto counter = ScpiServer::ServeSerial(counter_);
    ASSERT_TRUE(meter && counter);
    // The searches of the local machine run as well as the two named instruments, so the checks
    // below must hold whatever else is attached to it.
    const Ran ran = Cli({"instruments", "--timeout", "200", "--json", meter->Resource(), counter->Resource()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const nlohmann::json json = Json(ran);
    EXPECT_EQ(json["command"], "instruments");
    for (const char* search : {"lan", "usbtmc", "serial"}) {
        ASSERT_TRUE(json["searches"].contains(search)) << search;
        // Only the type is checked, as whether a search is available depends on the machine.
        EXPECT_TRUE(json["searches"][search]["available"].is_boolean());
    }
    EXPECT_EQ(json["searches"]["serial"]["probed"], false);
    std::vector<nlohmann::json> named;
    for (const auto& item : json["instruments"]) {
        if (item["source"] == "serial") {
            EXPECT_EQ(item["asked"], false) << item.dump();  // not without --probe-serial
        }
        if (item["source"] == "named") named.push_back(item);
    }
    // Guards the indexing below. Named instruments come in the order of the command line: the
    // meter first, then the counter.
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0]["resource"], meter->Resource());
    EXPECT_EQ(named[0]["idn"], meter_.Identity());
    EXPECT_EQ(named[0]["profiles"], nlohmann::json::array({"generic-power-meter"}));
    EXPECT_EQ(named[1]["idn"], counter_.Identity());
    EXPECT_EQ(named[1]["profiles"], nlohmann::json::array({"generic-frequency-counter"}));

    const Ran text = Cli({"instruments", "--timeout", "200", meter->Resource()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("*IDN? " + meter_.Identity()), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("profile: generic-power-meter"), std::string::npos) << text.out;

    // A named instrument that does not answer fails the listing with its status.
    meter_.SetFault(Fault::Silent);
    const Ran silent = Cli({"instruments", "--timeout", "200", "--json", meter->Resource()});
    EXPECT_EQ(silent.status, 12);
    EXPECT_EQ(Json(silent)["exit"], 12);
}

// Needs no server from the test: with --demo the program brings its own instruments.
TEST_F(CliInstruments, DemoListsAndMeasuresTheSimulatedBench)
{
    const Ran list = Cli({"instruments", "--demo", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    const nlohmann::json listed = Json(list);
    // An exact count is possible here, unlike in the ordinary listing, because the demo shows only
    // its simulated instruments and nothing from the machine.
    ASSERT_EQ(listed["instruments"].size(), 3u);
    for (const auto& item : listed["instruments"]) {
        EXPECT_EQ(item["source"], "demo");
        EXPECT_EQ(item["profiles"].size(), 1u) << item.dump();
    }
    // Neither --loss nor --carrier is given, so the demo has to supply them; the loss it used
    // comes back as 30.0.
    const Ran power = Cli({"measure", "power", "--demo", "--json"});
    EXPECT_EQ(power.status, 0) << power.err;
    const nlohmann::json json = Json(power);
    EXPECT_EQ(json["demo"], true);
    EXPECT_EQ(json["loss_db"], 30.0);
    // 30 dBm is 1 W and 40 dBm is 10 W, so the reading must lie between the two.
    EXPECT_GT(json["dbm"].get<double>(), 30.0);  // a radio at high power, a few watts
    EXPECT_LT(json["dbm"].get<double>(), 40.0);
    const Ran frequency = Cli({"measure", "frequency", "--demo", "--carrier", "460.5"});
    EXPECT_EQ(frequency.status, 0) << frequency.err;
    EXPECT_NEAR(std::stod(frequency.out), 460.5e6, 1000.0);
}

// trelvik-radio-sim --bench, as a user runs it beside the tool: the radio
// keyed through its pseudo-terminal by the real jobs, and its power meter,
// named by the line the program printed, read by trelvik-cli.
TEST_F(CliInstruments, TheRadioSimulatorsBenchMeasuresItsOwnCarrier)
{
    // O_CLOEXEC keeps the pipe out of the trelvik-cli processes started later. The simulator still
    // has its output, because dup2 makes a copy without that flag.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t sim = ::fork();
    // Between fork and exec the child makes only plain system calls. If exec fails it leaves by
    // _exit, so that it does not run the test program's own clean-up.
    if (sim == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(TRELVIK_RADIO_SIM_PATH, TRELVIK_RADIO_SIM_PATH, "--bench", "--seed", "7", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Whatever this test's end, the simulator does not outlive it.
    struct Stop {
        pid_t pid;
        int status = -1;
        void Now()
        {
            // Zero means already stopped, which lets the destructor follow an explicit call. A
            // failed fork gives -1, and kill(-1) would signal every process the user may signal.
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            int raw = 0;
            ::waitpid(pid, &raw, 0);
            // The exit code is meaningful only after a normal exit; -1 stands for an end by a
            // signal.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            pid = 0;
        }
        ~Stop() { Now(); }
    } stop{sim};
    std::FILE* lines = ::fdopen(pipeFds[0], "r");
    ASSERT_TRUE(lines);
    std::vector<std::string> printed;
    char line[512];
    // The simulator keeps running after its list, so the blank line marks the end and not the end
    // of the stream. If the simulator failed to start, the stream ends and the count below catches
    // it.
    while (std::fgets(line, sizeof line, lines) && line[0] != '\n') {
        std::string text(line);
        text.pop_back();
        printed.push_back(text);
    }
    ASSERT_GE(printed.size(), 6u) << "the port's line and one for each instrument";
    const std::string port = printed.front();
    std::string meter;
    for (std::size_t i = 1; i < printed.size(); ++i) {
        std::istringstream words(printed[i]);
        std::string role, resource, profile, loss, db;
        words >> role >> resource >> profile >> loss >> db;
        EXPECT_EQ(loss, "loss") << printed[i];
        if (role == "power-meter" && resource.starts_with("TCPIP::")) meter = resource;
    }
    ASSERT_FALSE(meter.empty());

    ParameterImage image;
    RadioSession::Settings settings;
    settings.port.fixedPath = port;
    RadioSession session(image, settings);
    struct Values : LiveValues {
        // Level 1, power code 36 and band index 2, the same numbers as in PowerDbm(2, 1, 36)
        // below.
        PowerSetting Power() const override { return {1, 36, 0, 2}; }
        ChannelCodes TestChannel() const override { return {0x6B, 0x6C, 0x00, 0x6B, 0x6C, 0x00}; }  // 440 MHz
    } values;
    struct : JobReport {
        void OnJobProgress(JobProgress) override {}
    } report;
    // The radio stays keyed after this job has completed, which is what lets the meter be read
    // next; TransmitToggleJob later turns the transmitter off.
    const auto keyed = RunBlocking(session, [&](RadioSession& s) { return PowerAdjustJob(s, values, true, report); });
    ASSERT_TRUE(keyed && keyed->completed);

    // Built from the same seed as the simulator's "--seed 7", so this model in the test's own
    // process gives the power that the other process should produce.
    const simbench::RfModel sameUnit(7);
    const nlohmann::json on = Json(
        Cli({"measure", "power", "--instrument", meter, "--loss", "30", "--carrier", "440", "--json"}));
    EXPECT_NEAR(on.value("dbm", 0.0), sameUnit.PowerDbm(2, 1, 36), 0.1) << on.dump();

    const auto off = RunBlocking(session, TransmitToggleJob);
    ASSERT_TRUE(off && off->completed);
    const nlohmann::json unkeyed = Json(
        Cli({"measure", "power", "--instrument", meter, "--loss", "30", "--carrier", "440", "--json"}));
    // The sensor's noise floor is no reading.
    EXPECT_EQ(unkeyed["exit"], 16) << unkeyed.dump();
    EXPECT_FALSE(unkeyed.contains("dbm")) << unkeyed.dump();

    // Stopped here and not left to the destructor, so that its exit status can be checked. The
    // pipe is closed afterwards: writing to one without a reader would kill the simulator with
    // SIGPIPE.
    stop.Now();
    EXPECT_EQ(stop.status, 0);
    std::fclose(lines);
}

}  // namespace
}  // namespace trelvik
