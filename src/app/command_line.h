#pragma once
// The command line: the first argument chooses what the process does.

enum CommandCode {
    kCommandRunAgent = 0,  // no argument, or any text not listed below
    kCommandHelp = 1,
    kCommandInstall = 2,
    kCommandUninstall = 3,
    kCommandStart = 4,
    kCommandStop = 5,
    kCommandReset = 6,
    kCommandStatus = 7,       // print status.json for a person; exit 0, 1 or 3
    kCommandVersion = 8,      // print the version; exit 0
    kCommandUpdateWatch = 9,  // "update-watch": the watcher of an update of the agent; not in the help
};

// The code of the first argument, compared exactly and case-sensitively; later
// arguments are never looked at.
int parseCommand(int argc, const char* const* argv);

// Writes the seven help lines to standard output.
void printHelp();
