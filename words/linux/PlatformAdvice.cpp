/*
 * Supplies the Linux wording that the port messages splice into their sentences.
 */
#include "words/PlatformAdvice.h"

namespace trelvik {

const PlatformAdvice& TheAdvice()
{
    // Filled by position: the fields are all const char*, so a swapped pair would still compile.
    // Static, so the returned reference outlives the call.
    static constexpr PlatformAdvice advice{
        "Check the path given with --port, and that the cable is connected.",
        "the radio's serial device, such as /dev/ttyUSB0",
        "--port PATH",
        "A braille-display service (brltty) often claims this bridge: remove or disable brltty, then unplug the "
        "radio and plug it in again.",
        " Add the user to the device's group (usually dialout), then log out and log in again.",
        "ModemManager is a usual suspect, or another copy of this tool",
    };
    return advice;
}

}  // namespace trelvik
