#pragma once
// Runs a shell command line from a test and collects what it printed.

#include <string>

struct CommandRun {
    int status;       // the exit status, or -1 when the command did not exit normally
    std::string out;  // its standard output
};

CommandRun runCommand(const std::string& commandLine);

// The text in single quotes for the shell.
std::string shellQuote(const std::string& text);
