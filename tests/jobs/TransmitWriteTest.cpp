/*
 * Runs the PTT Toggle and Write buttons against the simulated radio, then the cases where the port
 * cannot be opened and no job starts. Most tests first call ReadRadio, which enables both buttons
 * and leaves the frame record empty, so that frames counted afterwards belong to the click under
 * test. Once the window is idle they compare the frames received, the radio's own state and the
 * window. The test at the end replaces the Linux port opener and is not built for Windows.
 */
#include "tests/jobs/WindowFixture.h"
#include "ui/DialogTemplate.h"

#ifndef _WIN32
#include "serial/linux/PlatformHooks.h"
#endif

namespace trelvik::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

class TransmitToggle : public WindowFixture {};

TEST_F(TransmitToggle, OnThenOff_ExactFramesTextsAndWriteState)
{
    ReadRadio();

    view.Click(ids::PttToggle);
    WaitIdle();
    // A single frame: no Ping or EnterTuningMode goes ahead of it.
    EXPECT_EQ(FramesHex(), std::vector<std::string>{"01 72 84 00 01 00 45 21 04"});  // TransmitOn
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttOnText);
    EXPECT_TRUE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_FALSE(view.Enabled(ids::Write));
    EXPECT_EQ(view.Text(ids::StatusLine), text::TransmitMode);
    EXPECT_TRUE(radio.State().transmitting);

    radio.ClearFrames();
    view.Click(ids::PttToggle);
    WaitIdle();
    EXPECT_EQ(FramesHex(), std::vector<std::string>{"01 72 82 64 6E 04"});  // TransmitOff
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttOffText);
    EXPECT_FALSE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_TRUE(view.Enabled(ids::Write));
    EXPECT_EQ(view.Text(ids::StatusLine), text::StandByMode);
    EXPECT_FALSE(radio.State().transmitting);
    ExpectLinkClosed();
}

TEST_F(TransmitToggle, SilentRadio_FiveTriesAndNothingChanges)
{
    ReadRadio();
    radio.SetFault(Command::TransmitOn, Fault{FaultKind::Silent});
    view.Click(ids::PttToggle);
    WaitIdle();

    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 5u);
    const int waits[] = {500, 550, 600, 650};
    // Five frames have four gaps; the wait after the fifth try leaves no frame to measure. The
    // first gap may run from 400 to 800 ms.
    for (std::size_t k = 0; k < 4; ++k) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(frames[k + 1].at - frames[k].at);
        // The radio stamps a frame when its thread reads it: late for one
        // try on a loaded machine (or under Wine), that gap looks short.
        EXPECT_GE(gap.count(), waits[k] - 100);
        EXPECT_LE(gap.count(), waits[k] + 300);
    }
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttToggle);
    EXPECT_FALSE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_TRUE(view.Enabled(ids::Write));
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
    ExpectLinkClosed();
}

TEST_F(TransmitToggle, WindowClosedWhileTransmitting_SwitchesTheTransmitterOff)
{
    ReadRadio();
    view.Click(ids::PttToggle);
    WaitIdle();
    ASSERT_TRUE(radio.State().transmitting);

    CloseWindow();
    // Checked without WaitIdle, so the radio has to be switched off by the time CloseWindow
    // returns.
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), 1u);
}

TEST_F(TransmitToggle, WindowClosedWhileSwitchingOn_StillLeavesTheRadioSilent)
{
    ReadRadio();
    // The radio switches on, but the acknowledgement comes late: the window
    // closes while the job waits for it.
    radio.SetFault(Command::TransmitOn, Fault{FaultKind::Delay, 1, 0, 0, {}, 200ms});
    view.Click(ids::PttToggle);
    // The close comes about 150 ms before the acknowledgement, and the 200 ms delay is below the
    // 500 ms time-out, so the job is still in its first try.
    std::this_thread::sleep_for(50ms);
    CloseWindow();
    EXPECT_FALSE(radio.State().transmitting);
}

class WriteJob : public WindowFixture {};

TEST_F(WriteJob, RightAfterRead_SendsBackTheBytesReadAndLeavesOnlyStart)
{
    ReadRadio();
    view.Click(ids::Write);
    WaitIdle();

    std::vector<std::uint8_t> expected{0x01, 0x72, 0x01, 0x30, 0x00, 0x00, 0x1C};
    const auto block = SampleBlock();
    expected.insert(expected.end(), block.begin(), block.end());
    // Computed before anything more is appended: it covers the frame from 0x01 through the last
    // data byte. The high byte goes first, and 0x04 follows outside the CRC.
    const std::uint16_t crc = FrameCrc(expected.data(), expected.size());
    expected.push_back(static_cast<std::uint8_t>(crc >> 8));
    expected.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    expected.push_back(0x04);
    EXPECT_EQ(FramesHex(), (std::vector<std::string>{ToHex(expected), "01 72 72 93 E1 04"}));  // WriteBlock, ExitTuningMode
    EXPECT_EQ(radio.State().block, block);
    EXPECT_EQ(radio.State().writeCount, 1);
    EXPECT_FALSE(radio.State().tuningMode);

    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttToggle);
    EXPECT_FALSE(dlg->Live().Snapshot().tuningMode);
    EXPECT_TRUE(view.Enabled(ids::Start));
    // Walks the dialog's own list of controls, so one added later is covered too. Ids of zero or
    // less are passed over.
    for (const auto& c : DialogControls()) {
        if (c.id > 0 && c.id != ids::Start && c.id != ids::StatusLine) {
            EXPECT_FALSE(view.Enabled(c.id)) << c.id;
        }
    }
    EXPECT_EQ(view.Text(ids::LowPowerField[0]), FormatPowerVolts(block[3]));  // the texts stay visible
    ExpectLinkClosed();
}

TEST_F(WriteJob, ZeroImage_FrameAsSpecifiedBytes)
{
    // Without a read the image is all zero; WRITE is enabled by hand here.
    ui.Invoke([&] { view.EnableControl(ids::Write, true); });
    view.Click(ids::Write);
    WaitIdle();
    const auto frames = FramesOnLine();
    ASSERT_FALSE(frames.empty());
    std::vector<std::uint8_t> expected{0x01, 0x72, 0x01, 0x30, 0x00, 0x00, 0x1C};
    // 7 leading bytes, 28 zeros, two CRC bytes and 0x04 make 38. The CRC is written out here, so a
    // change to FrameCrc cannot alter both sides of the comparison.
    expected.resize(expected.size() + 28, 0x00);
    expected.insert(expected.end(), {0x5F, 0x5C, 0x04});
    EXPECT_EQ(ToHex(frames[0]), ToHex(expected));
}

TEST_F(WriteJob, WhileTransmitting_RefusesAndSendsNothing)
{
    ReadRadio();
    view.Click(ids::PttToggle);
    WaitIdle();
    radio.ClearFrames();
    // WRITE is disabled by PTT ON; a live setup leaves it enabled, as here.
    ui.Invoke([&] { view.EnableControl(ids::Write, true); view.EnableControl(ids::PttToggle, false); });

    view.Click(ids::Write);
    WaitIdle();
    ExpectOnlyBox(text::PttFirst, text::Caption, MessageIcon::Information);
    // Disabled by hand above, so finding it enabled shows that the refusal itself opens the way to
    // switching off.
    EXPECT_TRUE(view.Enabled(ids::PttToggle));
    EXPECT_TRUE(radio.Frames().empty());
    EXPECT_FALSE(dlg->JobRunning());

    // Once PTT Toggle has switched the transmitter off, WRITE writes.
    view.Click(ids::PttToggle);
    WaitIdle();
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
}

TEST_F(WriteJob, SilentWriteBlock_WriteErrorAndNothingChanges)
{
    ReadRadio();
    radio.SetFault(Command::WriteBlock, Fault{FaultKind::Silent});
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 5u);
    // A failed write stops the sequence, so the radio stays in tuning mode and Write stays usable
    // for another attempt without a new read.
    EXPECT_EQ(radio.CountFrames(Command::ExitTuningMode), 0u);
    ExpectOnlyBox(text::WriteBlockFailed, text::Caption, MessageIcon::Stop);
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    EXPECT_TRUE(dlg->Live().Snapshot().tuningMode);
    EXPECT_TRUE(view.Enabled(ids::Write));
    ExpectLinkClosed();
}

TEST_F(WriteJob, SilentExitTuningMode_StillCompletes)
{
    ReadRadio();
    // ExitTuningMode follows a block that was already acknowledged, so its failure does not undo
    // the result: five tries, then Completed and no box.
    radio.SetFault(Command::ExitTuningMode, Fault{FaultKind::Silent});
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(radio.CountFrames(Command::ExitTuningMode), 5u);
    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

TEST_F(WriteJob, StepsWhileWriting_AreRefusedAndTheRadioStoresTheBlockWrittenAtLaunch)
{
    ReadRadio();
    const auto read = image.Block();
    const PowerEditorRow& f2Low = kPowerEditorRows[1];
    // The radio takes its time over the write, so the steps come while it runs.
    Fault slow{FaultKind::Delay};
    // Short enough for the first try to be answered in time; a retry would upset the count of one
    // WriteBlock below.
    slow.delay = 400ms;
    radio.SetFault(Command::WriteBlock, slow);

    view.Click(ids::Write);
    // Fatal, because steps made after the job had ended would prove nothing about refusal.
    ASSERT_TRUE(dlg->JobRunning());
    view.Spin(ids::PotSpin, +1);  // the read left the pot editors open
    // The power editors stay closed while the VCTCXO field has the focus, so the focus moves
    // before the spin.
    view.FocusOn(ids::BandFrequency[1]);
    view.Spin(f2Low.spin, -1);
    WaitIdle();
    std::this_thread::sleep_for(50ms);  // a step queued behind the write would start now
    WaitIdle();

    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
    EXPECT_EQ(radio.State().block, read);
    EXPECT_EQ(image.Block(), read);
    EXPECT_EQ(view.Text(ids::Pot), std::to_string(read[ParameterImage::kPot]));
    EXPECT_EQ(view.Text(f2Low.field), FormatPowerVolts(read[f2Low.codeByte]));
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 1u);
    EXPECT_EQ(radio.CountFrames(Command::SetPotLive) + radio.CountFrames(Command::SetPowerLive), 0u);
}

class NoDevice : public WindowFixture {
protected:
    void Connect(CQuorbelDlg::Settings& settings) override { settings.port.fixedPath = kMissingPort; }
};

TEST_F(NoDevice, EveryLauncher_ShowsTheMessageAndStartsNothing)
{
    // Without a read both buttons are disabled, so they are enabled by hand to let the clicks
    // reach their launchers.
    ui.Invoke([&] {
        for (int id : {ids::PttToggle, ids::Write}) view.EnableControl(id, true);
    });
    for (int id : {ids::Start, ids::PttToggle, ids::Write}) {
        // ExpectOnlyBox wants a single box, so the one from the previous launcher has to go first.
        view.ClearMessageBoxes();
        view.Click(id);
        // No WaitIdle before this: the refusal is complete when Click returns.
        EXPECT_FALSE(dlg->JobRunning());
        SCOPED_TRACE(id);
        // The path given does not exist, and the box says so.
#ifdef _WIN32
        const char* advice = "Check the port given with --port (the Device Manager lists the COM ports), and that "
                             "the cable is connected.";
#else
        const char* advice = "Check the path given with --port, and that the cable is connected.";
#endif
        const std::string expected =
            std::string(text::NoDevice) + "\n\n" + kMissingPort + " does not exist. " + advice;
        ExpectOnlyBox(expected.c_str(), text::Caption, MessageIcon::Information);
    }
    EXPECT_FALSE(dlg->SerialPort().IsMonitoring());
    EXPECT_TRUE(view.BusyChanges().empty()) << "no job, so never busy";
}

}  // namespace
}  // namespace trelvik::testing

// The Linux back end's opener seam; the Windows back end's refusals are
// tested under Wine (tests/serial/windows).
#ifndef _WIN32
namespace trelvik::testing {
namespace {

// A device node this user may not open.
class DeniedOpener : public PortOpener {
public:
    // Fails the way open does: -1 reports the failure and errno carries the reason, which the
    // message box then has to explain.
    int OpenDevice(const std::string&, int) override
    {
        errno = EACCES;
        return -1;
    }
};

class PortDenied : public WindowFixture {
protected:
    void Configure(CQuorbelDlg::Settings& settings) override
    {
        // The hooks hold a bare pointer to the fixture's opener, which therefore has to outlive
        // every attempt to open the port.
        settings.port.platform = std::make_shared<PlatformHooks>(PlatformHooks{.opener = &opener});
    }
    DeniedOpener opener;
};

TEST_F(PortDenied, Start_NoDeviceMessageSaysWhyAndHowToFixIt)
{
    view.Click(ids::Start);
    EXPECT_FALSE(dlg->JobRunning());
    ASSERT_EQ(view.MessageBoxes().size(), 1u);
    const std::string shown = view.MessageBoxes()[0].text;
    EXPECT_EQ(shown.rfind(std::string(text::NoDevice) + "\n\n", 0), 0u) << shown;
    // Only the group's name is looked for, which leaves the wording of the advice free. On many
    // Linux distributions dialout is the group that may open serial devices.
    EXPECT_NE(shown.find("dialout"), std::string::npos) << shown;
    EXPECT_TRUE(radio.Frames().empty());
}

}  // namespace
}  // namespace trelvik::testing
#endif
