/*
 * Builds the sentences shown when the radio's port cannot be opened or a read or write on it
 * fails. NoDeviceMessage puts a fixed first line before the text of OpenFailureExplanation, which
 * chooses by the failure's reason and fills in path, detail and lock holder. Wording that depends
 * on the platform comes from TheAdvice, so the sentences here must fit around both sets of words.
 * PortFailureText is separate and formats a failed transfer. The functions keep no state between
 * calls.
 */
#include "words/PortMessages.h"

#include <cstdio>

#include "words/PlatformAdvice.h"
#include "words/Texts.h"

namespace trelvik {

namespace {

const char* OperationName(PortFailure::Operation operation)
{
    switch (operation) {
    case PortFailure::Operation::Write: return "WriteFile()";
    case PortFailure::Operation::Read: return "ReadFile()";
    case PortFailure::Operation::ReadCompletion: return "GetOverlappedResults() in ReadFile()";
    }
    // Reached only by a value outside the enumeration; an empty string, not null, because the
    // result goes to a %s.
    return "";
}

// What a path that is not a serial device is, in words; empty when unknown.
const char* NodeKindName(OpenFailure::NodeKind kind)
{
    switch (kind) {
    case OpenFailure::NodeKind::Unknown: return "";
    case OpenFailure::NodeKind::RegularFile: return "a regular file";
    case OpenFailure::NodeKind::Directory: return "a directory";
    case OpenFailure::NodeKind::Fifo: return "a FIFO";
    case OpenFailure::NodeKind::Socket: return "a socket";
    case OpenFailure::NodeKind::BlockDevice: return "a block device";
    case OpenFailure::NodeKind::OtherDevice: return "a device that is not a terminal";
    }
    return "";
}


}  // namespace

// The blank line is added only when there is an explanation, so reason None yields the first line
// alone.
std::string NoDeviceMessage(const OpenFailure& failure)
{
    std::string message = text::NoDevice;
    const std::string why = OpenFailureExplanation(failure);
    if (!why.empty()) message += "\n\n" + why;
    return message;
}

std::string OpenFailureExplanation(const OpenFailure& failure)
{
    // Stands in the middle or at the start of the sentences below, so the fallback for an empty
    // path is a noun phrase too.
    const std::string where =
        failure.devicePath.empty() ? std::string("the radio's serial port") : failure.devicePath;
    // Carries its own leading space and brackets, so it can follow a word directly: detail
    // "timeout" gives " (timeout)", and no detail leaves no gap.
    const std::string why = failure.detail.empty() ? std::string() : " (" + failure.detail + ")";
    switch (failure.reason) {
    case OpenFailure::Reason::None:
        return {};
    case OpenFailure::Reason::NotFound:
        if (failure.namedPath) {
            return where + " does not exist. " + TheAdvice().checkNamedPort;
        }
        // Without a named path there is nothing to quote, so the text says what the search looked
        // for and how to go around it.
        return "Looked for a USB serial bridge 10c4:ea60 with serial number 0006 or 0001. For a radio on another "
               "cable, start the tool with " + std::string(TheAdvice().portArgument) +
               "; to try the tool without a radio, start it with --demo.";
    case OpenFailure::Reason::FoundNoTty:
        if (failure.namedPath) return where + " could not be opened" + why + ". Check that the device is connected.";
        return "The radio's USB serial bridge is connected, but no usable serial port is attached to it" + why +
               ". " + TheAdvice().bridgeWithoutPort;
    case OpenFailure::Reason::NotSerialPort: {
        const char* kind = NodeKindName(failure.nodeKind);
        // An empty kind means unknown, and then the clause with the colon is left out altogether.
        return where + " is not a serial port" + (*kind != '\0' ? std::string(": it is ") + kind : std::string()) +
               ". Give --port " + TheAdvice().portExample + ".";
    }
    case OpenFailure::Reason::PermissionDenied:
        // No space is added before the advice: text that has something to say brings its own, as
        // the Linux entry does.
        return "This user may not open " + where + why + "." + TheAdvice().permission;
    case OpenFailure::Reason::Busy:
        return where + " is held by another program" + why +
               ". Close that program (" + TheAdvice().usualHolders + ") and try again.";
    case OpenFailure::Reason::InUse: {
        const std::string pid = std::to_string(failure.holderPid);
        if (failure.holderIsTrelvik) {
            // rfind from position 0 can match only at the start, so this is a prefix test:
            // "trelvik-cli-x" passes, "my trelvik-cli" does not.
            if (failure.holderName.rfind("trelvik-cli", 0) == 0) {
                return where + " is in use by a Trelvik command line (trelvik-cli, process id " + pid +
                       "). Wait for that command to end, or stop it, and try again.";
            }
            // A named claim (Windows) does not tell whose it is, nor which program.
            if (failure.holderPid <= 0) {
                return where + " is in use by another Trelvik window or command line. "
                               "Use that window for this radio, or close it and try again.";
            }
            return where + " is in use by another Trelvik window (process id " + pid +
                   "). Use that window for this radio, or close it and try again.";
        }
        if (failure.holderPid <= 0 && !failure.holderIsTrelvik) {
            // A lock whose holder cannot be read: held all the same, and the
            // detail says why and what to do.
            return where + " is locked by another program: " +
                   (failure.detail.empty() ? failure.lockFile + " cannot be read, so it is taken as held"
                                           : failure.detail) +
                   ".";
        }
        // The name brings its own comma, so the brackets read "(name, process id 812)" or just
        // "(process id 812)".
        const std::string name = failure.holderName.empty() ? std::string() : failure.holderName + ", ";
        return where + " is in use by another program (" + name + "process id " + pid +
               "), which has locked it in " + failure.lockFile + ". Close that program and try again.";
    }
    case OpenFailure::Reason::ConfigFailed:
        if (failure.namedPath) {
            return "The line settings (76800 baud, 8 data bits, no parity, 1 stop bit) could not be applied to " +
                   where + why + ". It may be a serial port that cannot run at 76800 baud.";
        }
        return "The line settings (76800 baud, 8 data bits, no parity, 1 stop bit) could not be applied to " +
               where + why + ". Unplug the radio, plug it in again and try again.";
    }
    return {};
}

std::string PortFailureText(const PortFailure& failure)
{
    const char* format = "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n";
    const char* operation = OperationName(failure.operation);
    // The first pass writes nothing and returns the length without the terminator. The second
    // needs one char more for it, which the last resize drops again: a length of 70 means a buffer
    // of 71 and a string of 70. Both passes must get the same arguments, or the text could be cut
    // short.
    const int size = std::snprintf(nullptr, 0, format, operation, failure.systemText.c_str(), failure.portNumber);
    if (size <= 0) return {};
    std::string report(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(report.data(), report.size(), format, operation, failure.systemText.c_str(), failure.portNumber);
    report.resize(static_cast<std::size_t>(size));
    return report;
}

}  // namespace trelvik
