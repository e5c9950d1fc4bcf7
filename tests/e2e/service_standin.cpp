// A stand-in for systemd in the update tests: runs the agent in service mode
// (NOTIFY_SOCKET set, its notifications read and dropped) and starts it again
// whenever it exits without being stopped, as a unit with Restart= does. It takes
// the requests of the test's systemctl script from its folder: a file
// req.<id> holding start, stop, restart or try-restart; it answers with done.<id>.
// A stop sends SIGTERM to the agent's process group (the main process with what
// shares its group; the update's watcher has a session of its own, as
// KillMode=process spares it), then SIGKILL after five seconds. It keeps
// <folder>/state ("active", "activating" while a restart waits, or "inactive") and appends to <folder>/events one line
// per start and exit with the real time in milliseconds, for the time without a
// running agent. While <folder>/hold-requests exists, requests wait.
//
// usage: brimlock-service-standin FOLDER PROGRAM [ARGUMENT...]

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t ending = 0;

void onTerminate(int) { ending = 1; }

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Standin {
    std::string folder;
    std::vector<std::string> command;
    pid_t agent = -1;
    bool wanted = true;
    long long restartAt = 0;

    void event(const std::string& text) const {
        std::ofstream out(folder + "/events", std::ios::app);
        out << nowMs() << " " << text << "\n";
    }

    void writeState() const {
        const std::string path = folder + "/state";
        {
            std::ofstream out(path + ".tmp");
            // Waiting to start again counts as activating, as systemd's auto-restart does.
            out << (agent > 0 ? "active" : wanted ? "activating" : "inactive") << "\n";
        }
        rename((path + ".tmp").c_str(), path.c_str());
    }

    void start() {
        if (agent > 0) return;
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            signal(SIGTERM, SIG_DFL);
            std::vector<char*> argv;
            for (std::string& word : command) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(child, child);
        agent = child;
        event("start " + std::to_string(child));
        writeState();
    }

    void reaped(int status) {
        event("exit " + std::to_string(agent) + " " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        agent = -1;
        writeState();
        restartAt = nowMs() + 200;
    }

    void stop() {
        if (agent <= 0) return;
        kill(-agent, SIGTERM);
        const long long until = nowMs() + 5000;
        int status = 0;
        while (waitpid(agent, &status, WNOHANG) == 0) {
            if (nowMs() > until) kill(-agent, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // What shared its group (a shell's children) goes with it.
        kill(-agent, SIGKILL);
        reaped(status);
    }

    void handle(const std::string& request) {
        if (request == "stop") {
            wanted = false;
            stop();
            writeState();
        } else if (request == "start") {
            wanted = true;
            start();
        } else if (request == "restart" || (request == "try-restart" && agent > 0)) {
            stop();
            wanted = true;
            start();
        }
    }

    void takeRequests() {
        // A test holds the requests to keep a caller waiting in a state.
        if (access((folder + "/hold-requests").c_str(), F_OK) == 0) return;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "req.", 4) == 0) names.push_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string& name : names) {
            std::ifstream in(folder + "/" + name);
            std::string request;
            in >> request;
            in.close();
            unlink((folder + "/" + name).c_str());
            event("request " + request);
            handle(request);
            std::ofstream(folder + "/done." + name.substr(4)) << "\n";
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brimlock-service-standin FOLDER PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    Standin standin;
    standin.folder = argv[1];
    for (int i = 2; i < argc; ++i) standin.command.push_back(argv[i]);

    const std::string socketPath = standin.folder + "/notify";
    unlink(socketPath.c_str());
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (notify < 0 || bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("notify socket");
        return 1;
    }
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    signal(SIGTERM, onTerminate);
    signal(SIGINT, onTerminate);

    standin.start();
    while (!ending) {
        char message[512];
        while (recv(notify, message, sizeof message, 0) > 0) {
        }
        int status = 0;
        if (standin.agent > 0 && waitpid(standin.agent, &status, WNOHANG) == standin.agent) standin.reaped(status);
        if (standin.agent <= 0 && standin.wanted && nowMs() >= standin.restartAt) standin.start();
        standin.takeRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    standin.wanted = false;
    standin.stop();
    return 0;
}
