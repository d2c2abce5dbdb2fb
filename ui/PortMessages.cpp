/*
 * Puts port failures into words: an open failure becomes advice on getting the port to open, a
 * failed transfer becomes a fixed-format report. NoDeviceMessage adds what OpenFailureExplanation
 * returns to the general text, so an empty explanation means there is nothing to add. The
 * functions keep no state and touch no port.
 */
#include "ui/PortMessages.h"

#include <cstdio>

#include "ui/Texts.h"

namespace trelvik {

namespace {

const char* OperationName(PortFailure::Operation operation)
{
    switch (operation) {
    case PortFailure::Operation::Write: return "WriteFile()";
    case PortFailure::Operation::Read: return "ReadFile()";
    case PortFailure::Operation::ReadCompletion: return "GetOverlappedResults() in ReadFile()";
    }
    return "";
}

}  // namespace

std::string NoDeviceMessage(const OpenFailure& failure)
{
    std::string message = text::NoDevice;
    const std::string why = OpenFailureExplanation(failure);
    // The reasons None and NotFound explain nothing, so the general text then stands without a
    // trailing blank line.
    if (!why.empty()) message += "\n\n" + why;
    return message;
}

std::string OpenFailureExplanation(const OpenFailure& failure)
{
    const std::string where =
        failure.devicePath.empty() ? std::string("the radio's serial port") : failure.devicePath;
    // Carries its own leading space and brackets, so it can follow any sentence, and an empty
    // detail leaves no stray "()".
    const std::string why = failure.detail.empty() ? std::string() : " (" + failure.detail + ")";
    switch (failure.reason) {
    case OpenFailure::Reason::None:
    case OpenFailure::Reason::NotFound:
        return {};
    case OpenFailure::Reason::FoundNoTty:
        return "The radio's USB serial bridge is connected, but no usable serial port is attached to it" + why +
               ". A braille-display service (brltty) often claims this bridge: remove or disable brltty, then "
               "unplug the radio and plug it in again.";
    case OpenFailure::Reason::PermissionDenied:
        return "This user may not open " + where + why +
               ". Add the user to the device's group (usually dialout), then log out and log in again.";
    case OpenFailure::Reason::Busy:
        return where + " is held by another program" + why +
               ". Close that program (ModemManager is a usual suspect, or another copy of this tool) and try "
               "again.";
    case OpenFailure::Reason::ConfigFailed:
        return "The line settings (76800 baud, 8 data bits, no parity, 1 stop bit) could not be applied to " +
               where + why + ". Unplug the radio, plug it in again and try again.";
    }
    return {};
}

std::string PortFailureText(const PortFailure& failure)
{
    const char* format = "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n";
    const char* operation = OperationName(failure.operation);
    // The pass with a null buffer only measures, as the system's text has no fixed length. The
    // size excludes the terminating null: for 120 characters the buffer is 121 bytes, and the last
    // resize drops the null again.
    const int size = std::snprintf(nullptr, 0, format, operation, failure.systemText.c_str(), failure.portNumber);
    if (size <= 0) return {};
    std::string report(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(report.data(), report.size(), format, operation, failure.systemText.c_str(), failure.portNumber);
    report.resize(static_cast<std::size_t>(size));
    return report;
}

}  // namespace trelvik
