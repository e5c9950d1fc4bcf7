#include "platform/posix/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::posix {

uint64_t processStartTime(pid_t pid, bool zombieIsGone) {
    char path[64];
    (void)snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[1024] = {};
    const ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0) return 0;
    // The name in parentheses may hold blanks and parentheses: the fields after it
    // start at the last closing one, with field 3, the state.
    const char* field = strrchr(line, ')');
    if (field == nullptr) return 0;
    if (zombieIsGone && field[1] == ' ' && field[2] == 'Z') return 0;
    for (int number = 2; number < 22 && field != nullptr; ++number) field = strchr(field + 1, ' ');
    return field == nullptr ? 0 : strtoull(field + 1, nullptr, 10);
}

}  // namespace platform::posix
