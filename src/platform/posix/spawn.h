#pragma once
// The one way the POSIX backend starts a program: fork and execve, with what the
// child keeps from the agent chosen by the caller. Every child starts with the
// default signal dispositions, an empty signal mask and no inherited descriptor
// above 2, so that neither the agent's blocked stop signals nor its sockets reach a
// program it runs.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::posix {

struct SpawnOptions {
    // What a standard stream of the child is: the agent's own, the null device, or
    // (standard output only) the write end of a pipe whose read end the caller gets.
    enum class Stream { Inherit, Null, Pipe };
    // Where the child runs: in the agent's process group, in a group of its own
    // (its id is the child's), or in a new session.
    enum class Place { AgentGroup, OwnGroup, OwnSession };

    // The program and its arguments; arguments[0] is the program's path.
    std::vector<std::string> arguments;
    // A program name without '/' is looked for on PATH (glibc's posix_spawnp rules:
    // "/bin:/usr/bin" when PATH is unset, an empty entry is the working directory);
    // otherwise it is executed as given.
    bool searchPath = false;
    Stream input = Stream::Inherit;
    Stream output = Stream::Inherit;
    Stream error = Stream::Inherit;
    Place place = Place::AgentGroup;
    // The child is a child subreaper (PR_SET_CHILD_SUBREAPER): what its descendants
    // leave behind becomes its child rather than init's.
    bool childSubreaper = false;
    // Runs in the agent with the child's id while the child waits to exec; a child
    // whose agent dies meanwhile ends without running the program.
    std::function<void(pid_t)> beforeExec;
};

struct Spawned {
    pid_t pid = -1;
    int outputPipe = -1;  // the read end of the output pipe (close-on-exec), or -1
};

// Starts the program. 0 with `spawned` filled, or the errno of the failed start,
// exec failures included (the child is then reaped and nothing is left open).
int spawnProgram(const SpawnOptions& options, Spawned& spawned);

// Waits for the child's end and reaps it, retrying on EINTR. 0 with the wait
// status, or the errno of the failed wait.
int waitForChild(pid_t pid, int& status);

}  // namespace platform::posix
