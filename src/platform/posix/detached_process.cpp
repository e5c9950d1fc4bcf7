#include "platform/detached_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/posix/proc_stat.h"
#include "platform/posix/spawn.h"

namespace platform {

int startDetached(const std::string& file, const std::vector<std::string>& arguments) {
    // A shell in a new session starts the program in the background and ends at
    // once: the program is nobody's child that waits, so it never stays a zombie
    // of the agent, and the session keeps it from the agent's group and terminal.
    // The shell could not tell a program that cannot run from one that ended.
    if (access(nativePath(file).c_str(), X_OK) != 0) return errno;
    std::vector<std::string> words = {"/bin/sh", "-c", "\"$0\" \"$@\" &", nativePath(file)};
    for (const std::string& argument : arguments) words.push_back(argument);
    posix::SpawnOptions options;
    options.arguments = std::move(words);
    options.input = posix::SpawnOptions::Stream::Null;
    options.output = posix::SpawnOptions::Stream::Null;
    options.error = posix::SpawnOptions::Stream::Null;
    options.place = posix::SpawnOptions::Place::OwnSession;
    posix::Spawned shell;
    if (const int error = posix::spawnProgram(options, shell); error != 0) return error;
    int status = 0;
    posix::waitForChild(shell.pid, status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

ProcessRecord currentProcessRecord() {
    const pid_t pid = getpid();
    ProcessRecord record;
    record.id = static_cast<uint64_t>(pid);
    record.startTime = posix::processStartTime(pid, true);
    record.session = static_cast<uint64_t>(getsid(0));
    record.boot = currentBootId();
    return record;
}

ProcessRecord processRecordOf(uint64_t id) {
    ProcessRecord record;
    if (id == 0 || id > static_cast<uint64_t>(INT32_MAX)) return record;
    record.startTime = posix::processStartTime(static_cast<pid_t>(id), true);
    if (record.startTime == 0) return record;
    record.id = id;
    record.session = static_cast<uint64_t>(getsid(static_cast<pid_t>(id)));
    record.boot = currentBootId();
    return record;
}

bool isProcessRunning(const ProcessRecord& record) {
    if (record.id == 0 || record.startTime == 0 || record.id > static_cast<uint64_t>(INT32_MAX)) return false;
    // Start times count from boot: in another boot they name other processes.
    if (!record.boot.empty() && record.boot != currentBootId()) return false;
    return posix::processStartTime(static_cast<pid_t>(record.id), true) == record.startTime;
}

int swapExecutable(const std::string& replacement, const std::string& target) {
    return rename(nativePath(replacement).c_str(), nativePath(target).c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
