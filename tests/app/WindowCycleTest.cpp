// The whole window: the real logic behind the Qt view, talking through the
// real serial code to the simulated radio on a pty, driven through the
// widgets (clicks, keys, focus) with its message boxes answered by the test.

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/MessageBoxAnswerer.h"
#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "app/UpDownControl.h"
#include "tests/app/FileChooserAnswer.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "storage/BackupStore.h"
#include "tests/support/PrivateXdgHome.h"
#include "ui/CQuorbelDlg.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::AnswerChooser;
using testing::ChooseFile;
using ::testing::ElementsAre;

// Each test gets its own simulated radio, image, dialog and logic. A test acts on the widgets,
// waits for the resulting job with WaitForStatus, then compares three views of the outcome: the
// texts in the dialog, the frames and state the radio recorded, and sometimes the image. The radio
// keeps its frames until ClearFrames, so a test clears them before a step whose commands it wants
// to see alone.
class WindowCycleTest : public ::testing::Test {
protected:
    // The order matters: the port path is read from the radio after Start, and events and the
    // close handler are connected before OnInitDialog, so the logic is reachable before the window
    // is shown. A failed ASSERT here skips the test body, but TearDown still runs, possibly with
    // logic still null.
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        CQuorbelDlg::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        settings.appName = "app_tests";
        logic = std::make_unique<CQuorbelDlg>(dialog, ui, image, settings);
        dialog.SetEvents(logic.get());
        dialog.SetCloseHandler([this] { logic->OnClose(); });
        logic->OnInitDialog();
        dialog.show();
        dialog.activateWindow();
        // Key events and focus checks in the tests depend on an active window, because
        // QApplication::focusWidget() gives null while no window of the application is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        answerer.Start();
    }

    void TearDown() override
    {
        // Closing comes first because the close handler calls through logic. The dialog is then
        // detached from its events before logic is destroyed, so it keeps no pointer to a dead
        // object.
        dialog.close();
        dialog.SetEvents(nullptr);
        logic.reset();
    }

    // Serves the window until no job runs and the status line reads `status`.
    bool WaitForStatus(const std::string& status)
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Both conditions are needed. A second step on the same band ends with the text already on
        // display, so the text alone would match at once; an idle logic alone would not show how
        // the job ended.
        while (logic->JobRunning() || dialog.ControlText(ids::StatusLine) != status) {
            // Gives up after 10 seconds with false, which the callers turn into a fatal assertion
            // instead of a hang.
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // A real mouse click, so it also moves the focus as it would for a user. The tests use this on
    // a frequency field to choose the band or test frequency to work on.
    void Click(int id) { QTest::mouseClick(dialog.Control(id), Qt::LeftButton); }
    void StepUp(int spin) { QTest::mouseClick(dialog.UpDown(spin)->UpButton(), Qt::LeftButton); }
    std::string Text(int id) const { return dialog.ControlText(id); }

    // Gives the first recorded frame with this command code as hex text, or "none" if there is
    // none. A later frame with the same code stays hidden behind an older one, so clear the frames
    // between steps that send the same command.
    std::string FrameOf(Command command) const
    {
        for (const auto& frame : radio.Frames()) {
            if (frame.Code() == static_cast<std::uint8_t>(command)) return ToHex(frame.bytes);
        }
        return "none";
    }


    sim::SimRadio radio;
    ParameterImage image;
    QtUiThread ui;
    QuorbelDialog dialog;
    MessageBoxAnswerer answerer;
    // Declared last, so it would be destroyed before the image, UI thread and dialog it was built
    // with, even without the reset in TearDown.
    std::unique_ptr<CQuorbelDlg> logic;
};

TEST_F(WindowCycleTest, StartUp_OnlyStartEnabledAndTheFieldsShowTheirStartTexts)
{
    for (const ControlTemplate& c : DialogControls()) {
        // Entries with id -1 have no id of their own to look up, so they are left out.
        if (c.id == -1) continue;
        const bool expected = c.id == ids::Start || c.id == ids::StatusLine;
        EXPECT_EQ(dialog.IsControlEnabled(c.id), expected) << c.id;
    }
    for (int id : ids::LowPowerField) EXPECT_EQ(Text(id), "1.04") << id;
    for (int id : ids::HighPowerField) EXPECT_EQ(Text(id), "1.04") << id;
    EXPECT_EQ(Text(ids::Pot), "0");
    std::vector<std::string> bands;
    for (int id : ids::BandFrequency) bands.push_back(Text(id));
    // ElementsAre checks the number of entries and their order too, so the band list must run from
    // F1 to F5 exactly like this.
    EXPECT_THAT(bands, ElementsAre("403.000000", "429.975000", "444.975000", "459.975000", "469.975000"));
    EXPECT_EQ(Text(ids::VctcxoFrequency), "469.875000");
    EXPECT_EQ(Text(ids::StatusLine), "Click the START Button.");
    EXPECT_EQ(Text(ids::PttToggle), "PTT Toggle");
    for (int id : ids::LowPowerList) EXPECT_EQ(dialog.SelectedListItem(id), 0) << id;
    EXPECT_EQ(QApplication::focusWidget(), dialog.Control(ids::Start));
}

TEST_F(WindowCycleTest, EnterInF2With430_ShowsTheRangeMessageAndResetsTheField)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));

    const int f2 = ids::BandFrequency[1];
    Click(f2);
    // The click on F2's frequency field must leave its power field enabled; otherwise Enter could
    // not move the focus there below.
    ASSERT_TRUE(dialog.IsControlEnabled(ids::LowPowerField[1]));
    auto* field = qobject_cast<QLineEdit*>(dialog.Control(f2));
    field->selectAll();
    QTest::keyClicks(field, "430");
    ASSERT_EQ(Text(f2), "430");
    // Drops earlier answers so that the count of one below covers the Enter key alone.
    answerer.Clear();
    QTest::keyClick(field, Qt::Key_Return);

    ASSERT_EQ(answerer.Answered().size(), 1u);
    // 430 itself is refused, so the upper bound in the message is exclusive: 429.975 is accepted
    // and 430 is not.
    EXPECT_EQ(answerer.Answered()[0].text, "Please enter a number between 403 and 430 MHz");
    EXPECT_EQ(answerer.Answered()[0].caption, "Frequency Error");
    EXPECT_EQ(answerer.Answered()[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(Text(f2), "429.975000");
    // Enter moved on as Tab does: to F2's low-power field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The message box took the activation away, and the wait above lets the dialog get it back
    // before the focus is read.
    EXPECT_EQ(QApplication::focusWidget(), dialog.Control(ids::LowPowerField[1]));
    // 429.975 MHz, the text the field shows again, in both codes.
    const auto channel = logic->Live().Snapshot().testChannel;
    // Hex 68F970 is 6,879,600, and times 62.5 Hz that is 429,975,000 Hz. The same three bytes
    // appear twice, once for each code.
    EXPECT_EQ(ToHex({channel.begin(), channel.end()}), "68 F9 70 68 F9 70");
}

TEST_F(WindowCycleTest, FullCycle_ReadStepPotPttWrite_LeavesTheEditedBlockInTheRadio)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    EXPECT_EQ(Text(ids::LowPowerField[1]), "1.82");  // code 22 from the radio
    EXPECT_EQ(Text(ids::Pot), "32");
    EXPECT_TRUE(dialog.IsControlEnabled(ids::Write));
    // Removes the frames of the start-up read, so the list checked next begins with the step
    // itself.
    radio.ClearFrames();

    // F2's low power one step up, tried on the air at once.
    Click(ids::BandFrequency[1]);
    StepUp(ids::LowPowerSpin[1]);
    ASSERT_TRUE(WaitForStatus("Power adjustment of F2"));
    EXPECT_EQ(Text(ids::LowPowerField[1]), "1.86");
    EXPECT_EQ(Text(ids::PttToggle), "PTT ON");
    // The transmitter was off, so one step has to set the channel and switch it on before the
    // power code can be tried.
    EXPECT_THAT(radio.CommandNames(), ElementsAre("SetTestChannel", "TransmitOn", "SetPowerLive"));
    // 429.975 MHz at low power; then power level 0, code 23, selector 4.
    EXPECT_EQ(FrameOf(Command::SetTestChannel), "01 72 42 00 09 00 68 F9 70 68 F9 70 00 00 8F 79 04");
    // After the command byte 44 comes the length 00 03, then the payload 00 17 04; hex 17 is 23,
    // one above the 22 read from the radio.
    EXPECT_EQ(FrameOf(Command::SetPowerLive), "01 72 44 00 03 00 17 04 8F FA 04");
    radio.ClearFrames();

    // The pot one step up on the VCTCXO test frequency.
    Click(ids::VctcxoFrequency);
    ASSERT_TRUE(dialog.IsControlEnabled(ids::PotSpin));
    StepUp(ids::PotSpin);
    ASSERT_TRUE(WaitForStatus("Frequency offset adjustment"));
    EXPECT_EQ(Text(ids::Pot), "33");
    // The power step left the transmitter on, so it is switched off before the channel changes and
    // on again afterwards.
    EXPECT_THAT(radio.CommandNames(), ElementsAre("TransmitOff", "SetTestChannel", "TransmitOn", "SetPotLive"));
    // 469.875 MHz at low power; then pot 33.
    EXPECT_EQ(FrameOf(Command::SetTestChannel), "01 72 42 00 09 00 72 B7 30 72 B7 30 00 00 F7 4F 04");
    // The payload is 00 21, and hex 21 is 33, one above the 32 read at the start.
    EXPECT_EQ(FrameOf(Command::SetPotLive), "01 72 65 00 02 00 21 CF 83 04");
    radio.ClearFrames();

    Click(ids::PttToggle);
    ASSERT_TRUE(WaitForStatus("Stand by Mode"));
    EXPECT_EQ(Text(ids::PttToggle), "PTT OFF");
    EXPECT_FALSE(radio.State().transmitting);
    radio.ClearFrames();

    Click(ids::Write);
    ASSERT_TRUE(WaitForStatus("Completed successfully !!!"));
    // PTT was already switched off above, so no TransmitOff is expected before the block is
    // written.
    EXPECT_THAT(radio.CommandNames(), ElementsAre("WriteBlock", "ExitTuningMode"));
    // The radio's block with F2's low-power code 23 and the pot (and its copy) 33.
    EXPECT_EQ(FrameOf(Command::WriteBlock),
              "01 72 01 30 00 00 1C 5A 01 10 14 17 18 1A 1C 00 04 2C 2E 30 32 34 00 00 93 A4 B5 C6 D7 00 00 21 00 "
              "21 00 98 68 04");
    // Starting from the full demo block also proves that no other byte changed on the way through
    // the image and back.
    auto expected = sim::kDemoBlock;
    expected[4] = 23;
    expected[24] = 33;
    expected[26] = 33;
    const sim::RadioState state = radio.State();
    EXPECT_EQ(state.block, expected);
    EXPECT_EQ(state.writeCount, 1);
    EXPECT_FALSE(state.tuningMode);

    // Only START is left enabled; the texts stay.
    for (int id : {ids::Write, ids::PttToggle, ids::BandFrequency[1], ids::LowPowerField[1], ids::Pot, ids::PotSpin}) {
        EXPECT_FALSE(dialog.IsControlEnabled(id)) << id;
    }
    EXPECT_TRUE(dialog.IsControlEnabled(ids::Start));
    EXPECT_EQ(Text(ids::PttToggle), "PTT Toggle");
    EXPECT_EQ(Text(ids::LowPowerField[1]), "1.86");
    EXPECT_TRUE(answerer.Answered().empty());
}

TEST_F(WindowCycleTest, LoadBlock_ThroughCtrlOAndTheFileChooser_FillsTheEditorsAndWriteStoresIt)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    testing::PrivateXdgHome folder;
    auto restored = sim::kDemoBlock;
    // Values different from the demo block's 22 and 32, so the fields can show them only if the
    // file was really loaded.
    restored[4] = 40;  // F2 low power: 2.46 V
    restored[24] = 12;
    restored[26] = 12;
    const std::string file = (folder.Root() / "restore.trelvik-block").string();
    std::error_code error;
    ASSERT_TRUE(ReplaceFile(file, FormatBlockFile({restored, "2026-12-17T05:12:33.123+0000", "", "2.0"}), error));
    radio.ClearFrames();

    // The first callback opens the chooser with the shortcut; the second works inside it. The key
    // goes to the Write button, so the shortcut has to work from an ordinary control of the
    // window.
    ASSERT_TRUE(AnswerChooser([&] { QTest::keyClick(dialog.Control(ids::Write), Qt::Key_O, Qt::ControlModifier); },
                              [&](QFileDialog& chooser) {
                                  EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptOpen);
                                  ChooseFile(chooser, QString::fromStdString(file));
                                  return QStringLiteral("restore.trelvik-block");
                              }))
        << "no file chooser";

    EXPECT_EQ(Text(ids::StatusLine), "Block loaded, not yet written.");
    EXPECT_EQ(Text(ids::LowPowerField[1]), "2.46");
    EXPECT_EQ(Text(ids::Pot), "12");
    // Loading changes the editors but sends nothing; the radio gets the block when Write is
    // clicked.
    EXPECT_TRUE(radio.CommandNames().empty());

    Click(ids::Write);
    ASSERT_TRUE(WaitForStatus("Completed successfully !!!"));
    EXPECT_EQ(radio.State().block, restored);
    EXPECT_TRUE(answerer.Answered().empty());
}

TEST_F(WindowCycleTest, SaveBlockAs_ThroughCtrlSAndTheFileChooser_WritesTheBlockWithItsSuffix)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    testing::PrivateXdgHome folder;
    QString proposed;
    ASSERT_TRUE(AnswerChooser([&] { QTest::keyClick(dialog.Control(ids::Write), Qt::Key_S, Qt::ControlModifier); },
                              [&](QFileDialog& chooser) {
                                  EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptSave);
                                  // Keeps the first name seen, before ChooseFile replaces it, even
                                  // if this callback runs more than once. value(0) gives an empty
                                  // string when nothing is selected.
                                  if (proposed.isEmpty()) proposed = chooser.selectedFiles().value(0);
                                  // A name typed without the suffix gets it.
                                  ChooseFile(chooser, QString::fromStdString((folder.Root() / "bench-7").string()));
                                  return QStringLiteral("bench-7");
                              }))
        << "no file chooser";
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".trelvik-block"))) << proposed.toStdString();

    std::error_code error;
    // Opening the file under its full name checks that the suffix was added to "bench-7". An empty
    // result means the load failed, with the reason in error; a problem in the content is reported
    // separately in saved->error.
    const auto saved = LoadBlockFile(folder.Root() / "bench-7.trelvik-block", error);
    ASSERT_TRUE(saved.has_value()) << error.message();
    ASSERT_EQ(saved->error, BlockFileError::None);
    EXPECT_EQ(saved->file.block, sim::kDemoBlock);
    EXPECT_TRUE(answerer.Answered().empty());
}

TEST_F(WindowCycleTest, KeyboardOnly_TabReachesTheBandsFieldsAndUpDownStepThemOnTheAir)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    radio.ClearFrames();

    // F2's low-power field is the tab stop after F2's frequency field.
    Click(ids::BandFrequency[1]);
    // Keys go to whatever widget has the focus, so a wrong tab order shows up as a failed focus
    // check and not as a step on the wrong field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog.Control(ids::LowPowerField[1]));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_TRUE(WaitForStatus("Power adjustment of F2"));
    EXPECT_EQ(Text(ids::LowPowerField[1]), "1.86");
    EXPECT_THAT(radio.CommandNames(), ElementsAre("SetTestChannel", "TransmitOn", "SetPowerLive"));
    EXPECT_EQ(FrameOf(Command::SetPowerLive), "01 72 44 00 03 00 17 04 8F FA 04");  // low, code 23, selector 4
    radio.ClearFrames();

    // Then its high-power field (the hidden list between them is skipped):
    // the change of level sets the transmission up again, at high power.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog.Control(ids::HighPowerField[1]));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(WaitForStatus("Power adjustment of F2"));
    EXPECT_THAT(radio.CommandNames(), ElementsAre("TransmitOff", "SetTestChannel", "TransmitOn", "SetPowerLive"));
    // Position 11 of the image is F2's high-power code, as position 4 is its low-power one. Radio,
    // image and field must agree after the step.
    EXPECT_EQ(radio.State().livePowerCode, image.Get(11));
    EXPECT_EQ(Text(ids::HighPowerField[1]), FormatPowerVolts(image.Get(11)));
    radio.ClearFrames();

    // The pot field follows the VCTCXO frequency field.
    Click(ids::VctcxoFrequency);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog.Control(ids::Pot));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_TRUE(WaitForStatus("Frequency offset adjustment"));
    EXPECT_EQ(Text(ids::Pot), "33");
    EXPECT_EQ(FrameOf(Command::SetPotLive), "01 72 65 00 02 00 21 CF 83 04");
    EXPECT_TRUE(answerer.Answered().empty());
}

TEST_F(WindowCycleTest, UpKeyWhileAStepRuns_WaitsForItAndSendsTheLatestCodeOnce)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    Click(ids::BandFrequency[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // This first step sets the channel and switches the transmitter on, so the presses measured
    // later need nothing but SetPowerLive.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_TRUE(WaitForStatus("Power adjustment of F2"));
    // The code after the first step: 22 from the radio plus one, so 23.
    const std::uint8_t start = image.Get(4);
    radio.ClearFrames();

    sim::Fault slow{sim::FaultKind::Delay};
    slow.delay = 300ms;
    // Holding back the SetPowerLive answer for 300 ms keeps the first job running while the other
    // presses arrive.
    radio.SetFault(Command::SetPowerLive, slow);
    for (int i = 0; i < 5; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // The first press's job is on the line; the other four wait as one step.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // WaitForStatus alone could return between the two jobs, since the status text is the same for
    // both. Waiting for the second frame first closes that gap; if it does not come in time, the
    // frame count below fails.
    while (radio.CountFrames(Command::SetPowerLive) < 2 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(WaitForStatus("Power adjustment of F2"));

    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // From 23, the first frame carries 24 and the second 28; 25, 26 and 27 are never sent.
    const auto latest = static_cast<std::uint8_t>(start + 5);
    // Byte 6 is the power code: five bytes of start, command and length come before the payload,
    // whose first byte is the level.
    EXPECT_EQ(frames[1].bytes[6], latest);
    EXPECT_EQ(image.Get(4), latest);
    EXPECT_EQ(radio.State().livePowerCode, latest);
    EXPECT_EQ(Text(ids::LowPowerField[1]), FormatPowerVolts(latest));
}

TEST_F(WindowCycleTest, WhileAJobRuns_TheWindowShowsABusyCursorThatEndsWithTheJob)
{
    QWidget* status = dialog.Control(ids::StatusLine);
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);

    sim::Fault slow{sim::FaultKind::Delay};
    slow.delay = 200ms;
    // The slow read keeps the start job alive long enough for the cursor checks that follow the
    // click.
    radio.SetFault(Command::ReadBlock, slow);
    Click(ids::Start);
    // No events are served between the click and this check, so the job must count as running as
    // soon as the click returns.
    ASSERT_TRUE(logic->JobRunning());
    EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(status->cursor().shape(), Qt::BusyCursor);

    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    // The job's end reaches the window through its event queue.
    const auto until = std::chrono::steady_clock::now() + 2s;
    // WaitForStatus may return before the event that restores the cursor is handled, so events are
    // served for up to 2 seconds more.
    while (dialog.cursor().shape() != Qt::ArrowCursor && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(status->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowCycleTest, CloseWhileTransmitting_SwitchesTheTransmitterOff)
{
    Click(ids::Start);
    ASSERT_TRUE(WaitForStatus("Tuning Mode"));
    Click(ids::PttToggle);
    ASSERT_TRUE(WaitForStatus("Transmit Mode"));
    ASSERT_TRUE(radio.State().transmitting);
    radio.ClearFrames();

    // Nothing serves events after this call, so the transmitter must already be off when close()
    // returns. TearDown closes the same dialog once more.
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_EQ(FrameOf(Command::TransmitOff), "01 72 82 64 6E 04");
}

}  // namespace
}  // namespace trelvik
