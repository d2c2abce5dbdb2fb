// trelvik-radio-sim: a simulated radio on a pseudo-terminal. Prints the port
// path on the first line of stdout, logs every frame in hex to stderr, and
// serves until SIGINT or SIGTERM.
//
//   trelvik-radio-sim [--paced] [--block HEX56] [--commands] [--bench [--seed N]]
//   trelvik-radio-sim --help | --version
//
// With --bench it also serves the simulated bench instruments, which read
// this radio's carrier: one line each after the port's, "<role> <resource>
// <profile> loss <dB>", then an empty line.
//
// With --commands it also takes one command a line on standard input, for a
// test that drives it from another process (the Windows serial test under
// Wine): "hangup" (the radio unplugged), "comeback" (plugged in again),
// "unsolicited HEX..." (bytes sent unasked).

#include <pthread.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"
#include "version/Version.h"

namespace {

// On standard output when asked for, on standard error after a mistake.
void Usage(std::FILE* to)
{
    std::fputs("Usage: trelvik-radio-sim [OPTION]...\n"
               "A simulated radio on a pseudo-terminal: prints the port's path on the first line,\n"
               "logs every frame in hex on standard error, and serves until SIGINT or SIGTERM.\n"
               "  --paced        send replies at line rate (76800 baud)\n"
               "  --block HEX56  the radio's 28-byte tuning block as 56 hex digits\n"
               "  --commands     take commands on standard input: hangup, comeback,\n"
               "                 unsolicited HEX...\n"
               "  --bench        also serve a simulated power meter, frequency counter and\n"
               "                 radio test set that measure this radio's carrier; prints\n"
               "                 one line each after the port's: ROLE RESOURCE PROFILE loss DB\n"
               "  --seed N       the simulated unit's RF spread (with --bench; default 1)\n"
               "  --help         show this help\n"
               "  --version      show the program's version\n",
               to);
}

// 56 hex digits; blanks, colons and dashes between them are allowed.
std::optional<std::array<std::uint8_t, 28>> ParseBlock(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.size() != 56) return std::nullopt;
    std::array<std::uint8_t, 28> block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return block;
}

// Hex bytes separated by blanks ("55 01 04"); nothing for anything else.
std::optional<std::vector<std::uint8_t>> ParseBytes(std::istringstream& words)
{
    std::vector<std::uint8_t> bytes;
    std::string word;
    while (words >> word) {
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// Serves the command lines of standard input until it ends.
void ServeCommands(trelvik::sim::SimRadio& radio)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "hangup") {
            radio.HangUp();
        } else if (command == "comeback") {
            if (!radio.ComeBack()) std::fprintf(stderr, "sim: could not come back\n");
        } else if (command == "unsolicited") {
            if (auto bytes = ParseBytes(words)) {
                radio.SendUnsolicited(*bytes);
            } else {
                std::fprintf(stderr, "sim: unsolicited wants hex bytes: %s\n", line.c_str());
            }
        } else if (!command.empty()) {
            std::fprintf(stderr, "sim: unknown command: %s\n", line.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool paced = false;
    bool commands = false;
    bool bench = false;
    std::uint32_t seed = 1;
    std::array<std::uint8_t, 28> block = trelvik::sim::kDemoBlock;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--paced") {
            paced = true;
        } else if (arg == "--commands") {
            commands = true;
        } else if (arg == "--bench") {
            bench = true;
        } else if (arg == "--seed" && i + 1 < argc) {
            const std::string text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long value = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0 ||
                value > 0xFFFFFFFFul) {
                std::fprintf(stderr, "%s: --seed wants a whole number from 0 to 4294967295\n", argv[0]);
                return 2;
            }
            seed = static_cast<std::uint32_t>(value);
        } else if (arg == "--block" && i + 1 < argc) {
            auto parsed = ParseBlock(argv[++i]);
            if (!parsed) {
                std::fprintf(stderr, "%s: --block wants 56 hex digits (28 bytes)\n", argv[0]);
                return 2;
            }
            block = *parsed;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("trelvik-radio-sim %s\n", trelvik::kVersion);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], arg.c_str());
            Usage(stderr);
            return 2;
        }
    }

    // Blocked before the serving thread starts, so it inherits the mask and
    // the signals reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    trelvik::sim::SimRadio radio;
    radio.SetBlock(block);
    radio.SetPaced(paced);
    radio.SetLogging(true);
    if (!radio.Start()) {
        std::fprintf(stderr, "%s: could not open a pseudo-terminal: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", radio.PortPath().c_str());
    // Made after the radio and ended before it: it follows the radio's state.
    std::unique_ptr<trelvik::simbench::SimBench> simulatedBench;
    if (bench) {
        simulatedBench = std::make_unique<trelvik::simbench::SimBench>(seed);
        if (!simulatedBench->Start()) {
            std::fprintf(stderr, "%s: could not serve the simulated bench: %s\n", argv[0], std::strerror(errno));
            radio.Stop();
            return 1;
        }
        simulatedBench->Follow(&radio);
        for (const auto& served : simulatedBench->Resources()) {
            std::printf("%s %s %s loss %g\n", served.role.c_str(), served.resource.c_str(), served.profile.c_str(),
                        served.pathLossDb);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    if (commands) {
        // Ends with standard input; the process ends on its signal.
        std::thread(ServeCommands, std::ref(radio)).detach();
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "sim: %s, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    simulatedBench.reset();
    radio.Stop();
    // The command thread may sit in a read of standard input for ever; the
    // process ends without waiting for it or running past the radio's end.
    if (commands) std::_Exit(0);
    return 0;
}
