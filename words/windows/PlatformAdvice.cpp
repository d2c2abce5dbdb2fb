/*
 * Supplies the Windows wording for the same port messages, naming COM ports and the Device
 * Manager.
 */
#include "words/PlatformAdvice.h"

namespace trelvik {

const PlatformAdvice& TheAdvice()
{
    // Entries follow the field order of PlatformAdvice; keep it when editing.
    static constexpr PlatformAdvice advice{
        "Check the port given with --port (the Device Manager lists the COM ports), and that the cable is connected.",
        "the radio's COM port, such as COM3",
        "--port COMn",
        "Unplug the radio, plug it in again, and check its driver in the Device Manager.",
        "",
        "a terminal program, or another copy of this tool",
    };
    return advice;
}

}  // namespace trelvik
