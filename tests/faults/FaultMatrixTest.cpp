// Every job against every fault the radio or the link can show: each cell
// runs one job through the real serial code against the simulated radio with
// one fault on the job's key command (or on the link), and checks what the
// window shows, how long the job took, that the link is closed afterwards,
// that the radio holds nothing but what the window sent, and that the window's
// idea of the transmitter matches the radio's, except where the protocol
// itself cannot know.

#include <cerrno>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/EditorFixture.h"

// A port another program holds and a port this user may not open are the
// Linux back end's faults here (its opener seam and the pseudo-terminal);
// the Windows port's are tested under Wine in tests/serial/windows.
#ifndef _WIN32
#include <fcntl.h>

#include "serial/linux/PlatformHooks.h"
#define TRELVIK_PORT_FAULTS 1
#endif

namespace trelvik::testing {
namespace {

using sim::Fault;
using sim::FaultKind;
using Clock = std::chrono::steady_clock;

enum class Job { Read, PttOn, PttOff, Write, PowerWithSetup, PowerWithoutSetup, PotStep };

// What the window shows once a job has ended.
struct WindowState {
    std::string status;
    std::string pttText;
    bool pttEnabled;
    bool writeEnabled;
    int pttOn;
    int tuningModeActive;
    int adjustIdle;

    bool operator==(const WindowState&) const = default;
};

void PrintTo(const WindowState& s, std::ostream* os)
{
    *os << "{status \"" << s.status << "\", PTT \"" << s.pttText << "\" " << (s.pttEnabled ? "enabled" : "disabled")
        << ", WRITE " << (s.writeEnabled ? "enabled" : "disabled") << ", pttOn " << s.pttOn << ", tuningModeActive "
        << s.tuningModeActive << ", adjustIdle " << s.adjustIdle << "}";
}

// What a job leaves when its key command goes unanswered, and when it is
// answered. Either way its box, if any, has the caption "Trelvik" and the
// stop icon.
struct JobRow {
    Job job;
    const char* name;
    Command key;
    // Every command the job sends here; the job ends within their time-outs.
    std::vector<Command> commands;
    const char* failureBox;  // nullptr: the failure shows nothing
    WindowState failure;
    WindowState success;
};

const char* const kClickStart = text::ClickStart;
const char* const kTuning = text::TuningMode;
const char* const kF2 = "Power adjustment of F2";

// clang-format off
const JobRow kJobs[] = {
    // The first read after the window opened.
    {Job::Read, "Read", Command::ReadBlock, {Command::Ping, Command::EnterTuningMode, Command::ReadBlock},
     text::ReadBlockFailed,
     {kClickStart, text::PttToggle, false, false, 0, 0, 0},
     {kTuning, text::PttToggle, true, true, 0, 1, 1}},
    // PTT Toggle after a read: the transmitter goes on.
    {Job::PttOn, "PttToggle", Command::TransmitOn, {Command::TransmitOn},
     nullptr,
     {kTuning, text::PttToggle, true, true, 0, 1, 1},
     {text::TransmitMode, text::PttOnText, true, false, 1, 1, 1}},
    // PTT Toggle while transmitting: the transmitter goes off.
    {Job::PttOff, "PttToggleOff", Command::TransmitOff, {Command::TransmitOff},
     nullptr,
     {text::TransmitMode, text::PttOnText, true, false, 1, 1, 1},
     {text::StandByMode, text::PttOffText, true, true, 0, 1, 1}},
    // WRITE after a read and an edit of the pot.
    {Job::Write, "Write", Command::WriteBlock, {Command::WriteBlock, Command::ExitTuningMode},
     text::WriteBlockFailed,
     {kTuning, text::PttToggle, true, true, 0, 1, 1},
     {text::Completed, text::PttToggle, false, false, 0, 0, 1}},
    // The first F2 low-power step, transmitter off: channel, on, power.
    {Job::PowerWithSetup, "PowerWithSetup", Command::SetTestChannel,
     {Command::SetTestChannel, Command::TransmitOn, Command::SetPowerLive},
     text::TestChannelFailed,
     {text::WaitTransmit, text::PttToggle, true, true, 0, 1, 0},
     {kF2, text::PttOnText, true, true, 1, 1, 1}},
    // The second step on the same spin: the power alone.
    {Job::PowerWithoutSetup, "PowerWithoutSetup", Command::SetPowerLive, {Command::SetPowerLive},
     text::LiveValueFailed,
     {text::TransmitMode, text::PttOnText, true, true, 1, 1, 1},
     {kF2, text::PttOnText, true, true, 1, 1, 1}},
    // A pot step after a read, transmitter off: channel, on, pot.
    {Job::PotStep, "PotStep", Command::SetPotLive,
     {Command::SetTestChannel, Command::TransmitOn, Command::SetPotLive},
     text::LiveValueFailed,
     {text::TransmitMode, text::PttOnText, true, true, 1, 1, 1},
     {text::FrequencyOffsetAdjustment, text::PttOnText, true, true, 1, 1, 1}},
};
// clang-format on

enum class FaultClass {
    AnswerLost,    // the key command fails after its tries: the job's failure row
    Recovers,      // the answer gets through: the job's success row
    FirstTryLost,  // the first try's answer is lost, the second gets through: the success row
    NoLink,        // the port cannot be opened: "No device detected...", nothing changes
};

enum class Link { Usable, Unplugged, Busy, Denied };

struct FaultRow {
    const char* name;
    FaultClass cls;
    FaultKind kind;  // on the key command; None for the link faults
    Link link;
    // For NoLink: a word the reason paragraph under "No device detected..."
    // must hold; nullptr: the box says that sentence alone.
    const char* reasonHint = nullptr;
    // For OtherReply: the reply code; 0: one the job does not await.
    std::uint8_t otherCode = 0;
};

const FaultRow kFaults[] = {
    {"Silent", FaultClass::AnswerLost, FaultKind::Silent, Link::Usable},
    {"Nak", FaultClass::AnswerLost, FaultKind::Nak, Link::Usable},
    {"OtherReply", FaultClass::AnswerLost, FaultKind::OtherReply, Link::Usable},
    {"CorruptChecksum", FaultClass::AnswerLost, FaultKind::CorruptChecksum, Link::Usable},
    {"Truncated", FaultClass::AnswerLost, FaultKind::Truncated, Link::Usable},
    {"GarbageBefore", FaultClass::Recovers, FaultKind::GarbageBefore, Link::Usable},
    {"SlowPaced", FaultClass::Recovers, FaultKind::Delay, Link::Usable},
    {"HangUp", FaultClass::AnswerLost, FaultKind::HangUp, Link::Usable},
    {"UnpluggedBeforeLaunch", FaultClass::NoLink, FaultKind::None, Link::Unplugged, "does not exist"},
#ifdef TRELVIK_PORT_FAULTS
    {"PortBusy", FaultClass::NoLink, FaultKind::None, Link::Busy, "held by another program"},
    {"PermissionDenied", FaultClass::NoLink, FaultKind::None, Link::Denied, "dialout"},
#endif
    // A stale or foreign block (the radio's own, inverted) answers the first
    // try; it must not reach the image, nor the radio through a retry.
    {"DataReplyFirst", FaultClass::FirstTryLost, FaultKind::OtherReply, Link::Usable, nullptr, ReplyData},
};

// The slow radio answers this long before the first try's time-out runs out,
// with every reply byte paced at line rate.
constexpr std::chrono::milliseconds kSlowMargin{150};

std::chrono::milliseconds SlowReplyDelay(Command command)
{
    return std::chrono::milliseconds(CommandInfo(command).firstTimeoutMs) - kSlowMargin;
}

struct Cell {
    const JobRow* job;
    const FaultRow* fault;
    bool carryOut = false;
    // Carry-out cells only: the radio acted on the command whose answer was
    // lost, so what it does differs from what the window shows.
    std::optional<bool> radioTransmits = std::nullopt;  // the radio's transmitter, where it differs from pttOn
    const char* mismatch = nullptr;      // what the protocol cannot know, in words

    std::string Name() const
    {
        return std::string(job->name) + "_" + fault->name + (carryOut ? "CarriedOut" : "");
    }
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.Name(); }

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

const JobRow& JobOf(Job job)
{
    for (const auto& row : kJobs) {
        if (row.job == job) return row;
    }
    return kJobs[0];
}

const FaultRow& FaultOf(FaultKind kind)
{
    for (const auto& row : kFaults) {
        if (row.kind == kind) return row;
    }
    return kFaults[0];
}

std::vector<Cell> AllCells()
{
    std::vector<Cell> cells;
    for (const auto& job : kJobs) {
        if (job.job == Job::PttOff) continue;  // only among the carry-out cells
        for (const auto& fault : kFaults) {
            // While a ReadBlock waits, a data reply is the answer, not a fault.
            if (job.job == Job::Read && fault.otherCode == ReplyData) continue;
            cells.push_back({&job, &fault});
        }
    }
    // The command was carried out, its answer lost: the window keeps its
    // failure row while the radio has acted.
    cells.push_back({&JobOf(Job::PttOn), &FaultOf(FaultKind::Silent), true, true,
                     "the radio transmits, the window shows the transmitter off"});
    cells.push_back({&JobOf(Job::PttOn), &FaultOf(FaultKind::HangUp), true, true,
                     "the radio switched on, then was unplugged; the window shows the transmitter off"});
    cells.push_back({&JobOf(Job::PttOff), &FaultOf(FaultKind::Truncated), true, false,
                     "the radio is silent, the window shows PTT ON"});
    cells.push_back({&JobOf(Job::Write), &FaultOf(FaultKind::Nak), true, std::nullopt,
                     "the radio holds the written block, the window says Write Error #3"});
    cells.push_back({&JobOf(Job::PotStep), &FaultOf(FaultKind::CorruptChecksum), true, std::nullopt,
                     "the radio took the pot value, the window says Write Error #2"});
    return cells;
}

#ifdef TRELVIK_PORT_FAULTS
// A device node that can be made to refuse this user.
class SwitchableOpener : public PortOpener {
public:
    int OpenDevice(const std::string& path, int flags) override
    {
        if (deny) {
            errno = EACCES;
            return -1;
        }
        return ::open(path.c_str(), flags);
    }
    std::atomic<bool> deny{false};
};
#else
struct SwitchableOpener {
    bool deny = false;
};
#endif

class FaultMatrix : public EditorFixture, public ::testing::WithParamInterface<Cell> {
protected:
#ifdef TRELVIK_PORT_FAULTS
    void Configure(CQuorbelDlg::Settings& settings) override
    {
        settings.port.platform = std::make_shared<PlatformHooks>(PlatformHooks{.opener = &opener});
    }
#endif

    const JobRow& J() const { return *GetParam().job; }
    const FaultRow& F() const { return *GetParam().fault; }
    const PowerEditorRow& F2Low() const { return Row(1, false); }

    WindowState Shown()
    {
        const LiveSnapshot live = dlg->Live().Snapshot();
        return {view.Text(ids::StatusLine),
                view.Text(ids::PttToggle),
                view.Enabled(ids::PttToggle),
                view.Enabled(ids::Write),
                live.transmitterOn ? 1 : 0,
                live.tuningMode ? 1 : 0,
                live.adjustIdle ? 1 : 0};
    }

    // Brings the window to where the job starts.
    void Prepare()
    {
        switch (J().job) {
        case Job::Read: break;  // a window just opened
        case Job::PttOn:
        case Job::PotStep: ReadRadio(); break;
        case Job::PttOff:
            ReadRadio();
            view.Click(ids::PttToggle);
            Settle();
            ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
            break;
        case Job::Write:
            ReadRadio();
            // An edit, so the image differs from the radio's block.
            view.Type(ids::Pot, "33");
            view.FocusOn(ids::VctcxoFrequency);
            ASSERT_EQ(image.Get(ParameterImage::kPot), 33);
            break;
        case Job::PowerWithSetup:
            ReadRadio();
            view.FocusOn(ids::BandFrequency[1]);
            break;
        case Job::PowerWithoutSetup:
            ReadRadio();
            view.FocusOn(ids::BandFrequency[1]);
            view.Spin(F2Low().spin, +1);
            Settle();
            ASSERT_TRUE(dlg->Live().Snapshot().transmitterOn);
            break;
        }
        radio.ClearFrames();
        view.ClearMessageBoxes();
    }

    void Act()
    {
        switch (J().job) {
        case Job::Read: view.Click(ids::Start); break;
        case Job::PttOn:
        case Job::PttOff: view.Click(ids::PttToggle); break;
        case Job::Write: view.Click(ids::Write); break;
        case Job::PowerWithSetup:
        case Job::PowerWithoutSetup: view.Spin(F2Low().spin, +1); break;
        case Job::PotStep: view.Spin(ids::PotSpin, +1); break;
        }
    }

    void Inject()
    {
        switch (F().link) {
        case Link::Unplugged: radio.HangUp(); return;
        case Link::Busy: {
            if (radio.InProcessEnd()) FAIL() << "no port to hold on an in-process line";
            CSerialPort::Options options;
            options.fixedPath = radio.PortPath();
            holder = std::make_unique<CSerialPort>(options);
            ASSERT_TRUE(holder->Open(nullptr));
            return;
        }
        case Link::Denied: opener.deny = true; return;
        case Link::Usable: break;
        }
        Fault fault{F().kind};
        fault.carryOut = GetParam().carryOut;
        // Another code the tool acts on, so each try ends at once: an ACK where
        // data is awaited, a ping reply where an ACK is.
        fault.otherCode = static_cast<std::uint8_t>(J().key == Command::ReadBlock ? ReplyAck : ReplyPing);
        if (F().otherCode != 0) fault.otherCode = F().otherCode;
        if (F().cls == FaultClass::FirstTryLost) fault.count = 1;
        auto foreign = radio.State().block;
        for (auto& b : foreign) b = static_cast<std::uint8_t>(~b);
        fault.otherBlock = foreign;
        if (F().kind == FaultKind::Delay) {
            fault.delay = SlowReplyDelay(J().key);
            radio.SetPaced(true);
        }
        radio.SetFault(J().key, fault);
    }

    void Restore()
    {
        if (radio.IsHungUp()) {
            ASSERT_TRUE(radio.ComeBack());
        }
        if (holder) holder->Close();
        holder.reset();
        opener.deny = false;
        radio.ClearFaults();
        radio.SetPaced(false);
    }

    // The value the job carries between window and radio, seen from both
    // sides; for a read the radio's block goes to the window, for the others
    // the window's value goes to the radio.
    std::vector<std::uint8_t> WindowValue() const
    {
        switch (J().job) {
        case Job::Read:
        case Job::Write: return Bytes(image.Block());
        case Job::PowerWithSetup:
        case Job::PowerWithoutSetup: return {image.Get(F2Low().codeByte)};
        case Job::PotStep: return {image.Get(ParameterImage::kPot)};
        default: return {};
        }
    }
    std::vector<std::uint8_t> RadioValue() const
    {
        const auto state = radio.State();
        switch (J().job) {
        case Job::Read:
        case Job::Write: return Bytes(state.block);
        case Job::PowerWithSetup:
        case Job::PowerWithoutSetup: return {state.livePowerCode};
        case Job::PotStep: return {state.livePot};
        default: return {};
        }
    }
    std::vector<sim::ReceivedFrame> KeyFrames() const
    {
        std::vector<sim::ReceivedFrame> frames;
        for (const auto& f : radio.Frames()) {
            if (f.Code() == static_cast<std::uint8_t>(J().key)) frames.push_back(f);
        }
        return frames;
    }

    // Whether the radio acted on the command that carries the value.
    bool ValueCarried() const
    {
        if (F().cls == FaultClass::Recovers || F().cls == FaultClass::FirstTryLost) return true;
        return GetParam().carryOut && J().key != Command::SetTestChannel;
    }

    SwitchableOpener opener;
    std::unique_ptr<CSerialPort> holder;  // another program holding the port
};

TEST_P(FaultMatrix, InjectedFault_JobEndsAsSpecified)
{
    const Cell& cell = GetParam();
    const JobRow& job = J();
    const FaultRow& fault = F();

    Prepare();
    if (HasFatalFailure()) return;
    const WindowState before = Shown();
    const auto imageBefore = image.Block();
    const auto radioBefore = radio.State();
    const auto windowValueBefore = WindowValue();
    const auto radioValueBefore = RadioValue();

    Inject();
    if (HasFatalFailure()) return;
    const auto started = Clock::now();
    Act();
    WaitIdle();
    const auto took = Clock::now() - started;
    Settle();
    if (HasFatalFailure()) return;

    // Within the sum of the job's commands' time-outs and one second.
    int boundMs = 1000;
    for (Command c : job.commands) boundMs += CommandInfo(c).TotalTimeoutMs();
    EXPECT_LE(took, std::chrono::milliseconds(boundMs));
    ExpectLinkClosed();

    // Boxes. A hang-up shows the port's read failure at once, then the write
    // failure of every later try on the dead line (each failed read or write
    // of the port has its own box), then the job's own box.
    using ::testing::AllOf;
    using ::testing::Field;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    using BoxMatcher = ::testing::Matcher<MessageBoxRecord>;
    auto box = [](const char* caption, MessageIcon icon, ::testing::Matcher<const std::string&> textIs) {
        return BoxMatcher(AllOf(Field("caption", &MessageBoxRecord::caption, caption),
                                Field("icon", &MessageBoxRecord::icon, icon),
                                Field("text", &MessageBoxRecord::text, textIs)));
    };
    std::vector<BoxMatcher> expectedBoxes;
    if (fault.kind == FaultKind::HangUp) {
        const BoxMatcher readFailed = box(text::PortErrorCaption, MessageIcon::Stop,
                                          StartsWith("WARNING:  ReadFile() Failed with the following error: "));
        // One box for the unplug; the later tries' writes on the dead line
        // are not reported again.
        expectedBoxes.push_back(readFailed);
    }
    switch (fault.cls) {
    case FaultClass::AnswerLost:
        if (job.failureBox) expectedBoxes.push_back(box(text::Caption, MessageIcon::Stop, job.failureBox));
        break;
    case FaultClass::Recovers:
    case FaultClass::FirstTryLost: break;
    case FaultClass::NoLink:
        // The serial layer's reason and fix, when it knows one, in a second paragraph.
        expectedBoxes.push_back(box(text::Caption, MessageIcon::Information,
                                    fault.reasonHint == nullptr
                                        ? ::testing::Matcher<const std::string&>(text::NoDevice)
                                        : AllOf(StartsWith(std::string(text::NoDevice) + "\n\n"),
                                                HasSubstr(fault.reasonHint))));
        break;
    }
    EXPECT_THAT(view.MessageBoxes(), ::testing::ElementsAreArray(expectedBoxes));
    // Each box also reached the terminal, the port's own ("Application Error") included.
    for (const MessageBoxRecord& shown : view.MessageBoxes()) ExpectLogged(shown.caption + ": " + shown.text);

    // The window.
    WindowState expected = before;
    if (fault.cls == FaultClass::AnswerLost) expected = job.failure;
    if (fault.cls == FaultClass::Recovers || fault.cls == FaultClass::FirstTryLost) expected = job.success;
    if (fault.kind == FaultKind::Nak) {
        expected.pttEnabled = false;
        expected.writeEnabled = false;
    }
    EXPECT_EQ(Shown(), expected);

    // The key command on the line: all its tries when the answer is lost
    // (one only reaches a radio that hangs up on it), once when it gets
    // through, nothing at all without a link.
    const std::size_t keyFrames = radio.CountFrames(job.key);
    switch (fault.cls) {
    case FaultClass::AnswerLost:
        EXPECT_EQ(keyFrames, fault.kind == FaultKind::HangUp ? 1u : std::size_t(CommandInfo(job.key).tries));
        break;
    case FaultClass::Recovers:
        if (fault.kind == FaultKind::Delay && keyFrames == 2) {
            // On a starved machine the paced reply may be handled just after
            // the try's time-out; the tool then tries again, but never before
            // the radio's reply was due.
            const auto frames = KeyFrames();
            EXPECT_GE(frames[1].at - frames[0].at, SlowReplyDelay(job.key));
        } else {
            EXPECT_EQ(keyFrames, 1u);
        }
        break;
    case FaultClass::FirstTryLost: EXPECT_EQ(keyFrames, 2u); break;
    case FaultClass::NoLink: EXPECT_THAT(FramesHex(), ::testing::IsEmpty()); break;
    }
    // Every try sends what the job was launched with.
    for (const auto& frame : KeyFrames()) EXPECT_EQ(ToHex(frame.bytes), ToHex(KeyFrames().front().bytes));

    // The radio's block is unchanged or exactly the window's image.
    const auto radioAfter = radio.State();
    const bool written = job.job == Job::Write && ValueCarried();
    EXPECT_EQ(ToHex(Bytes(radioAfter.block)), written ? ToHex(WindowValue()) : ToHex(Bytes(radioBefore.block)));
    EXPECT_EQ(radioAfter.writeCount - radioBefore.writeCount,
              written ? (fault.cls == FaultClass::AnswerLost ? CommandInfo(job.key).tries : 1) : 0);
    if (!WindowValue().empty()) {
        if (ValueCarried()) {
            EXPECT_EQ(ToHex(RadioValue()), ToHex(WindowValue())) << "the radio has the window's value";
        } else if (job.job == Job::Read) {
            EXPECT_EQ(ToHex(WindowValue()), ToHex(windowValueBefore)) << "the image keeps what it held";
        } else {
            EXPECT_EQ(ToHex(RadioValue()), ToHex(radioValueBefore)) << "the radio keeps what it had";
        }
    }
    if (job.job == Job::PowerWithSetup || job.job == Job::PowerWithoutSetup || job.job == Job::PotStep) {
        // The stepped value stays in the image, whatever became of the job.
        EXPECT_EQ(WindowValue(), std::vector<std::uint8_t>{static_cast<std::uint8_t>(windowValueBefore[0] + 1)});
    }
    if (job.job != Job::Read) {
        // Only a read changes the image; a job's step, only its own bytes.
        auto expectedImage = imageBefore;
        if (job.job == Job::PowerWithSetup || job.job == Job::PowerWithoutSetup) ++expectedImage[F2Low().codeByte];
        if (job.job == Job::PotStep) {
            ++expectedImage[ParameterImage::kPot];
            ++expectedImage[ParameterImage::kPotCopy];
        }
        EXPECT_EQ(ToHex(Bytes(image.Block())), ToHex(Bytes(expectedImage)));
    }

    // The transmitter: what the window shows is what the radio does, except
    // where the cell names what the protocol cannot know.
    const bool windowTransmits = dlg->Live().Snapshot().transmitterOn;
    EXPECT_EQ(view.Text(ids::PttToggle) == text::PttOnText, windowTransmits);
    if (cell.radioTransmits.has_value()) {
        EXPECT_EQ(radioAfter.transmitting, *cell.radioTransmits) << cell.mismatch;
        EXPECT_NE(radioAfter.transmitting, windowTransmits) << cell.mismatch;
    } else {
        EXPECT_EQ(radioAfter.transmitting, windowTransmits) << (cell.mismatch ? cell.mismatch : "");
    }

    // However the job ended, closing the window leaves the radio silent.
    Restore();
    if (HasFatalFailure()) return;
    CloseWindow();
    EXPECT_FALSE(radio.State().transmitting);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& param) { return param.param.Name(); });

// The window closes while the test transmitter is on, and the radio does not
// confirm the switch-off: the window says so and stays until the user either
// tries again or closes anyway.
struct CloseCell {
    const char* name;
    FaultKind kind;          // on TransmitOff
    int faultyTries;         // < 0: every try
    bool unplugged;          // the radio is unplugged before the close
    std::vector<bool> answers;  // to the box, true: try again
    std::size_t transmitOffs;   // TransmitOff frames the radio sees
    std::size_t boxes;
    bool radioSilentAfter;
};

void PrintTo(const CloseCell& c, std::ostream* os) { *os << c.name; }

// clang-format off
const CloseCell kCloseCells[] = {
    {"TransmitOffSilent_CloseAnyway", FaultKind::Silent, -1, false, {false}, 5, 1, false},
    {"TransmitOffNak_CloseAnyway", FaultKind::Nak, -1, false, {false}, 5, 1, false},
    {"TransmitOffOtherReply_CloseAnyway", FaultKind::OtherReply, -1, false, {false}, 5, 1, false},
    {"Unplugged_CloseAnyway", FaultKind::None, 0, true, {false}, 0, 1, false},
    {"TransmitOffSilentTwice_TryAgainTwice", FaultKind::Silent, 10, false, {true, true}, 11, 2, true},
};
// clang-format on

class CloseMatrix : public EditorFixture, public ::testing::WithParamInterface<CloseCell> {};

TEST_P(CloseMatrix, TransmitOffNotConfirmedAtClose_SaidAndTheUserDecides)
{
    const CloseCell& cell = GetParam();
    ReadRadio();
    view.Click(ids::PttToggle);
    WaitIdle();
    ASSERT_TRUE(radio.State().transmitting);
    radio.ClearFrames();
    view.ClearMessageBoxes();

    if (cell.unplugged) radio.HangUp();
    if (cell.kind != FaultKind::None) {
        Fault fault{cell.kind};
        fault.count = cell.faultyTries;
        fault.otherCode = static_cast<std::uint8_t>(ReplyPing);
        radio.SetFault(Command::TransmitOff, fault);
    }
    view.AnswerChoices(cell.answers);

    bool confirmedOff = true;
    const auto started = Clock::now();
    ui.Invoke([&] { confirmedOff = dlg->OnClose(); });
    const auto took = Clock::now() - started;

    // Every round of tries within TransmitOff's time-outs and a second.
    const auto rounds = static_cast<int>(cell.boxes) + (cell.radioSilentAfter ? 1 : 0);
    EXPECT_LE(took, std::chrono::milliseconds(rounds * (CommandInfo(Command::TransmitOff).TotalTimeoutMs() + 1000)));
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), cell.transmitOffs);
    EXPECT_EQ(radio.Frames().size(), cell.transmitOffs) << "nothing but TransmitOff";
    EXPECT_EQ(confirmedOff, cell.radioSilentAfter);
    EXPECT_EQ(radio.State().transmitting, !cell.radioSilentAfter);
    EXPECT_EQ(dlg->TransmitterMayBeOn(), !cell.radioSilentAfter);

    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), cell.boxes) << ::testing::PrintToString(boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, text::MayStillTransmit);
        EXPECT_EQ(boxes[i].caption, text::Caption);
        EXPECT_EQ(boxes[i].icon, MessageIcon::Stop);
        EXPECT_EQ(boxes[i].first, text::TryAgain);
        EXPECT_EQ(boxes[i].second, text::CloseAnyway);
        EXPECT_EQ(boxes[i].tookFirst, cell.answers[i]);
    }
    ExpectLinkClosed();
    if (cell.unplugged) {
        ASSERT_TRUE(radio.ComeBack());
    }
}

INSTANTIATE_TEST_SUITE_P(Close, CloseMatrix, ::testing::ValuesIn(kCloseCells),
                         [](const ::testing::TestParamInfo<CloseCell>& param) { return param.param.name; });

}  // namespace
}  // namespace trelvik::testing
