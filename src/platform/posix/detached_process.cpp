#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/proc_stat.h"

extern char** environ;

namespace platform {

int startDetached(const std::string& file, const std::vector<std::string>& arguments) {
    // A shell in a new session starts the program in the background and ends at
    // once: the program is nobody's child that waits, so it never stays a zombie
    // of the agent, and the session keeps it from the agent's group and terminal.
    // The shell could not tell a program that cannot run from one that ended.
    if (access(nativePath(file).c_str(), X_OK) != 0) return errno;
    std::vector<std::string> words = {"/bin/sh", "-c", "\"$0\" \"$@\" &", nativePath(file)};
    for (const std::string& argument : arguments) words.push_back(argument);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t shell = 0;
    const int error = posix_spawn(&shell, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return error;
    int status = 0;
    while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

ProcessRecord currentProcessRecord() {
    const long pid = static_cast<long>(getpid());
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
