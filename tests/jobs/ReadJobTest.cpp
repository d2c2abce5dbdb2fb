/*
 * Clicks Start in a window joined to a simulated radio and checks what the read leaves behind: the
 * frames received, the parameter image, the controls and the message boxes. Faults are set before
 * the click, because the job talks to the radio as soon as it starts. WaitIdle, or CloseWindow in
 * the last test, has to return before the checks, or they would look at a job still under way.
 */
#include "tests/jobs/WindowFixture.h"

namespace trelvik::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

class ReadJob : public WindowFixture {};

TEST_F(ReadJob, RadioAnswers_ImageFieldsAndControlsShowTheBlock)
{
    view.Click(ids::Start);
    WaitIdle();

    // The whole list is compared, so an extra retry or a changed order fails too. In the ReadBlock
    // frame 0x1C is 28, the number of bytes asked for.
    EXPECT_EQ(FramesHex(), (std::vector<std::string>{
                               "01 72 92 74 EF 04",              // Ping
                               "01 72 40 81 70 04",              // EnterTuningMode
                               "01 72 02 30 00 00 1C 4D C0 04",  // ReadBlock
                           }));
    EXPECT_EQ(image.Block(), SampleBlock());
    for (const auto& row : kPowerEditorRows) {
        EXPECT_EQ(view.Text(row.field), FormatPowerVolts(SampleBlock()[row.codeByte])) << row.field;
    }
    EXPECT_EQ(view.Text(ids::Pot), "40");
    EXPECT_EQ(view.Selected(ids::LowPowerList[0]), 3);   // 0xA3: low nibble
    EXPECT_EQ(view.Selected(ids::HighPowerList[0]), 10);  // 0xA3: high nibble
    EXPECT_EQ(view.Selected(ids::LowPowerList[4]), 0);
    EXPECT_EQ(view.Selected(ids::HighPowerList[3]), 15);
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    for (int id : {ids::PttToggle, ids::Write, ids::VctcxoFrequency, ids::Pot, ids::PotSpin}) {
        EXPECT_TRUE(view.Enabled(id)) << id;
    }
    for (int id : ids::BandFrequency) EXPECT_TRUE(view.Enabled(id)) << id;
    // The VCTCXO field has the focus, so the power editors stay closed.
    EXPECT_EQ(view.Focused(), ids::VctcxoFrequency);
    for (const auto& row : kPowerEditorRows) EXPECT_FALSE(view.Enabled(row.field)) << row.field;
    EXPECT_TRUE(dlg->Live().Snapshot().tuningMode);
    EXPECT_TRUE(dlg->Live().Snapshot().adjustIdle);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
    ExpectLinkClosed();
}

// One step of the read that the radio leaves unanswered, with the outcome expected. timeoutsMs
// needs one entry fewer than framesOfSilentCommand, because the loop over the gaps indexes it and
// the last try has no successor.
struct ReadFailure {
    const char* name;
    Command silent;
    std::size_t framesOfSilentCommand;
    const char* message;  // nullptr: no box
    const char* caption;
    MessageIcon icon;
    std::vector<int> timeoutsMs;  // the waits between the tries
};

class ReadFails : public WindowFixture, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFails, SilentStep_EndsWithItsMessageAfterItsTries)
{
    const ReadFailure& c = GetParam();
    radio.SetFault(c.silent, Fault{FaultKind::Silent});
    const auto shownBefore = view.Text(ids::LowPowerField[0]);

    view.Click(ids::Start);
    WaitIdle();

    const auto frames = radio.Frames();
    std::vector<sim::ReceivedFrame> tries;
    // Steps before the silent one are answered and leave frames of their own, for ReadBlock a Ping
    // and an EnterTuningMode, so only the silent command's frames count as tries.
    for (const auto& f : frames) {
        if (f.Code() == static_cast<std::uint8_t>(c.silent)) tries.push_back(f);
    }
    // Fatal on a mismatch, since front, back and timeoutsMs[k] below rely on this count.
    ASSERT_EQ(tries.size(), c.framesOfSilentCommand);
    // Each try waits out its own time-out before the next goes out. The
    // radio's timestamps carry its own receive jitter: a late first stamp
    // shortens the span as much as one gap, hence the same slack on both.
    int expectedSpan = 0;
    // For Ping, 1000 + 900 + 800 + 700 gives 3400 ms, so the first and last stamps must lie at
    // least 3300 ms apart.
    for (int t : c.timeoutsMs) expectedSpan += t;
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(tries.back().at - tries.front().at);
    EXPECT_GE(span.count(), expectedSpan - 100);
    for (std::size_t k = 0; k + 1 < tries.size(); ++k) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(tries[k + 1].at - tries[k].at);
        // A stamp late by the radio's thread (a loaded machine, Wine) makes
        // one gap look short; a retry that does not wait is far outside this.
        EXPECT_GE(gap.count(), c.timeoutsMs[k] - 100) << "try " << k;
        // The first Ping gap may thus run from 900 to 1300 ms.
        EXPECT_LE(gap.count(), c.timeoutsMs[k] + 300) << "try " << k;
    }

    ExpectOnlyBox(c.message, c.caption, c.icon);
    // Nothing on the window moved, and the radio is not held in tuning mode.
    EXPECT_FALSE(dlg->Live().Snapshot().tuningMode);
    EXPECT_EQ(view.Text(ids::StatusLine), text::ClickStart);
    EXPECT_FALSE(view.Enabled(ids::PttToggle));
    EXPECT_FALSE(view.Enabled(ids::Write));
    EXPECT_EQ(view.Text(ids::LowPowerField[0]), shownBefore);
    // Byte 3 is the one shown in LowPowerField[0]. It is zero until a read stores a block, so
    // another value would mean the failed read had changed the image.
    EXPECT_EQ(image.Get(3), 0);
    ExpectLinkClosed();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadFails,
    ::testing::Values(
        ReadFailure{"Ping", Command::Ping, 5, text::CheckRadio, kAppName, MessageIcon::Exclamation,
                    {1000, 900, 800, 700}},
        ReadFailure{"EnterTuningMode", Command::EnterTuningMode, 3, nullptr, "", MessageIcon::Stop, {500, 520}},
        ReadFailure{"ReadBlock", Command::ReadBlock, 5, text::ReadBlockFailed, text::Caption, MessageIcon::Stop,
                    {500, 520, 540, 560}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReadJob, AckWhileDataAwaited_NextTryGoesOutAtOnce)
{
    // Only the first ReadBlock gets 0x06 in place of data; the second try is answered normally.
    radio.SetFault(Command::ReadBlock, Fault{FaultKind::OtherReply, 1, 0, 0x06});
    view.Click(ids::Start);
    WaitIdle();

    std::vector<sim::ReceivedFrame> reads;
    for (const auto& f : radio.Frames()) {
        if (f.Code() == static_cast<std::uint8_t>(Command::ReadBlock)) reads.push_back(f);
    }
    ASSERT_EQ(reads.size(), 2u);
    // 250 ms is half the first ReadBlock time-out of 500 ms, so a job that waited it out before
    // trying again would fail here.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(reads[1].at - reads[0].at).count(), 250);
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
}

TEST_F(ReadJob, NakDisablesPttAndWrite_ASuccessfulReadEnablesThemAgain)
{
    ReadRadio();
    ASSERT_TRUE(view.Enabled(ids::PttToggle));

    // A negative acknowledgement, answered on the next try.
    radio.SetFault(Command::Ping, Fault{FaultKind::Nak, 1, 0x0102});
    // EnterTuningMode has to fail as well: a read that went through would enable both buttons
    // again and hide what the negative acknowledgement did.
    radio.SetFault(Command::EnterTuningMode, Fault{FaultKind::Silent});
    view.Click(ids::Start);
    WaitIdle();
    EXPECT_FALSE(view.Enabled(ids::PttToggle));
    EXPECT_FALSE(view.Enabled(ids::Write));
    EXPECT_FALSE(dlg->Live().Snapshot().tuningMode);

    radio.ClearFaults();
    view.Click(ids::Start);
    WaitIdle();
    EXPECT_TRUE(view.Enabled(ids::PttToggle));
    EXPECT_TRUE(view.Enabled(ids::Write));
}

TEST_F(ReadJob, StartWhileReading_StartsNothing)
{
    // 300 ms keeps the first job busy during the next two clicks yet stays under Ping's 1000 ms
    // time-out, so a second Ping could only come from a second job.
    radio.SetFault(Command::Ping, Fault{FaultKind::Delay, 1, 0, 0, {}, 300ms});
    view.Click(ids::Start);
    view.Click(ids::Start);
    view.Click(ids::PttToggle);
    WaitIdle();
    EXPECT_EQ(radio.CountFrames(Command::Ping), 1u);
    EXPECT_EQ(radio.CountFrames(Command::ReadBlock), 1u);
    EXPECT_EQ(radio.CountFrames(Command::TransmitOn), 0u);
}

TEST_F(ReadJob, WindowClosedDuringRead_EndsWithinOneTry)
{
    radio.SetFault(Command::Ping, Fault{FaultKind::Silent});
    view.Click(ids::Start);
    // Gives the job time to send its Ping, so the close falls inside the first 1000 ms wait.
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    CloseWindow();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(radio.CountFrames(Command::Ping), 1u);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace trelvik::testing
