// The live reading beside the status line, against the simulated bench on
// the loopback: after each step while the transmitter is on, a stable
// reading of the carrier; a failing instrument in words; never in the way
// of the switch-off.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/bench/ScpiServer.h"
#include "tests/support/CsvParser.h"
#include "tests/ui/BenchFixture.h"
#include "tests/ui/FakeBenchDialogView.h"
#include "ui/BenchDialog.h"
#include "ui/LiveReading.h"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::RfModel;
using simbench::ScpiServer;
using simbench::SimInstrument;

constexpr double kLossDb = 30.0;
// The window's start-up test channel, 469.875 MHz.
constexpr double kCarrierHz = 469.875e6;

// The reading's numbers back from its line: W, dBm, Hz and ppm.
struct Shown {
    double watts = NAN, dbm = NAN, hz = NAN, ppm = NAN;
};
Shown Parse(const std::string& line)
{
    Shown shown;
    std::sscanf(line.c_str(), "%lf W %lf dBm %lf Hz %lf ppm", &shown.watts, &shown.dbm, &shown.hz, &shown.ppm);
    return shown;
}

class LiveReadingWindow : public BenchFixture {
protected:
    void SetUp() override
    {
        BenchFixture::SetUp();
        for (const char* id : {"generic-power-meter", "generic-frequency-counter", "generic-radio-test-set"}) {
            std::filesystem::copy_file(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (std::string(id) + ".json"),
                                       Scratch() / "profiles" / (std::string(id) + ".json"));
        }
        meterServer = ScpiServer::ServeTcp(meter);
        counterServer = ScpiServer::ServeTcp(counter);
        ASSERT_TRUE(meterServer && counterServer);
        BenchDescription bench;
        bench[BenchRole::PowerMeter] = {meterServer->Resource(), "generic-power-meter", kLossDb};
        bench[BenchRole::FrequencyCounter] = {counterServer->Resource(), "generic-frequency-counter", kLossDb};
        ReopenWithBench(bench);
        ASSERT_FALSE(HasFatalFailure());
        // The simulated carrier follows the test's settings: keyed on the
        // window's test channel.
        model.Apply({.band = 4, .level = 0, .powerCode = 20, .pot = 40, .keyed = true, .carrierHz = kCarrierHz});
    }
    void TearDown() override
    {
        BenchFixture::TearDown();
        meterServer.reset();
        counterServer.reset();
    }

    // Waits for the label to show a line other than `before`.
    std::string NextReading(const std::string& before)
    {
        std::string line;
        EXPECT_TRUE(Eventually([&] {
            line = view.Text(ids::BenchReading);
            return line != before && !line.empty();
        })) << "still: " << before;
        return line;
    }

    // A pot step sets the radio's test channel to the window's (469.875 MHz)
    // and keys it; then off again: from now on PTT keys on that channel.
    void SetTheRadiosChannel()
    {
        view.Spin(ids::PotSpin, +1);
        Settle();
        ASSERT_TRUE(radio.State().transmitting);
        NextReading("");
        view.Click(ids::PttToggle);
        Settle();
        ASSERT_FALSE(radio.State().transmitting);
        ASSERT_TRUE(Eventually([&] { return view.Text(ids::BenchReading).empty(); }));
    }

    RfModel model{7, 60ms};
    SimInstrument meter{Dialect::PowerMeter, model, kLossDb};
    SimInstrument counter{Dialect::FrequencyCounter, model, kLossDb};
    std::unique_ptr<ScpiServer> meterServer;
    std::unique_ptr<ScpiServer> counterServer;
};

TEST_F(LiveReadingWindow, EachStepsReadingAppearsBesideTheStatusLineAndFollowsTheSetting)
{
    ReadRadio();
    EXPECT_EQ(view.Text(ids::BenchReading), "");
    EXPECT_FALSE(view.Enabled(ids::BenchReading));

    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
    const std::string first = NextReading("");
    EXPECT_TRUE(view.Enabled(ids::BenchReading));
    const Shown atFirst = Parse(first);
    EXPECT_NEAR(atFirst.dbm, model.PowerDbm(4, 0, 20), 0.2) << first;
    EXPECT_NEAR(atFirst.watts, std::pow(10.0, (atFirst.dbm - 30.0) / 10.0), 0.01 * atFirst.watts) << first;
    // PTT before any step keys the radio on a test channel of its own.
    EXPECT_NE(first.find(kChannelUnknown), std::string::npos) << first;
    EXPECT_EQ(view.Text(ids::StatusLine), text::TransmitMode);  // the status line is left as it was

    // The radio's setting moves; the pot step's reading is of the new one,
    // never of the old: the settle time is waited after the step.
    model.SetPowerCode(50);
    model.SetPot(46);
    view.Spin(ids::PotSpin, +1);
    Settle();
    const Shown atSecond = Parse(NextReading(first));
    EXPECT_NEAR(atSecond.dbm, model.PowerDbm(4, 0, 50), 0.2);
    EXPECT_NEAR(atSecond.hz, model.FrequencyErrorHz(46), 3.0);
    EXPECT_NEAR(atSecond.ppm, atSecond.hz / kCarrierHz * 1e6, 0.006);
    EXPECT_GT(std::abs(atSecond.dbm - atFirst.dbm), 0.5) << "the curve should differ between codes 20 and 50";

    // Off: the reading goes.
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_FALSE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_TRUE(Eventually([&] { return view.Text(ids::BenchReading).empty(); }));
    EXPECT_FALSE(view.Enabled(ids::BenchReading));
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

// The frequency error is worked out against the channel the radio is keyed
// on, never the field's: PTT before any step keys the radio on a test channel
// of its own, which is said; a step sets it; a field changed since, with no
// step, does not move the radio, and PTT keys it on the step's channel again.
TEST_F(LiveReadingWindow, TheFrequencyErrorIsAgainstTheChannelTheRadioIsKeyedOn)
{
    ReadRadio();
    view.Click(ids::PttToggle);
    Settle();
    const std::string unknown = NextReading("");
    EXPECT_NE(unknown.find(kChannelUnknown), std::string::npos) << unknown;
    EXPECT_EQ(unknown.find(" Hz"), std::string::npos) << unknown;
    EXPECT_NEAR(Parse(unknown).dbm, model.PowerDbm(4, 0, 20), 0.2) << unknown;
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(Eventually([&] { return view.Text(ids::BenchReading).empty(); }));

    SetTheRadiosChannel();
    // The field now says 440 MHz; the radio still has 469.875 MHz.
    dlg->Live().SetTestChannelCode(static_cast<std::uint32_t>(440e6 / 62.5));
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(radio.State().transmitting);
    const std::string keyed = NextReading("");
    const Shown shown = Parse(keyed);
    EXPECT_NEAR(shown.hz, model.FrequencyErrorHz(40), 3.0) << keyed;
    EXPECT_NEAR(shown.ppm, shown.hz / kCarrierHz * 1e6, 0.006) << keyed;
}

// A power meter that does not answer costs its time-outs on the reader's
// thread; the PTT press that switches off goes out at once meanwhile, and no
// reading comes after it.
TEST_F(LiveReadingWindow, SilentInstrumentIsSaidAndNeverHoldsTheSwitchOff)
{
    ReadRadio();
    SetTheRadiosChannel();
    meter.SetFault(simbench::Fault::Silent);
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
    std::this_thread::sleep_for(100ms);  // the reader is waiting for the meter now

    const auto pressed = std::chrono::steady_clock::now();
    view.Click(ids::PttToggle);
    Settle();
    EXPECT_FALSE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1500ms);
    std::this_thread::sleep_for(2500ms);  // past the meter's time-out
    EXPECT_EQ(view.Text(ids::BenchReading), "");

    // Keyed again with the meter still silent: its failure is shown in words,
    // and the counter's reading beside it.
    view.Click(ids::PttToggle);
    Settle();
    const std::string line = NextReading("");
    EXPECT_EQ(line.rfind("Power meter: no answer   ", 0), 0u) << line;
    double hz = NAN;
    ASSERT_EQ(std::sscanf(line.c_str(), "Power meter: no answer %lf Hz", &hz), 1) << line;
    EXPECT_NEAR(hz, model.FrequencyErrorHz(40), 3.0) << line;
}

// An instrument's fault is said in short words in place of its part; the
// counter's part still stands beside it, and the switch-off clears both.
TEST_F(LiveReadingWindow, InstrumentFaultsAreSaidInTheirPlace)
{
    struct Case {
        simbench::Fault fault;
        const char* words;
    };
    const Case cases[] = {
        {simbench::Fault::Overload, "Power meter: overload   "},
        {simbench::Fault::DisconnectMidQuery, "Power meter: link lost   "},
    };
    ReadRadio();
    SetTheRadiosChannel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        meter.SetFault(c.fault);
        view.Click(ids::PttToggle);
        Settle();
        ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
        const std::string line = NextReading("");
        EXPECT_EQ(line.rfind(c.words, 0), 0u) << line;
        EXPECT_NE(line.find(" Hz  "), std::string::npos) << line;
        view.Click(ids::PttToggle);
        Settle();
        EXPECT_FALSE(radio.State().transmitting);
        EXPECT_TRUE(Eventually([&] { return view.Text(ids::BenchReading).empty(); }));
    }
}

// The window's end does not wait for an instrument's time-outs: the
// transmitter goes off and the window goes at once, the reading left to end
// on its own.
TEST_F(LiveReadingWindow, ClosingWhileAnInstrumentIsSilentDoesNotWaitForIt)
{
    ReadRadio();
    meter.SetFault(simbench::Fault::Silent);
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(radio.State().transmitting);
    std::this_thread::sleep_for(100ms);  // the reader is waiting for the meter now

    const auto closing = std::chrono::steady_clock::now();
    CloseWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1500ms);
    EXPECT_FALSE(radio.State().transmitting);
}

// One test set for both, on a serial line: a power step's reading follows
// the power code the radio now has.
TEST_F(LiveReadingWindow, OneTestSetMeasuresBothAndFollowsEachPowerStep)
{
    SimInstrument testSet{Dialect::RadioTestSet, model, kLossDb};
    auto testSetServer = ScpiServer::ServeSerial(testSet);
    ASSERT_TRUE(testSetServer);
    BenchDescription bench;
    bench[BenchRole::TestSet] = {testSetServer->Resource(), "generic-radio-test-set", kLossDb};
    ReopenWithBench(bench);
    ReadRadio();
    // F5's test channel, 469.975 MHz, on which the simulated carrier is keyed.
    view.FocusOn(ids::BandFrequency[4]);
    constexpr double kF5Hz = 469.975e6;
    simbench::RfSetting setting = model.Setting();
    setting.carrierHz = kF5Hz;
    model.Apply(setting);

    std::string before;
    for (int code : {model.Setting().powerCode, 55}) {
        SCOPED_TRACE(code);
        model.SetPowerCode(code);
        view.Spin(Row(4, false).spin, +1);
        Settle();
        ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
        before = NextReading(before);
        const Shown shown = Parse(before);
        EXPECT_NEAR(shown.dbm, model.PowerDbm(4, 0, code), 0.2) << before;
        EXPECT_NEAR(shown.hz, model.FrequencyErrorHz(40), 3.0) << before;
        EXPECT_NEAR(shown.ppm, shown.hz / kF5Hz * 1e6, 0.006) << before;
    }
    EXPECT_EQ(testSet.TunedHz(), kF5Hz);
    view.Click(ids::PttToggle);
    Settle();
    EXPECT_FALSE(radio.State().transmitting);
}

// The dialog's Test button: the instrument's identity and one reading at
// the radio's antenna port (the path loss added back).
TEST_F(LiveReadingWindow, DialogsTestShowsTheIdentityAndOneReading)
{
    BenchDescription bench;
    bench[BenchRole::PowerMeter] = {meterServer->Resource(), "generic-power-meter", kLossDb};
    instruments::ProfileSet profiles = instruments::LoadProfiles({Scratch() / "profiles"});
    FakeBenchDialogView dialogView;
    std::unique_ptr<BenchDialog> dialog;
    std::this_thread::sleep_for(model.Settle() * 2);  // one reading, taken at once: the carrier is on by then
    ui.Invoke([&] {
        dialog = std::make_unique<BenchDialog>(ui, bench, profiles, kCarrierHz);
        dialog->OnInit(dialogView);
        dialog->OnClicked(benchids::Test[0]);
    });
    std::string line;
    EXPECT_TRUE(Eventually([&] {
        ui.Invoke([&] { line = dialogView.texts[benchids::Result[0]]; });
        return line != "Testing\u2026";
    }));
    EXPECT_EQ(line.rfind("*IDN?: " + meter.Identity() + "\nReading: ", 0), 0u) << line;
    double watts = NAN, dbm = NAN;
    ASSERT_EQ(std::sscanf(line.substr(line.find("Reading: ") + 9).c_str(), "%lf W %lf dBm", &watts, &dbm), 2) << line;
    EXPECT_NEAR(dbm, model.PowerDbm(4, 0, 20), 0.5);
    EXPECT_EQ(meter.TunedHz(), kCarrierHz);  // set up for the carrier first
    ui.Invoke([&] { dialog.reset(); });
}

// The transmitter off (the carrier gone from the bench) and a meter whose
// *IDN? carries terminal escapes: Test says "no carrier", not the floor's
// -40 dBm as a power, and shows the identity escaped.
TEST_F(LiveReadingWindow, DialogsTestSaysNoCarrierAndShowsTheIdentityEscaped)
{
    model.Apply({.band = 4, .level = 0, .powerCode = 20, .pot = 40, .keyed = false, .carrierHz = kCarrierHz});
    meter.SetIdentity("\x1b]0;owned\x07TRELVIK SIM,PM-20 POWER METER,1,1");
    BenchDescription bench;
    bench[BenchRole::PowerMeter] = {meterServer->Resource(), "generic-power-meter", kLossDb};
    bench[BenchRole::FrequencyCounter] = {counterServer->Resource(), "generic-frequency-counter", kLossDb};
    instruments::ProfileSet profiles = instruments::LoadProfiles({Scratch() / "profiles"});
    FakeBenchDialogView dialogView;
    std::unique_ptr<BenchDialog> dialog;
    ui.Invoke([&] {
        dialog = std::make_unique<BenchDialog>(ui, bench, profiles, kCarrierHz);
        dialog->OnInit(dialogView);
        dialog->OnClicked(benchids::Test[0]);
        dialog->OnClicked(benchids::Test[1]);
    });
    std::string meterLine, counterLine;
    EXPECT_TRUE(Eventually([&] {
        ui.Invoke([&] {
            meterLine = dialogView.texts[benchids::Result[0]];
            counterLine = dialogView.texts[benchids::Result[1]];
        });
        return meterLine != "Testing\u2026" && counterLine != "Testing\u2026";
    }));
    EXPECT_EQ(meterLine, "*IDN?: \\x1b]0;owned\\x07TRELVIK SIM,PM-20 POWER METER,1,1\nReading: "
                         "no carrier (nothing above the instrument's floor)");
    EXPECT_THAT(counterLine, ::testing::EndsWith("\nReading: no carrier (nothing above the instrument's floor)"));
    ui.Invoke([&] { dialog.reset(); });
}

// Keyed, but nothing reaches the bench (an open cable): the live reading
// says so for both instruments; "overload" is not used for it.
TEST_F(LiveReadingWindow, NoCarrierAtTheBenchIsSaidInTheLiveReading)
{
    ReadRadio();
    SetTheRadiosChannel();
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
    model.Apply({.band = 4, .level = 0, .powerCode = 20, .pot = 40, .keyed = false, .carrierHz = kCarrierHz});
    std::string line;
    EXPECT_TRUE(Eventually([&] {
        line = view.Text(ids::BenchReading);
        return line.find("no carrier") != std::string::npos && line.rfind("no carrier") != line.find("no carrier");
    })) << line;
    EXPECT_EQ(line.find("overload"), std::string::npos) << line;
    EXPECT_EQ(line.find("dBm"), std::string::npos) << line;
    view.Click(ids::PttToggle);
    Settle();
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tools > Log live reading to CSV: from the moment it is checked each
// reading the window shows is a row of the file, a fault said in its status
// column; choosing it again ends the log, and nothing more is written.
TEST_F(LiveReadingWindow, TheLiveReadingIsLoggedToCsvWhileTheItemIsChecked)
{
    ReadRadio();
    SetTheRadiosChannel();  // a reading before the log: not in it
    const std::filesystem::path csv = Scratch() / "warm-up.csv";
    view.AnswerFilePaths({csv.string()});
    EXPECT_FALSE(view.Checked(ids::MenuLogReading));
    view.Click(ids::MenuLogReading);
    EXPECT_TRUE(view.Checked(ids::MenuLogReading));
    ASSERT_EQ(view.FileQuestions().size(), 1u);
    EXPECT_EQ(view.FileQuestions()[0].rfind("log ", 0), 0u) << view.FileQuestions()[0];
    EXPECT_TRUE(view.FileQuestions()[0].ends_with(".csv")) << view.FileQuestions()[0];
    const std::string header = FileText(csv);
    EXPECT_EQ(header,
              "time,elapsed_s,power_dbm,power_w,power_status,frequency_hz,frequency_error_hz,frequency_status\r\n");

    view.Click(ids::PttToggle);
    Settle();
    const std::string first = NextReading("");
    model.SetPowerCode(50);
    view.Spin(ids::PotSpin, +1);
    Settle();
    const std::string second = NextReading(first);
    meter.SetFault(simbench::Fault::Overload);
    view.Spin(ids::PotSpin, +1);
    Settle();
    NextReading(second);
    const auto rows = [&] {
        const std::string text = FileText(csv);
        return std::count(text.begin(), text.end(), '\n') - 1;
    };
    EXPECT_TRUE(Eventually([&] { return rows() == 3; })) << FileText(csv);
    view.Click(ids::PttToggle);
    Settle();
    view.Click(ids::MenuLogReading);
    EXPECT_FALSE(view.Checked(ids::MenuLogReading));
    EXPECT_EQ(view.FileQuestions().size(), 1u) << "ending the log asks nothing";

    const auto parsed = ParseCsv(FileText(csv));
    ASSERT_TRUE(parsed) << FileText(csv);
    ASSERT_EQ(parsed->size(), 4u);
    const CsvRecord& atFirst = (*parsed)[1];
    const CsvRecord& atSecond = (*parsed)[2];
    const CsvRecord& overloaded = (*parsed)[3];
    EXPECT_NEAR(std::stod(atFirst[2]), Parse(first).dbm, 0.06);
    EXPECT_NEAR(std::stod(atSecond[2]), model.PowerDbm(4, 0, 50), 0.2);
    EXPECT_NEAR(std::stod(atSecond[6]), model.FrequencyErrorHz(40), 3.0);
    EXPECT_NEAR(std::stod(atSecond[5]), kCarrierHz + std::stod(atSecond[6]), 0.2);
    EXPECT_EQ(atSecond[4], "ok");
    EXPECT_EQ(atSecond[7], "ok");
    EXPECT_EQ(overloaded[2], "");
    EXPECT_EQ(overloaded[4], "overload");
    EXPECT_EQ(overloaded[7], "ok");
    EXPECT_LE(std::stod(atFirst[1]), std::stod(atSecond[1]));

    // Ended: a reading now is shown, not logged.
    meter.SetFault(simbench::Fault::None);
    const std::string before = FileText(csv);
    view.Click(ids::PttToggle);
    Settle();
    NextReading("");
    view.Click(ids::PttToggle);
    Settle();
    EXPECT_EQ(FileText(csv), before);

    // A file that cannot be made: said in a box, and the item stays clear.
    view.AnswerFilePaths({Scratch().string()});
    view.Click(ids::MenuLogReading);
    EXPECT_FALSE(view.Checked(ids::MenuLogReading));
    ASSERT_FALSE(view.MessageBoxes().empty());
    EXPECT_EQ(view.MessageBoxes().back().text.rfind(text::LogReadingCannotStart, 0), 0u)
        << view.MessageBoxes().back().text;
}

}  // namespace
}  // namespace trelvik::testing
