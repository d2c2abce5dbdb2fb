// The words the window gives for what the serial layer reports.

#include <gtest/gtest.h>

#include <string>

#include "ui/PortMessages.h"
#include "ui/Texts.h"

namespace trelvik {
namespace {

// Each reason is run with the same device path and system text, so the reason alone decides the
// message: None and NotFound give text::NoDevice by itself, the other four add a part naming their
// fix.
TEST(PortMessages, OpenFailures_NoDeviceThenTheReasonAndItsFix)
{
    struct Case {
        OpenFailure::Reason reason;
        const char* fix;  // nullptr: the first paragraph alone
    };
    const Case cases[] = {
        {OpenFailure::Reason::None, nullptr},
        {OpenFailure::Reason::NotFound, nullptr},
        {OpenFailure::Reason::PermissionDenied, "dialout"},
        {OpenFailure::Reason::Busy, "ModemManager"},
        {OpenFailure::Reason::FoundNoTty, "brltty"},
        {OpenFailure::Reason::ConfigFailed, "76800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        OpenFailure failure{c.reason, "/dev/ttyUSB7", "Device or resource busy"};
        const std::string shown = NoDeviceMessage(failure);
        // Equality, not a prefix: the failure carries a path and the system's words here too, and
        // neither may show up in the message.
        if (c.fix == nullptr) {
            EXPECT_EQ(shown, text::NoDevice);
            continue;
        }
        // rfind with position 0 can match only at the very start, so this is a prefix test:
        // NoDevice, a blank line, then the reason.
        EXPECT_EQ(shown.rfind(std::string(text::NoDevice) + "\n\n", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.fix), std::string::npos) << shown;
        // FoundNoTty is excused from the path check alone; its fix and the system's words are
        // still required.
        if (c.reason != OpenFailure::Reason::FoundNoTty) {
            EXPECT_NE(shown.find("/dev/ttyUSB7"), std::string::npos) << shown;
        }
        EXPECT_NE(shown.find("(Device or resource busy)"), std::string::npos) << shown;
    }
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
        // The texts are compared whole, line breaks included. The 5 handed in appears in none of
        // them; the 3 comes back after "Port: ".
        EXPECT_EQ(PortFailureText({c.operation, 5, "Input/output error", 3}), c.shown);
    }
}

}  // namespace
}  // namespace trelvik
