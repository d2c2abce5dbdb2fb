#pragma once
// The window logic on a headless view and a stand-in window thread, talking
// to the simulated radio through the real serial code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/QueueUiThread.h"
#include "tests/support/RecordingView.h"
#include "tests/support/SimConnection.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik::testing {

using namespace std::chrono_literals;

inline constexpr const char* kAppName = "trelvik_tests";

// A block with every byte distinct, the uninterpreted ones included.
inline std::array<std::uint8_t, 28> SampleBlock()
{
    std::array<std::uint8_t, 28> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 3; i <= 7; ++i) block[i] = static_cast<std::uint8_t>(10 + i);    // low power codes
    for (std::size_t i = 10; i <= 14; ++i) block[i] = static_cast<std::uint8_t>(30 + i);  // high power codes
    block[17] = 0xA3;
    block[18] = 0x05;
    block[19] = 0x50;
    block[20] = 0xFF;
    block[21] = 0x00;
    block[24] = 40;
    block[26] = 40;
    return block;
}

inline std::ostream& operator<<(std::ostream& os, const MessageBoxRecord& box)
{
    return os << "[" << box.caption << "] " << box.text;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        radio.SetLogging(getenv("SIM_LOG") != nullptr);
        ASSERT_TRUE(radio.Start());
        radio.SetBlock(SampleBlock());
        CQuorbelDlg::Settings settings;
        Connect(settings);
        settings.appName = kAppName;
        settings.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        Configure(settings);
        dlg = OpenHeadlessWindow(ui, view, image, settings);
    }

    void TearDown() override { CloseWindow(); }

    // How the window reaches the radio; a test may point it elsewhere.
    virtual void Connect(CQuorbelDlg::Settings& settings)
    {
        ConnectToSim(radio, settings);
        // In process (Windows), the window knows its radio is simulated.
        settings.simulatedRadio = radio.InProcessEnd() != nullptr;
    }
    virtual void Configure(CQuorbelDlg::Settings&) {}

    void CloseWindow()
    {
        CloseHeadlessWindow(ui, view, dlg);
    }

    // Waits for the job a user action started; the bound is generous, the
    // assertions on timing are made on the radio's record.
    void WaitIdle()
    {
        ASSERT_TRUE(dlg->WaitUntilIdle(30s)) << "the job did not end";
        // The worker's last act is a post to the window's thread; let it run.
        ui.Invoke([] {});
    }

    void ReadRadio()
    {
        view.Click(ids::Start);
        WaitIdle();
        ASSERT_EQ(view.Text(ids::StatusLine), text::TuningMode);
        radio.ClearFrames();
        view.ClearMessageBoxes();
    }

    std::vector<std::vector<std::uint8_t>> FramesOnLine() const
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& f : radio.Frames()) frames.push_back(f.bytes);
        return frames;
    }

    std::vector<std::string> FramesHex() const
    {
        std::vector<std::string> out;
        for (const auto& f : radio.Frames()) out.push_back(ToHex(f.bytes));
        return out;
    }

    // The message boxes shown so far: exactly this one, or none when `text`
    // is nullptr.
    void ExpectOnlyBox(const char* text, const std::string& caption, MessageIcon icon)
    {
        const auto boxes = view.MessageBoxes();
        if (text == nullptr) {
            EXPECT_THAT(boxes, ::testing::IsEmpty());
            return;
        }
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, caption);
        EXPECT_EQ(boxes[0].icon, icon);
        ExpectLogged(caption + ": " + text);
    }

    // A box's text also reached the terminal: one line, time-stamped, with
    // the program's name and the box's caption, "\r\n" as a line break.
    void ExpectLogged(std::string line)
    {
        for (std::size_t at; (at = line.find("\r\n")) != std::string::npos;) line.erase(at, 1);
        const std::string tail = std::string(kAppName) + ": " + line;
        std::lock_guard lock(logMutex);
        for (const std::string& logged : logLines) {
            if (logged.size() == 24 + tail.size() && logged.compare(24, std::string::npos, tail) == 0 &&
                IsTimeStamp(logged.substr(0, 24))) {
                return;
            }
        }
        ADD_FAILURE() << "not logged: " << tail << "\nlogged: " << ::testing::PrintToString(logLines);
    }

    // "2026-12-17 08:44:01.123 ", by hand: GoogleTest's regular expressions
    // on Windows know no classes or counts.
    static bool IsTimeStamp(const std::string& stamp)
    {
        const std::string form = "dddd-dd-dd dd:dd:dd.ddd ";
        if (stamp.size() != form.size()) return false;
        for (std::size_t i = 0; i < form.size(); ++i) {
            const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
            if (form[i] == 'd' ? !digit : stamp[i] != form[i]) return false;
        }
        return true;
    }

    void ExpectLinkClosed()
    {
        EXPECT_FALSE(dlg->JobRunning());
        EXPECT_FALSE(dlg->SerialPort().IsMonitoring());
        EXPECT_FALSE(dlg->SerialPort().IsOpen());
    }

    sim::SimRadio radio;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    QueueUiThread ui;
    RecordingView view{ui};
    ParameterImage image;
    std::unique_ptr<CQuorbelDlg> dlg;
};

}  // namespace trelvik::testing
