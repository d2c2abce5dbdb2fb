#pragma once
// The system's own texts that every front end says, the window as a box and
// the command line on standard error: a job's failed step, a port that is
// missing or failed, a transmitter the radio did not confirm off.

namespace trelvik {

namespace text {
inline constexpr const char* Caption = "Trelvik";
inline constexpr const char* NoDevice = "No device detected. Please check the connection and try again.";
inline constexpr const char* CheckRadio = "Please check the Radio status.";
// A job's failed step, each named for the step; the number in the text is
// what the user and support have always seen.
inline constexpr const char* ReadBlockFailed = "Read Error #3 \r\n\r\nUnable to read the Device. Please try again.";
inline constexpr const char* WriteBlockFailed = "Write Error #3 \r\n\r\nUnable to write. Please try again.";
inline constexpr const char* SetupSwitchOffFailed =
    "Write Error #3 \r\n\r\nUnable to read the Device. Please Press the Start button to try again.";
inline constexpr const char* TestChannelFailed = "Write Error #1 \r\n\r\nUnable to read the Device. Please try again.";
inline constexpr const char* LiveValueFailed = "Write Error #2 \r\n\r\nUnable to read the Device. Please try again.";
// Said when the front end closes and the radio has not confirmed that its
// test transmitter is off: in a box offering TryAgain and CloseAnyway, or on
// standard error when nobody may be there to read a box.
inline constexpr const char* MayStillTransmit =
    "The radio did not confirm that its test transmitter is off. It may still be transmitting.\r\n\r\n"
    "To stop it, switch the radio off.";
inline constexpr const char* PortErrorCaption = "Application Error";
}  // namespace text

}  // namespace trelvik
