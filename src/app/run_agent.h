#pragma once
// The common start of all agent work.

#include <string>

// Makes the executable's directory the working directory, initialises libcurl for
// the process and constructs the Agent. With resetOnly false it then runs the loop
// for ever; with resetOnly true it runs one ResetState exchange and ends the process
// with exit code 0. It returns only when libcurl cannot be initialised.
void runAgent(bool resetOnly);

// The directory part of an executable path: everything before its last path
// separator (a backslash, or a slash, which Windows accepts too). Empty when the
// path has no separator.
std::string executableDirectory(const std::string& executablePath);

// Takes the lock that lets one agent run in the executable's folder
// (agent.lock beside it), held until the process ends. False, after the line
// "another Brimlock agent (process <id>) runs in this folder, exiting" on standard
// error, when another running agent holds it. A lock that cannot be made at all is
// reported ("cannot lock <file>, error = <code>; running without the lock") and
// gives true.
bool holdAgentLock();
