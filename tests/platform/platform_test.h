#pragma once
// What the platform tests share: which backend they run against, paths in the
// agent's own backslash form, and the test executable as a helper program.

#include <chrono>
#include <filesystem>
#include <string>

#if defined(_WIN32)
inline constexpr bool kWindowsBackend = true;
#else
inline constexpr bool kWindowsBackend = false;
#include <sys/stat.h>

// The process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};
#endif

// The path with backslashes, as the agent writes paths; the POSIX backend turns
// them back into slashes.
std::string agentPath(const std::filesystem::path& path);

// The text of a file that a program of the test writes, once it holds any: the
// sign that the program got that far. Empty when none came within the limit.
std::string waitForFile(const std::filesystem::path& path, std::chrono::seconds limit = std::chrono::seconds(60));

// This test executable, which also serves as the helper program of the tests: run
// with "helper" and a command, it does what runHelper below describes.
std::string helperProgram();

// Runs a helper command (argv without the program name and "helper"):
//   exit <code>                   ends with that exit code (unsigned 32-bit)
//   sleep <ms> [<marker>]         sleeps, then creates the marker file
//   recorded-sleep <record> <ms> <marker>
//                                 writes its process record ("<id> <start time>
//                                 <boot>"), sleeps, then creates the marker
//   detached <report> <release> <ended>
//                                 writes where it runs to the report (POSIX
//                                 "<session> <group>", Windows "job" or "nojob"),
//                                 waits up to a minute for the release file,
//                                 then writes the ended file
//   start-detached <report> <release> <ended>
//                                 writes where it runs to <report>.starter (on
//                                 Windows first entering a job that ends its
//                                 members with this process) and starts
//                                 "detached" with startDetached; exits with its
//                                 result
//   args <file> [<word>...]       writes each word on a line of its own
//   stop-install-step <report> <record> <marker>
//                                 runs "recorded-sleep <record> 60000 <marker>" as
//                                 an install step, stops the agent's install steps
//                                 once it runs, then tries a second step; writes
//                                 "<1 when the stop found a step> <first outcome>
//                                 <second outcome>" and ends at once
//   inherited <fd> [<report>]     POSIX: writes "<blocked> <ignored> <open>" to the
//                                 report or standard output: its blocked and
//                                 ignored signals (hexadecimal, as /proc shows
//                                 them) and whether the descriptor is open (1, 0)
//   read                          reads standard input to its end, then ends with 0
//   remove <path>                 removeTree on the path; its result is the exit code
//   lock <file> <report>          lockForProcess on the file; writes "<outcome>
//                                 <holder> <error>" and exits with the outcome
//   end-recorded <id> <start> <session> <boot>
//                                 endRecordedProgram on that record; exits with 1
//                                 when it ended something, else 0
//   append <file> <lines> <tag>   appends that many lines to the file as the
//                                 logger does: appendToFile, then the
//                                 rotation's fileSizeLow32, for each
//   cwd <file>                    writes the working directory
//   dispatcher <name>             calls the service dispatcher outside the service
//                                 manager; the exit code is the last error
//   service <name> <report>       runs as the service <name>, recording each step
//                                 in the report file, one line each
// Returns the exit code.
int runHelper(int argc, char** argv);

// A command line to be run from a .bat script on both backends: cmd and /bin/sh
// both read a double-quoted program path and blank-separated words.
std::string helperLine(const std::string& words);
