#pragma once
// Reading the files of /proc, whose process may end between the open and the read.

#include <string>

// The whole text of a /proc file such as "/proc/<pid>/stat", or what was read
// before the process went away; empty when it is already gone. Never throws:
// a read of an ended process fails with ESRCH, which an istream turns into an
// exception.
std::string readProcFile(const std::string& path);

// The state letter and parent of a process, from /proc/<pid>/stat.
struct ProcessStat {
    char state = '?';  // '?' once the process is gone
    int parent = -1;
};
ProcessStat readProcessStat(int pid);
