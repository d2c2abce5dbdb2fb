#pragma once
// The advice in the port messages that names the platform's own things: its
// port names, where its ports are listed, what usually holds a port there.
// Each platform's words are in the file the build picks (linux/, windows/).

namespace trelvik {

struct PlatformAdvice {
    const char* checkNamedPort;
    const char* portExample;
    const char* portArgument;
    const char* bridgeWithoutPort;
    const char* permission;
    const char* usualHolders;
};

const PlatformAdvice& TheAdvice();

}  // namespace trelvik
