#pragma once
// How trelvik-cli is stopped from outside: SIGINT, SIGTERM and SIGHUP on
// Linux; Ctrl+C, Ctrl+Break and the console closing on Windows. The first
// one does not end the program: it runs the action set here (the command
// line cancels the exchange under way), and the command then takes the radio
// out of tuning mode, releases the port and says what state the radio is in
// before it exits with the interruption's status. A second one ends the
// program at once, after its last words (see SetLastWords).

#include <functional>
#include <string>

namespace trelvik::cli {

struct Interruption {
    int status = 0;    // the exit status that tells it: 130 for SIGINT and Ctrl+C, 143 for SIGTERM,
                       // Ctrl+Break and the console closing, 129 for SIGHUP
    std::string name;  // "SIGINT", "Ctrl+C", ...; empty when none came
    explicit operator bool() const { return status != 0; }
};

// Starts taking them. Call first thing in main(), before any other thread
// starts, so that on Linux every thread inherits the blocked signals.
void TakeInterrupts();

// The action a first interruption runs, on the thread that took it; at once
// if one came before. An empty function removes it. The action runs under a
// lock that Interrupted() takes as well: once Interrupted() says so, the
// action has run.
void OnInterrupt(std::function<void()> action);

// The first interruption taken, if any.
Interruption Interrupted();

// Forgets the interruption taken, so the next one is a first again: the SCPI
// console, where Ctrl+C ends the query under way and the console goes on.
void ForgetInterruption();

// What goes to standard output (the --json object) and to standard error if
// a second interruption ends the program before the command could say it
// itself; TakeLastWords() withdraws them just before the command prints its
// own outcome.
void SetLastWords(std::string forStandardOutput, std::string forStandardError);
void TakeLastWords();

// On Windows a console that closes ends the program once its handler
// returns: the handler waits for this (or a few seconds) first.
void InterruptHandled();

}  // namespace trelvik::cli
