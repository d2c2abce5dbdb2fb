#pragma once
// The search for the radio's port over its instance names, the same on every
// platform: each name (LineSettings.h) is looked up in turn by the platform's
// lookup, and the first port found that opens ends the search.

#include <optional>
#include <string>
#include <string_view>

#include "serial/LineSettings.h"
#include "serial/SerialLink.h"

namespace trelvik {

// What the platform's lookup found for one instance name.
struct PortLookup {
    enum class Outcome {
        Found,     // devicePath names the port
        Unusable,  // the device is there but offers no usable port
        NotFound,  // no device with this identity and instance name
    };
    Outcome outcome = Outcome::NotFound;
    std::string devicePath;  // "/dev/ttyUSB0", "COM3" when Found
    int portNumber = -1;     // the port's number (ttyUSB3, COM3 -> 3) when Found
    std::string detail;      // for Unusable: what was seen
};

// How an attempt to open a port that was found went.
struct OpenAttempt {
    enum class Outcome {
        Opened,       // open and set up
        SetUpFailed,  // opened, but the line could not be set up: no other port is tried
        NotOpened,    // could not be opened: the next instance name may do better
    };
    Outcome outcome = Outcome::NotOpened;
    OpenFailure failure;  // NotOpened: why
};

// How the search ended.
struct RadioSearchEnd {
    bool opened = false;
    // Not opened, and the port's own failure is not already in place (as it
    // is after SetUpFailed): the failure to report.
    std::optional<OpenFailure> failure;
};

// `lookUp(name)` gives a PortLookup; `tryOpen(lookup)` is called for every
// lookup that is not Unusable, so the port can record what it tries, and
// opens the port when it was Found, giving an OpenAttempt. A lookup that
// finds the radio unusable ends the search at once; a radio that was found
// but could not be opened says more than a later name's "nothing there".
template <typename LookUp, typename TryOpen>
RadioSearchEnd SearchRadioPort(LookUp&& lookUp, TryOpen&& tryOpen)
{
    std::optional<OpenFailure> firstFailure;
    for (const std::string_view name : kRadioInstanceNames) {
        const PortLookup lookup = lookUp(name);
        if (lookup.outcome == PortLookup::Outcome::Unusable) {
            OpenFailure failure;
            failure.reason = OpenFailure::Reason::FoundNoTty;
            failure.detail = lookup.detail;
            return {false, failure};
        }
        const OpenAttempt attempt = tryOpen(lookup);
        switch (attempt.outcome) {
        case OpenAttempt::Outcome::Opened: return {true, std::nullopt};
        case OpenAttempt::Outcome::SetUpFailed: return {false, std::nullopt};
        case OpenAttempt::Outcome::NotOpened:
            if (lookup.outcome == PortLookup::Outcome::Found && !firstFailure) firstFailure = attempt.failure;
            break;
        }
    }
    if (firstFailure) return {false, firstFailure};
    OpenFailure failure;
    failure.reason = OpenFailure::Reason::NotFound;
    return {false, failure};
}

}  // namespace trelvik
