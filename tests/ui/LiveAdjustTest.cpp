/*
 * Drives the dialog's live power and pot steps against a simulated radio and checks three things
 * after them: the frames sent, the radio's state, and what the fields and the parameter image
 * hold. A test reads a block first, then clicks a spin; the step changes the image at once and a
 * background job carries the value to the radio. Settle comes before the final checks, as the job
 * runs beside the test. The later tests delay the radio's answers so that steps arrive in mid-job,
 * and check that jobs run one after another and that the last value wins.
 */
#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// Adds slow answers and a timing check to the editor fixture. Both work on the radio's side: the
// delay holds back the answer, and the check compares the times the radio stamped on the frames it
// received.
class LiveAdjust : public EditorFixture {
protected:
    // Every SetPowerLive (or SetPotLive) is answered only after `delay`, so
    // steps can come while its job runs.
    void SlowAcknowledge(Command command, std::chrono::milliseconds delay)
    {
        Fault slow{FaultKind::Delay};
        slow.delay = delay;
        radio.SetFault(command, slow);
    }

    // Frame after a frame of `command` must come no sooner than the radio's
    // delayed answer to it: a job starts only when the one before has ended.
    void ExpectNoFrameBeforeTheAnswerTo(Command command, std::chrono::milliseconds delay)
    {
        // Only neighbouring frames are compared, so the last one is never checked, and with fewer
        // than two frames the check passes without having tested anything. Callers therefore also
        // check how many frames or which commands came.
        const auto frames = radio.Frames();
        for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
            if (frames[k].Code() != static_cast<std::uint8_t>(command)) continue;
            // The 5 ms are slack for jitter in the stamps: with a 400 ms delay the next frame may
            // come 395 ms after the delayed one, but not sooner.
            EXPECT_GE(frames[k + 1].at - frames[k].at, delay - 5ms) << "frame " << k + 1 << ": " << ToHex(frames[k + 1].bytes);
        }
    }

    // Row counts bands from 0, so 1 is F2; the flag picks the high-power row.
    const PowerEditorRow& f2Low = Row(1, false);
    const PowerEditorRow& f2High = Row(1, true);
};

// The setup (channel, then transmitter on) belongs to one band and one power level. The test steps
// low, low, high, low and expects a setup on the first, third and fourth step, but not on the
// second.
TEST_F(LiveAdjust, StepsOnOneBand_SetUpForTheFirstOfEachLevelOnlyThenPowerAlone)
{
    auto block = SampleBlock();
    block[f2Low.codeByte] = 40;
    block[f2High.codeByte] = 62;
    // One byte carries both selectors, the high one in the upper four bits. Different values show
    // that each level sends its own.
    block[f2Low.selectorByte] = 0x50;  // low selector 0, high selector 5
    radio.SetBlock(block);
    ReadRadio();
    view.Type(ids::BandFrequency[1], "403");  // F2's lower limit, so the channel is 403 MHz

    // First step after the band's focus, transmitter off.
    auto mark = StatusMark();
    // The code goes from 40 to 41, which is 0x29 in the SetPowerLive frame. The channel codes
    // count 62.5 Hz units: 0x626380 is 6448000, and times 62.5 Hz that gives 403 MHz.
    view.Spin(f2Low.spin, +1);
    Settle();
    EXPECT_EQ(FramesHex(), (std::vector<std::string>{
                               "01 72 42 00 09 00 62 63 80 62 63 80 00 00 41 77 04",  // SetTestChannel 403 MHz, low
                               "01 72 84 00 01 00 45 21 04",                          // TransmitOn
                               "01 72 44 00 03 00 29 00 E5 6C 04",                    // SetPowerLive low, 41, selector 0
                           }));
    EXPECT_EQ(StatusSince(mark), (std::vector<std::string>{text::WaitTransmit, text::TransmitMode,
                                                           "Power adjustment of F2"}));
    EXPECT_EQ(view.Text(f2Low.field), "2.50");
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttOnText);
    EXPECT_TRUE(dlg->Live().Snapshot().transmitterOn);
    // adjustIdle must be true again after the job; while it is false after a failed setup, further
    // steps change nothing.
    EXPECT_TRUE(dlg->Live().Snapshot().adjustIdle);
    EXPECT_TRUE(view.Enabled(ids::Write));  // a live setup leaves WRITE as it was
    ExpectLinkClosed();

    // Second step on the same spin.
    radio.ClearFrames();
    mark = StatusMark();
    view.Spin(f2Low.spin, +1);
    Settle();
    EXPECT_EQ(FramesHex(), std::vector<std::string>{"01 72 44 00 03 00 2A 00 CF 04 04"});  // SetPowerLive low, 42
    // WaitTransmit is missing here because it belongs to the setup, which this step skips.
    EXPECT_EQ(StatusSince(mark), (std::vector<std::string>{text::TransmitMode, "Power adjustment of F2"}));

    // To the high row: the setup runs again, at high power.
    radio.ClearFrames();
    // The transmitter is still on from the low row, so this setup has to begin with TransmitOff.
    // The code goes from 62 to 63, 0x3F, and the level byte before it becomes 01.
    view.Spin(f2High.spin, +1);
    Settle();
    EXPECT_EQ(FramesHex(), (std::vector<std::string>{
                               "01 72 82 64 6E 04",                                   // TransmitOff
                               "01 72 42 00 09 00 62 63 80 62 63 80 01 00 58 AF 04",  // SetTestChannel 403 MHz, high
                               "01 72 84 00 01 00 45 21 04",                          // TransmitOn
                               "01 72 44 00 03 01 3F 05 29 5C 04",                    // SetPowerLive high, 63, selector 5
                           }));

    // And back to the low row.
    radio.ClearFrames();
    // Low was set up before, but only the latest setup counts, so the whole sequence runs again.
    // The code goes from 42 back to 41.
    view.Spin(f2Low.spin, -1);
    Settle();
    EXPECT_EQ(FramesHex(), (std::vector<std::string>{
                               "01 72 82 64 6E 04",                                   // TransmitOff
                               "01 72 42 00 09 00 62 63 80 62 63 80 00 00 41 77 04",  // SetTestChannel 403 MHz, low
                               "01 72 84 00 01 00 45 21 04",                          // TransmitOn
                               "01 72 44 00 03 00 29 00 E5 6C 04",                    // SetPowerLive low, 41, selector 0
                           }));
    EXPECT_TRUE(radio.State().transmitting);
    EXPECT_EQ(image.Get(f2Low.codeByte), 41);
    EXPECT_EQ(image.Get(f2High.codeByte), 63);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

// A pot step needs its own test channel, so with the transmitter already on it must switch off,
// set the channel and switch on again before the pot value goes out.
TEST_F(LiveAdjust, PotStepWithTransmitterOn_OffChannelOnThenPot)
{
    auto block = SampleBlock();
    // The pot is held in two bytes of the block. Both start at 19 here, and a step must move both
    // to 20.
    block[ParameterImage::kPot] = 19;
    block[ParameterImage::kPotCopy] = 19;
    radio.SetBlock(block);
    ReadRadio();
    view.Click(ids::PttToggle);
    Settle();
    ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
    radio.ClearFrames();

    const auto mark = StatusMark();
    view.Spin(ids::PotSpin, +1);
    Settle();

    EXPECT_EQ(FramesHex(), (std::vector<std::string>{
                               "01 72 82 64 6E 04",                                   // TransmitOff
                               "01 72 42 00 09 00 72 B7 30 72 B7 30 00 00 F7 4F 04",  // SetTestChannel 469.875 MHz, low
                               "01 72 84 00 01 00 45 21 04",                          // TransmitOn
                               "01 72 65 00 02 00 14 A9 AD 04",                       // SetPotLive 20
                           }));
    EXPECT_EQ(StatusSince(mark), (std::vector<std::string>{text::WaitTransmit, text::TransmitMode,
                                                           text::FrequencyOffsetAdjustment}));
    EXPECT_EQ(view.Text(ids::Pot), "20");
    EXPECT_EQ(image.Get(ParameterImage::kPot), 20);
    EXPECT_EQ(image.Get(ParameterImage::kPotCopy), 20);
    EXPECT_EQ(radio.State().livePot, 20);
    EXPECT_EQ(view.Text(ids::PttToggle), text::PttOnText);
    EXPECT_TRUE(dlg->Live().Snapshot().adjustIdle);
    ExpectLinkClosed();
}

// The pot wraps between 63 and 0, but a value read from above 63 is not pulled into that range:
// 200 goes to 201 or 199. At 255 a step up gives 0, as the value is one byte.
TEST_F(LiveAdjust, PotStepFromValuesAsRead_WrapsAndTheRadioGetsTheStep)
{
    struct Case {
        std::uint8_t read;
        int delta;
        std::uint8_t after;
        const char* setPotLive;  // nullptr: not checked byte for byte
    };
    // A radio may deliver any byte; the step goes on from where it is.
    const Case cases[] = {
        {63, +1, 0, "01 72 65 00 02 00 00 FF 08 04"},  // SetPotLive 0
        {0, -1, 63, nullptr},
        {200, +1, 201, "01 72 65 00 02 00 C9 A4 C5 04"},  // SetPotLive 201
        {200, -1, 199, nullptr},
        {255, +1, 0, nullptr},
        {30, +5, 31, nullptr},  // only the sign of the proposed change counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pot " + std::to_string(c.read) + " delta " + std::to_string(c.delta));
        auto block = SampleBlock();
        block[ParameterImage::kPot] = c.read;
        block[ParameterImage::kPotCopy] = c.read;
        radio.SetBlock(block);
        ReadRadio();

        view.Spin(ids::PotSpin, c.delta);
        Settle();

        EXPECT_EQ(view.Text(ids::Pot), std::to_string(c.after));
        EXPECT_EQ(image.Get(ParameterImage::kPot), c.after);
        EXPECT_EQ(image.Get(ParameterImage::kPotCopy), c.after);
        // Neighbouring cases expect different values, so a pot left over from the case before
        // cannot pass for this step's.
        EXPECT_EQ(radio.State().livePot, c.after);
        const auto frames = FramesHex();
        ASSERT_FALSE(frames.empty());
        // The pot frame ends its job, so the newest frame is the one to compare, whatever setup
        // came before it.
        if (c.setPotLive) {
            EXPECT_EQ(frames.back(), c.setPotLive);
        }
    }
}

// The typed frequency has to be checked before the job builds its channel frame. An accepted text
// is sent as typed; a refused one brings a box, and the reset text is sent instead. That is
// 469.875 MHz, not the 465.5 MHz accepted in the case before.
TEST_F(LiveAdjust, VctcxoFrequencyTypedThenPotStep_ChannelValidatedBeforeTheJobSendsIt)
{
    struct Case {
        const char* typed;
        const char* message;  // nullptr: no box
        const char* setTestChannel;
    };
    const Case cases[] = {
        {"465.5", nullptr, "01 72 42 00 09 00 71 A5 C0 71 A5 C0 00 00 54 61 04"},  // 465.5 MHz, low
        {"480", "Please enter a number between 403 and 470 MHz",
         "01 72 42 00 09 00 72 B7 30 72 B7 30 00 00 F7 4F 04"},  // the reset text 469.875 MHz, low
    };
    ReadRadio();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The radio is read only once for all cases, so frames and boxes of the case before must
        // be cleared, or the counts below would include them.
        radio.ClearFrames();
        view.ClearMessageBoxes();
        view.Type(ids::VctcxoFrequency, c.typed);
        view.Spin(ids::PotSpin, +1);
        Settle();

        std::vector<std::string> channelFrames;
        for (const auto& f : radio.Frames()) {
            if (f.Code() == static_cast<std::uint8_t>(Command::SetTestChannel)) channelFrames.push_back(ToHex(f.bytes));
        }
        // Comparing the whole list also proves that exactly one channel was sent: neither the
        // refused 480 nor a second try went out before it.
        EXPECT_EQ(channelFrames, std::vector<std::string>{c.setTestChannel});
        const auto boxes = view.MessageBoxes();
        EXPECT_EQ(boxes.size(), c.message ? 1u : 0u);
        if (c.message && !boxes.empty()) {
            EXPECT_EQ(boxes[0].text, c.message);
        }
        EXPECT_EQ(radio.State().livePot, image.Get(ParameterImage::kPot));
    }
}

// The click on the spin takes the focus from the field, and the step must use the text the field
// holds after that. For 430 MHz the raw text would give the code 68 FB 00; the expected 68 F9 70
// is 429.975 MHz, the text put in its place.
TEST_F(LiveAdjust, FrequencyTypedThenUpDownClick_FieldShowsWhatItsKillFocusDecidedAndTheRadioUsesIt)
{
    struct Case {
        int field;
        const char* typed;
        int spin;
        const char* shown;
        const char* channel;  // both codes of the SetTestChannel the step sends
    };
    const Case cases[] = {
        {ids::BandFrequency[1], "430", Row(1, false).spin, "429.975000", "68 F9 70 68 F9 70"},     // rejected
        {ids::BandFrequency[2], "431MHz", Row(2, true).spin, "431.000000", "69 39 80 69 39 80"},   // accepted
        {ids::BandFrequency[0], "404", Row(0, false).spin, "403.000000", "62 63 80 62 63 80"},     // fixed
        {ids::BandFrequency[4], "470.0101", Row(4, false).spin, "469.975000", "72 BD 70 72 BD 70"},
        {ids::VctcxoFrequency, "480", ids::PotSpin, "469.875000", "72 B7 30 72 B7 30"},
    };
    ReadRadio();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        radio.ClearFrames();
        view.Type(c.field, c.typed);
        view.Spin(c.spin, +1);
        Settle();

        EXPECT_EQ(view.Text(c.field), c.shown);
        std::vector<std::string> channels;
        for (const auto& f : radio.Frames()) {
            if (f.Code() != static_cast<std::uint8_t>(Command::SetTestChannel)) continue;
            // Bytes 6 to 11 are the two three-byte frequency codes. The power level follows at
            // byte 12 and is left out, since the cases mix low, high and pot steps.
            channels.push_back(ToHex({f.bytes.begin() + 6, f.bytes.begin() + 12}));
        }
        EXPECT_EQ(channels, std::vector<std::string>{c.channel});
    }
}

// Steps taken during a job are not queued one by one: they share a single follow-up job, which
// sends the code as it stands when that job starts. Five steps therefore give two frames, the
// second with start + 5.
TEST_F(LiveAdjust, StepsWhileAPowerJobRuns_OneMoreJobAfterItWithTheLatestCode)
{
    ReadRadio();
    view.FocusOn(ids::BandFrequency[1]);
    // This first step does the setup before the answers are slowed, so the jobs measured below
    // consist of SetPowerLive alone.
    view.Spin(f2Low.spin, +1);
    Settle();
    const std::uint8_t start = image.Get(f2Low.codeByte);
    radio.ClearFrames();

    SlowAcknowledge(Command::SetPowerLive, 400ms);
    // Remembers how many busy changes there were, so that those of the setup step are left out of
    // the comparison below.
    const std::size_t busyMark = view.BusyChanges().size();
    for (int i = 0; i < 5; ++i) view.Spin(f2Low.spin, +1);
    EXPECT_TRUE(view.Busy());
    EXPECT_TRUE(Eventually([&] { return radio.CountFrames(Command::SetPowerLive) >= 2; }));
    Settle();
    // Busy from the first step until the step that waited has run, without
    // a break between the two jobs.
    const auto busy = view.BusyChanges();
    EXPECT_EQ(std::vector<bool>(busy.begin() + static_cast<std::ptrdiff_t>(busyMark), busy.end()),
              (std::vector<bool>{true, false}));

    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 2u) << ::testing::PrintToString(FramesHex());
    const auto expected = static_cast<std::uint8_t>(start + 5);
    EXPECT_EQ(frames[0].Code(), static_cast<std::uint8_t>(Command::SetPowerLive));
    EXPECT_EQ(frames[1].Code(), static_cast<std::uint8_t>(Command::SetPowerLive));
    // Byte 6 is the power code. The first frame is only required to be above start, while the
    // second must match exactly.
    EXPECT_GT(frames[0].bytes[6], start);
    EXPECT_EQ(frames[1].bytes[6], expected);  // the latest code, not one in between
    ExpectNoFrameBeforeTheAnswerTo(Command::SetPowerLive, 400ms);
    EXPECT_EQ(image.Get(f2Low.codeByte), expected);  // no step lost
    EXPECT_EQ(radio.State().livePowerCode, expected);
    EXPECT_EQ(view.Text(f2Low.field), FormatPowerVolts(expected));
}

// A waiting step must keep the band it was made for. Focus moves to F3 before that step runs, yet
// F2's code must be sent and F2 named in the status line.
TEST_F(LiveAdjust, StepQueuedThenAnotherBandChosen_StatusNamesTheBandWhoseCodeWasSent)
{
    ReadRadio();
    view.FocusOn(ids::BandFrequency[1]);
    view.Spin(f2Low.spin, +1);
    Settle();
    SlowAcknowledge(Command::SetPowerLive, 400ms);

    view.Spin(f2Low.spin, +1);  // runs
    view.Spin(f2Low.spin, +1);  // waits behind it
    view.FocusOn(ids::BandFrequency[2]);  // F3's editors open, F2's close
    // Makes sure the band changed while the job was still running; otherwise nothing would have
    // been waiting and the test would prove nothing.
    ASSERT_TRUE(dlg->JobRunning());
    // Three frames: one from the setup step, one from the running step and one from the step that
    // waited. The frames were not cleared in between.
    EXPECT_TRUE(Eventually([&] { return radio.CountFrames(Command::SetPowerLive) >= 3; }));
    Settle();

    EXPECT_EQ(radio.State().livePowerCode, image.Get(f2Low.codeByte));
    EXPECT_EQ(view.Text(ids::StatusLine), "Power adjustment of F2");
}

// Unlike the test before, the answers are slow from the very first step, so clicks also arrive
// during the job that does the setup. They must neither get lost nor cause a second setup.
TEST_F(LiveAdjust, HeldPowerSpinFromTheFirstStep_RadioEndsAtTheCodeShown)
{
    ReadRadio();
    view.FocusOn(ids::BandFrequency[1]);
    SlowAcknowledge(Command::SetPowerLive, 150ms);
    const std::uint8_t before = image.Get(f2Low.codeByte);

    // Twelve clicks 40 ms apart take about 480 ms, longer than several answers of 150 ms, so
    // clicks fall both within jobs and between them.
    for (int i = 0; i < 12; ++i) {
        view.Spin(f2Low.spin, +1);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_TRUE(Eventually([&] { return radio.State().livePowerCode == image.Get(f2Low.codeByte); }));
    Settle();

    const std::uint8_t shown = image.Get(f2Low.codeByte);
    EXPECT_GT(shown, before + 1);  // steps were taken after the first job, not only the first
    EXPECT_EQ(view.Text(f2Low.field), FormatPowerVolts(shown));
    EXPECT_EQ(radio.State().livePowerCode, shown);
    const auto frames = radio.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().bytes[6], shown);  // SetPowerLive's code byte
    // One setup, then power steps alone, each answered before the next.
    const auto commands = CommandsOnLine();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], Command::SetTestChannel);
    EXPECT_EQ(commands[1], Command::TransmitOn);
    // CommandsOnLine gives a run of the same command once, so the many power frames count as one
    // entry and the total stays at three. Any other command among them would raise it.
    EXPECT_EQ(commands.size(), 3u) << "only SetPowerLive after the setup";
    EXPECT_EQ(radio.CountFrames(Command::SetTestChannel), 1u);
    ExpectNoFrameBeforeTheAnswerTo(Command::SetPowerLive, 150ms);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

// Pot jobs differ from power jobs in that each one repeats the full setup. The recorded commands
// must therefore split into whole jobs with nothing left over.
TEST_F(LiveAdjust, HeldPotSpin_RadioEndsAtThePotShown)
{
    ReadRadio();
    SlowAcknowledge(Command::SetPotLive, 150ms);
    for (int i = 0; i < 12; ++i) {
        view.Spin(ids::PotSpin, +1);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_TRUE(Eventually([&] { return radio.State().livePot == image.Get(ParameterImage::kPot); }));
    Settle();

    const std::uint8_t shown = image.Get(ParameterImage::kPot);
    EXPECT_EQ(view.Text(ids::Pot), std::to_string(shown));
    EXPECT_EQ(image.Get(ParameterImage::kPotCopy), shown);
    EXPECT_EQ(radio.State().livePot, shown);
    // Every pot job sets up in full; no job's frames fall inside another's.
    const auto commands = CommandsOnLine();
    std::size_t k = 0;
    int jobs = 0;
    while (k < commands.size()) {
        // TransmitOff is optional here: the first job finds the transmitter off and has none to
        // send, while later jobs find it on.
        if (commands[k] == Command::TransmitOff) ++k;
        const std::vector<Command> job{Command::SetTestChannel, Command::TransmitOn, Command::SetPotLive};
        // Has to stop the test when a job is cut short, as the iterators below would otherwise run
        // past the end of the list.
        ASSERT_LE(k + job.size(), commands.size()) << "job " << jobs;
        EXPECT_EQ(std::vector<Command>(commands.begin() + static_cast<std::ptrdiff_t>(k),
                                       commands.begin() + static_cast<std::ptrdiff_t>(k + job.size())),
                  job)
            << "job " << jobs;
        k += job.size();
        ++jobs;
    }
    // CountFrames counts repeats that CommandsOnLine merges, so a pot value sent twice within one
    // job would make the two numbers differ.
    EXPECT_EQ(static_cast<std::size_t>(jobs), radio.CountFrames(Command::SetPotLive));
    EXPECT_EQ(radio.Frames().back().bytes[6], shown);  // SetPotLive's pot byte
}

// Power and pot steps share one line to the radio. A pot step made during a power job must wait
// for its answer and then do its own setup, starting with TransmitOff since the transmitter is on.
TEST_F(LiveAdjust, PotStepWhileAPowerStepRuns_RunsAfterItNotBeside)
{
    ReadRadio();
    view.FocusOn(ids::BandFrequency[1]);
    view.Spin(f2Low.spin, +1);
    Settle();
    radio.ClearFrames();
    SlowAcknowledge(Command::SetPowerLive, 400ms);

    view.Spin(f2Low.spin, +1);
    view.FocusOn(ids::VctcxoFrequency);
    view.Spin(ids::PotSpin, +1);
    ASSERT_TRUE(dlg->JobRunning());
    EXPECT_TRUE(Eventually([&] { return radio.CountFrames(Command::SetPotLive) >= 1; }));
    Settle();

    const auto pot = image.Get(ParameterImage::kPot);
    EXPECT_EQ(CommandsOnLine(), (std::vector<Command>{Command::SetPowerLive, Command::TransmitOff,
                                                      Command::SetTestChannel, Command::TransmitOn,
                                                      Command::SetPotLive}));
    ExpectNoFrameBeforeTheAnswerTo(Command::SetPowerLive, 400ms);
    EXPECT_EQ(radio.State().livePot, pot);
    // The pot job's setup must leave the power code sent just before it in place.
    EXPECT_EQ(radio.State().livePowerCode, image.Get(f2Low.codeByte));
    EXPECT_EQ(view.Text(ids::StatusLine), text::FrequencyOffsetAdjustment);
}

// Walks through a whole session: read, three live edits, transmitter off, write. Live steps alone
// do not write the block, so the radio's stored block is compared only after WRITE.
TEST_F(LiveAdjust, ReadStepTwoBandsAndPotThenWrite_RadioHoldsTheEditedBlock)
{
    ReadRadio();
    const auto read = image.Block();
    // The byte numbers below hold for the sample block, so the test stops if the read delivered
    // anything else.
    ASSERT_EQ(read, SampleBlock());

    view.FocusOn(ids::BandFrequency[1]);
    view.Spin(Row(1, false).spin, +1);  // F2 low: byte 4
    Settle();
    EXPECT_EQ(radio.State().livePowerCode, read[4] + 1);

    view.FocusOn(ids::BandFrequency[3]);
    view.Spin(Row(3, true).spin, -1);  // F4 high: byte 13
    Settle();
    EXPECT_EQ(radio.State().livePowerCode, read[13] - 1);
    // Level 1 is high power, the same value as the level byte in the high row's frames.
    EXPECT_EQ(radio.State().livePowerLevel, 1);
    EXPECT_EQ(radio.State().liveSelector, HighSelector(read[20]));

    view.FocusOn(ids::VctcxoFrequency);
    view.Spin(ids::PotSpin, +1);  // bytes 24 and 26
    Settle();
    EXPECT_EQ(radio.State().livePot, read[24] + 1);

    view.Click(ids::PttToggle);  // WRITE refuses while the transmitter is on
    Settle();
    EXPECT_FALSE(radio.State().transmitting);
    view.Click(ids::Write);
    Settle();

    // Starts from the block as read and changes only the four edited bytes, so comparing whole
    // blocks also catches a step that touched any other byte.
    auto edited = read;
    edited[4] = static_cast<std::uint8_t>(read[4] + 1);
    edited[13] = static_cast<std::uint8_t>(read[13] - 1);
    edited[24] = static_cast<std::uint8_t>(read[24] + 1);
    edited[26] = static_cast<std::uint8_t>(read[26] + 1);
    EXPECT_EQ(image.Block(), edited);
    EXPECT_EQ(radio.State().block, edited);
    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace trelvik::testing
