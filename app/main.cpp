#include "app/CQuorbelApp.h"
#include "app/ShutdownGuard.h"

int main(int argc, char** argv)
{
    trelvik::CQuorbelApp app(argc, argv);
    const int exitCode = app.Run();
    // Ended by a signal: once everything is down, by that signal itself.
    if (const int signal = trelvik::ShutdownGuard::EndingSignal()) trelvik::ShutdownGuard::EndBySignal(signal);
    return exitCode;
}
