#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

enum class LiveJob { Power, Pot };

struct LiveFailure {
    const char* name;
    LiveJob job;
    Command silent;
    const char* message;  // nullptr: no box
    const char* status;   // the status line afterwards
    int adjustIdle;
    int pttOn;
    const char* pttText;  // after a TransmitOff of the setup: "PTT OFF", the transmitter is off
    bool buttonsDisabled;  // PTT Toggle and WRITE
    std::vector<Command> sent;
};

void PrintTo(const LiveFailure& c, std::ostream* os) { *os << c.name; }

// Each case starts with the transmitter on from a first step of the same job,
// so the setup begins with TransmitOff.
const LiveFailure kLiveFailures[] = {
    {"PowerTransmitOff", LiveJob::Power, Command::TransmitOff, text::SetupSwitchOffFailed, text::WaitTransmit, 0, 1,
     text::PttToggle, true, {Command::TransmitOff}},
    {"PowerSetTestChannel", LiveJob::Power, Command::SetTestChannel, text::TestChannelFailed, text::WaitTransmit, 0, 0,
     text::PttOffText, false, {Command::TransmitOff, Command::SetTestChannel}},
    {"PowerTransmitOn", LiveJob::Power, Command::TransmitOn, nullptr, text::WaitTransmit, 0, 0, text::PttOffText, false,
     {Command::TransmitOff, Command::SetTestChannel, Command::TransmitOn}},
    {"PowerSetPowerLive", LiveJob::Power, Command::SetPowerLive, text::LiveValueFailed, text::TransmitMode, 1, 1,
     text::PttOnText, false, {Command::TransmitOff, Command::SetTestChannel, Command::TransmitOn, Command::SetPowerLive}},
    {"PotTransmitOff", LiveJob::Pot, Command::TransmitOff, text::SetupSwitchOffFailed, text::WaitTransmit, 0, 1,
     text::PttToggle, true, {Command::TransmitOff}},
    {"PotSetTestChannel", LiveJob::Pot, Command::SetTestChannel, text::TestChannelFailed, text::WaitTransmit, 0, 0, text::PttOffText,
     false, {Command::TransmitOff, Command::SetTestChannel}},
    {"PotTransmitOn", LiveJob::Pot, Command::TransmitOn, nullptr, text::WaitTransmit, 0, 0, text::PttOffText, false,
     {Command::TransmitOff, Command::SetTestChannel, Command::TransmitOn}},
    {"PotSetPotLive", LiveJob::Pot, Command::SetPotLive, text::LiveValueFailed, text::TransmitMode, 1, 1, text::PttOnText,
     false, {Command::TransmitOff, Command::SetTestChannel, Command::TransmitOn, Command::SetPotLive}},
};

class LiveFails : public EditorFixture, public ::testing::WithParamInterface<LiveFailure> {
protected:
    bool Power() const { return GetParam().job == LiveJob::Power; }
    int Spin() const { return Power() ? Row(1, false).spin : ids::PotSpin; }
    int Field() const { return Power() ? Row(1, false).field : ids::Pot; }
    std::size_t Byte() const { return Power() ? Row(1, false).codeByte : ParameterImage::kPot; }
    // The field whose focus opens the job's editors.
    int Opener() const { return Power() ? ids::BandFrequency[1] : ids::VctcxoFrequency; }
    std::uint8_t RadioValue() const { return Power() ? radio.State().livePowerCode : radio.State().livePot; }
};

TEST_P(LiveFails, SilentStep_ItsMessageAndStateAfterItsTries)
{
    const LiveFailure& c = GetParam();
    ReadRadio();
    view.FocusOn(Opener());
    view.Spin(Spin(), +1);
    Settle();
    ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
    ASSERT_TRUE(view.Enabled(ids::Write));

    radio.ClearFrames();
    radio.SetFault(c.silent, Fault{FaultKind::Silent});
    view.FocusOn(Opener());  // for power: the counters start again, so the next step sets up
    view.Spin(Spin(), +1);
    Settle();

    EXPECT_EQ(CommandsOnLine(), c.sent);
    const auto tries = [&] {
        std::vector<sim::ReceivedFrame> out;
        for (const auto& f : radio.Frames()) {
            if (f.Code() == static_cast<std::uint8_t>(c.silent)) out.push_back(f);
        }
        return out;
    }();
    ASSERT_EQ(tries.size(), 5u);
    const int waits[] = {500, 550, 600, 650};
    // The radio stamps a frame when its thread gets to read it; on a loaded
    // machine (the sanitizer builds, the suite in parallel) that can come
    // late for one try and not the next, so the gap may look up to a few
    // tens of milliseconds short. A retry that does not wait, or a wrong
    // time-out table, is still far outside this.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_GE(tries[k + 1].at - tries[k].at, std::chrono::milliseconds(waits[k] - 100)) << "try " << k;
        EXPECT_LE(tries[k + 1].at - tries[k].at, std::chrono::milliseconds(waits[k] + 150)) << "try " << k;
    }

    ExpectOnlyBox(c.message, text::Caption, MessageIcon::Stop);
    EXPECT_EQ(view.Text(ids::StatusLine), c.status);
    EXPECT_EQ(dlg->Live().Snapshot().adjustIdle ? 1 : 0, c.adjustIdle);
    EXPECT_EQ(dlg->Live().Snapshot().transmitterOn ? 1 : 0, c.pttOn);
    if (c.pttText) {
        EXPECT_EQ(view.Text(ids::PttToggle), c.pttText);
    }
    EXPECT_EQ(view.Enabled(ids::PttToggle), !c.buttonsDisabled);
    EXPECT_EQ(view.Enabled(ids::Write), !c.buttonsDisabled);
    ExpectLinkClosed();

    const std::uint8_t value = image.Get(Byte());
    const std::string shown = view.Text(Field());
    radio.ClearFaults();
    radio.ClearFrames();
    if (c.adjustIdle == 0) {
        // Until the next read a step changes nothing, not even the focus.
        view.FocusOn(Opener());
        view.Spin(Spin(), +1);
        Settle();
        EXPECT_EQ(view.Focused(), Opener());
        EXPECT_EQ(image.Get(Byte()), value);
        EXPECT_EQ(view.Text(Field()), shown);
        EXPECT_TRUE(radio.Frames().empty());
    } else {
        // The editor works again: the next step reaches the radio.
        view.Spin(Spin(), +1);
        Settle();
        EXPECT_EQ(image.Get(Byte()), static_cast<std::uint8_t>(value + 1));
        EXPECT_EQ(RadioValue(), image.Get(Byte()));
    }
}

INSTANTIATE_TEST_SUITE_P(SetupAndLiveCommands, LiveFails, ::testing::ValuesIn(kLiveFailures),
                         [](const ::testing::TestParamInfo<LiveFailure>& param) { return param.param.name; });

class AfterFailedRead : public EditorFixture {};

TEST_F(AfterFailedRead, PowerAndPotSteps_ChangeCodeAndFieldAndSendNothing)
{
    ReadRadio();
    view.FocusOn(ids::BandFrequency[1]);
    radio.SetFault(Command::Ping, Fault{FaultKind::Silent});
    view.Click(ids::Start);
    Settle();
    ASSERT_FALSE(dlg->Live().Snapshot().tuningMode);
    ASSERT_EQ(view.MessageBoxes().size(), 1u);
    EXPECT_EQ(view.MessageBoxes()[0].text, text::CheckRadio);
    radio.ClearFaults();
    radio.ClearFrames();
    const auto before = radio.State();

    const PowerEditorRow& row = Row(1, false);
    const std::uint8_t code = image.Get(row.codeByte);
    view.Spin(row.spin, +1);
    Settle();
    EXPECT_EQ(image.Get(row.codeByte), code + 1);
    EXPECT_EQ(view.Text(row.field), FormatPowerVolts(static_cast<std::uint8_t>(code + 1)));

    view.FocusOn(ids::VctcxoFrequency);
    const std::uint8_t pot = image.Get(ParameterImage::kPot);
    view.Spin(ids::PotSpin, -1);
    Settle();
    EXPECT_EQ(image.Get(ParameterImage::kPot), pot - 1);
    EXPECT_EQ(image.Get(ParameterImage::kPotCopy), pot - 1);
    EXPECT_EQ(view.Text(ids::Pot), std::to_string(pot - 1));

    EXPECT_TRUE(radio.Frames().empty());
    EXPECT_EQ(radio.State().livePowerCode, before.livePowerCode);
    EXPECT_EQ(radio.State().livePot, before.livePot);
    EXPECT_FALSE(dlg->JobRunning());
    EXPECT_EQ(view.MessageBoxes().size(), 1u);
}

}  // namespace
}  // namespace trelvik::testing
