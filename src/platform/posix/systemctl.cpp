#include "platform/posix/systemctl.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/spawn.h"

namespace platform::posix {

SystemctlRun runSystemctl(const std::vector<std::string>& arguments, bool captureOutput) {
    SystemctlRun run;
    SpawnOptions options;
    options.arguments.push_back("systemctl");
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.searchPath = true;
    if (captureOutput) options.output = SpawnOptions::Stream::Pipe;
    Spawned child;
    if (const int error = spawnProgram(options, child); error != 0) {
        run.spawnError = error;
        return run;
    }

    if (captureOutput) {
        char chunk[512];
        for (;;) {
            ssize_t n = read(child.outputPipe, chunk, sizeof chunk);
            if (n > 0) {
                run.output.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(child.outputPipe);
    }

    int status = 0;
    int waitError = waitForChild(child.pid, status);
    if (waitError != 0) {
        run.spawnError = waitError;
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.status = 128 + WTERMSIG(status);
    }
    return run;
}

}  // namespace platform::posix
