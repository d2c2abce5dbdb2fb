// The words every front end gives for what the serial layer reports.

#include <gtest/gtest.h>

#include <string>

#include "words/PortMessages.h"
#include "words/Texts.h"

namespace trelvik {
namespace {

// Each reason's words, for a radio looked up by its USB identity; the words
// for a path given with --port are checked where the serial layer makes the
// failures (tests/serial).
TEST(PortMessages, OpenFailures_NoDeviceThenTheReasonAndItsFix)
{
    struct Case {
        OpenFailure::Reason reason;
        const char* fix;  // nullptr: the first paragraph alone
        bool namesThePath;
    };
    // The fixes name the platform's own things.
#ifdef _WIN32
    const char* const permissionFix = "may not open";
    const char* const busyFix = "a terminal program";
    const char* const noTtyFix = "Device Manager";
#else
    const char* const permissionFix = "dialout";
    const char* const busyFix = "ModemManager";
    const char* const noTtyFix = "brltty";
#endif
    const Case cases[] = {
        {OpenFailure::Reason::None, nullptr, false},
        {OpenFailure::Reason::NotFound, "start it with --demo", false},
        {OpenFailure::Reason::PermissionDenied, permissionFix, true},
        {OpenFailure::Reason::Busy, busyFix, true},
        {OpenFailure::Reason::FoundNoTty, noTtyFix, false},
        {OpenFailure::Reason::ConfigFailed, "76800", true},
        {OpenFailure::Reason::InUse, "another Trelvik window (process id 4242)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        OpenFailure failure;
        failure.reason = c.reason;
        failure.devicePath = "/dev/ttyUSB7";
        failure.detail = "Device or resource busy";
        failure.holderPid = 4242;
        failure.holderIsTrelvik = true;
        const std::string shown = NoDeviceMessage(failure);
        if (c.fix == nullptr) {
            EXPECT_EQ(shown, text::NoDevice);
            continue;
        }
        EXPECT_EQ(shown.rfind(std::string(text::NoDevice) + "\n\n", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.fix), std::string::npos) << shown;
        EXPECT_EQ(shown.find("/dev/ttyUSB7") != std::string::npos, c.namesThePath) << shown;
    }
}

// A named claim on a port (Windows) does not say which process holds it.
TEST(PortMessages, InUseByAWindowOfUnknownProcess_SaysNoProcessId)
{
    OpenFailure failure;
    failure.reason = OpenFailure::Reason::InUse;
    failure.devicePath = "COM7";
    failure.holderIsTrelvik = true;
    EXPECT_EQ(OpenFailureExplanation(failure),
              "COM7 is in use by another Trelvik window or command line. Use that window for this radio, or close "
              "it and try again.");
}

// The refusal names the holder as what it is: a command line is not a window.
TEST(PortMessages, InUseByACommandLine_NamesItAsSuch)
{
    OpenFailure failure;
    failure.reason = OpenFailure::Reason::InUse;
    failure.devicePath = "/dev/ttyUSB0";
    failure.holderPid = 77;
    failure.holderName = "trelvik-cli";
    failure.holderIsTrelvik = true;
    const std::string shown = OpenFailureExplanation(failure);
    EXPECT_EQ(shown, "/dev/ttyUSB0 is in use by a Trelvik command line (trelvik-cli, process id 77). Wait for that "
                     "command to end, or stop it, and try again.");
    EXPECT_EQ(shown.find("window"), std::string::npos);
}

TEST(PortMessages, PortFailures_NameTheOperationTheSystemsWordsAndThePort)
{
    struct Case {
        PortFailure::Operation operation;
        const char* shown;
    };
    const Case cases[] = {
        {PortFailure::Operation::Read,
         "WARNING:  ReadFile() Failed with the following error: \nInput/output error\nPort: 3\n"},
        {PortFailure::Operation::Write,
         "WARNING:  WriteFile() Failed with the following error: \nInput/output error\nPort: 3\n"},
        {PortFailure::Operation::ReadCompletion,
         "WARNING:  GetOverlappedResults() in ReadFile() Failed with the following error: \nInput/output "
         "error\nPort: 3\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortFailureText({c.operation, 5, "Input/output error", 3}), c.shown);
    }
}

}  // namespace
}  // namespace trelvik
