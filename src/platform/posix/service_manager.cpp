// The service manager on a Linux host is systemd. A service is the unit
// "<name>.service" in the unit directory (/etc/systemd/system, or the directory in
// BRIMLOCK_UNIT_DIR, which exists for tests); creating it writes the unit, and
// starting, stopping, enabling and disabling it go to systemctl. Last-error codes
// are the Windows codes for the service conditions (exists, does not exist,
// running, not active, bad handle or parameter), errno for a failed system call,
// and systemctl's exit status when it refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_file.h"
#include "platform/native_service_manager.h"
#include "platform/posix/service_dispatcher.h"
#include "platform/posix/systemctl.h"
#include "platform/posix/systemd_unit.h"

namespace platform::native {
namespace {

using posix::runSystemctl;
using posix::SystemctlRun;
using posix::UnitFile;

constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
constexpr uint32_t kScManagerCreateService = 0x0002;
constexpr uint32_t kServiceDisabled = 4;
constexpr int kErrorInvalidName = 123;

thread_local int lastErrorCode = 0;

std::string unitDirectory() {
    const char* directory = std::getenv("BRIMLOCK_UNIT_DIR");
    return directory != nullptr && *directory != '\0' ? directory : kDefaultUnitDirectory;
}

// Unit names may hold letters, digits and ":_.\-"; the backslash is left out so
// that no name needs systemd's escaping.
bool isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

int writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Every user may read a unit; only root changes it.
constexpr uint32_t kUnitFileMode = 0644;

// Creates the file only if it does not exist yet; EEXIST when it does.
int createFileExclusively(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUnitFileMode);
    if (fd < 0) return errno;
    int error = writeAll(fd, text);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) unlink(path.c_str());
    return error;
}

int readWholeFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int error = errno;
            close(fd);
            return error;
        }
    }
    close(fd);
    return 0;
}

// A state word of "systemctl is-active" ("active", "activating", "failed"...) that
// means the service is not running; anything else counts as running, as a start or
// stop pending does on Windows.
bool isStopped(const std::string& activeState) {
    return activeState == "inactive" || activeState == "failed" || activeState.empty();
}

class SystemdServiceManager : public ServiceManager {
public:
    ScHandle openServiceManager(uint32_t desiredAccess) override {
        std::string directory = unitDirectory();
        struct stat info {};
        if (stat(directory.c_str(), &info) != 0) return fail(errno);
        if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
        // Creating a service writes a unit: without that right here, refuse as the
        // Windows manager refuses a user who is not an administrator.
        if ((desiredAccess & kScManagerCreateService) != 0 && access(directory.c_str(), W_OK) != 0) {
            return fail(errno);
        }
        return add(Entry{false, directory, std::string()});
    }

    ScHandle createService(ScHandle manager, const ServiceConfig& config) override {
        Entry owner;
        if (!find(manager, false, owner)) return fail(kErrorInvalidHandle);
        if (!isValidServiceName(config.serviceName)) return fail(kErrorInvalidName);
        bool enable = config.startType == kServiceAutoStart;
        if (config.serviceType != kServiceWin32OwnProcess ||
            (!enable && config.startType != kServiceDemandStart && config.startType != kServiceDisabled)) {
            return fail(kErrorInvalidParameter);
        }
        std::optional<std::string> displayName = posix::unitText(config.displayName);
        std::optional<std::string> execStart = posix::execStartValue(config.binaryPath);
        if (!displayName || !execStart) return fail(kErrorInvalidParameter);

        Entry service{true, owner.directory, config.serviceName};
        int error = createFileExclusively(service.unitPath(), posix::serviceUnitText(*displayName, *execStart));
        if (error == EEXIST) return fail(kErrorServiceExists);
        if (error != 0) return fail(error);

        SystemctlRun run = runSystemctl({"daemon-reload"});
        if (run.succeeded() && enable) run = runSystemctl({"--quiet", "enable", service.unitName()});
        if (!run.succeeded()) {
            // A service that cannot be registered is not left half created.
            unlink(service.unitPath().c_str());
            runSystemctl({"daemon-reload"});
            return fail(run.errorCode());
        }
        return add(service);
    }

    ScHandle openService(ScHandle manager, const std::string& serviceName, uint32_t) override {
        Entry owner;
        if (!find(manager, false, owner)) return fail(kErrorInvalidHandle);
        if (!isValidServiceName(serviceName)) return fail(kErrorInvalidName);
        Entry service{true, owner.directory, serviceName};
        struct stat info {};
        if (stat(service.unitPath().c_str(), &info) != 0) {
            return fail(errno == ENOENT ? kErrorServiceDoesNotExist : errno);
        }
        return add(service);
    }

    bool startService(ScHandle handle) override {
        Entry service;
        if (!find(handle, true, service)) return failed(kErrorInvalidHandle);
        std::string state;
        if (!queryActiveState(service, state)) return false;
        if (!isStopped(state)) return failed(kErrorServiceAlreadyRunning);
        SystemctlRun run = runSystemctl({"start", service.unitName()});
        return run.succeeded() || failed(run.errorCode());
    }

    bool controlService(ScHandle handle, uint32_t control, ServiceStatus& status) override {
        Entry service;
        if (!find(handle, true, service)) return failed(kErrorInvalidHandle);
        if (control != kServiceControlStop) return failed(kErrorInvalidServiceControl);
        std::string state;
        if (!queryActiveState(service, state)) return false;
        if (isStopped(state)) return failed(kErrorServiceNotActive);
        // Queued, not waited for, as the Windows manager only delivers the control:
        // a service that takes long to stop must not hold the command.
        SystemctlRun run = runSystemctl({"--no-block", "stop", service.unitName()});
        if (!run.succeeded()) return failed(run.errorCode());
        status = ServiceStatus{kServiceWin32OwnProcess, kServiceStopPending, 0, 0, 0, 0, 0};
        return true;
    }

    bool queryServiceStatus(ScHandle handle, ServiceStatus& status) override {
        Entry service;
        if (!find(handle, true, service)) return failed(kErrorInvalidHandle);
        std::string state;
        if (!queryActiveState(service, state)) return false;
        const uint32_t current = isStopped(state)          ? kServiceStopped
                                 : state == "activating"   ? kServiceStartPending
                                 : state == "deactivating" ? kServiceStopPending
                                                           : kServiceRunning;
        status = ServiceStatus{kServiceWin32OwnProcess, current, 0, 0, 0, 0, 0};
        return true;
    }

    // Only the Windows installer's actions ask, and they run on Windows alone.
    bool queryServiceBinaryPath(ScHandle, std::string&) override { return failed(ENOSYS); }

    bool deleteService(ScHandle handle) override {
        Entry service;
        if (!find(handle, true, service)) return failed(kErrorInvalidHandle);
        SystemctlRun run = runSystemctl({"--quiet", "disable", service.unitName()});
        if (!run.succeeded()) return failed(run.errorCode());
        if (unlink(service.unitPath().c_str()) != 0) return failed(errno);
        run = runSystemctl({"daemon-reload"});
        return run.succeeded() || failed(run.errorCode());
    }

    // Restart actions become Restart=on-failure after the first action's delay.
    // Since the last action repeats for every later failure, restarts never run
    // out: no start limit. The reset period has nothing left to reset. Other
    // actions (reboot, run a command) have no unit form here.
    bool changeServiceConfig2(ScHandle handle, const ServiceFailureActions& actions) override {
        for (const ServiceAction& action : actions.actions) {
            if (action.type != kScActionRestart) return failed(kErrorInvalidParameter);
        }
        return editUnit(handle, [&actions](UnitFile& unit) {
            if (actions.actions.empty()) {
                unit.remove("Unit", "StartLimitIntervalSec");
                unit.remove("Service", "Restart");
                unit.remove("Service", "RestartSec");
                return;
            }
            unit.set("Unit", "StartLimitIntervalSec", "0");
            unit.set("Service", "Restart", "on-failure");
            unit.set("Service", "RestartSec", posix::restartSecValue(actions.actions.front().delay));
        });
    }

    bool changeServiceConfig2(ScHandle handle, const ServiceDescription& description) override {
        std::optional<std::string> text = posix::unitText(description.description);
        if (!text) return failed(kErrorInvalidParameter);
        return editUnit(handle, [&text](UnitFile& unit) {
            // A unit written without a display name keeps only the description.
            const std::string displayName = unit.value("Unit", "X-DisplayName").value_or("");
            unit.set("Unit", "Description", posix::unitDescription(displayName, *text));
        });
    }

    void closeServiceHandle(ScHandle handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.erase(handle.id);
    }

    bool startServiceCtrlDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) override {
        int error = 0;
        return posix::runServiceDispatcher(serviceName, serviceMain, error) || failed(error);
    }

    ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName,
                                                   ServiceHandlerFunction handler) override {
        int error = 0;
        ServiceStatusHandle handle = posix::registerServiceHandler(serviceName, handler, error);
        if (!handle) lastErrorCode = error;
        return handle;
    }

    bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) override {
        int error = 0;
        return posix::reportServiceStatus(handle, status, error) || failed(error);
    }

    // Under systemd, standard error is the service's journal.
    void outputDebugString(const std::string& text) override {
        (void)std::fputs(text.c_str(), stderr);
        (void)std::fflush(stderr);
    }

    bool setConsoleCtrlHandler(ConsoleStopFunction onStop) override {
        int error = 0;
        return posix::watchConsoleStop(onStop, error) || failed(error);
    }

    int lastError() override { return lastErrorCode; }

private:
    struct Entry {
        bool isService = false;
        std::string directory;
        std::string serviceName;
        std::string unitName() const { return serviceName + ".service"; }
        std::string unitPath() const { return directory + "/" + unitName(); }
    };

    static ScHandle fail(int error) {
        lastErrorCode = error;
        return ScHandle{};
    }

    static bool failed(int error) {
        lastErrorCode = error;
        return false;
    }

    ScHandle add(const Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t id = nextId_++;
        handles_[id] = entry;
        return ScHandle{id};
    }

    bool find(ScHandle handle, bool wantService, Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle.id);
        if (it == handles_.end() || it->second.isService != wantService) return false;
        entry = it->second;
        return true;
    }

    // The unit's state word; is-active exits nonzero for every state but "active",
    // so only a systemctl that could not run is a failure here.
    static bool queryActiveState(const Entry& service, std::string& state) {
        SystemctlRun run = runSystemctl({"is-active", service.unitName()}, true);
        if (run.spawnError != 0) return failed(run.spawnError);
        state = run.output;
        while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
        return true;
    }

    template <typename Edit>
    bool editUnit(ScHandle handle, Edit edit) {
        Entry service;
        if (!find(handle, true, service)) return failed(kErrorInvalidHandle);
        std::string text;
        int error = readWholeFile(service.unitPath(), text);
        if (error != 0) return failed(error == ENOENT ? kErrorServiceDoesNotExist : error);
        UnitFile unit(text);
        edit(unit);
        // In one step and on the disk, so systemd never reads half a unit, also
        // after a power cut.
        error = writeFileDurably(service.unitPath(), unit.text(), {kUnitFileMode});
        if (error != 0) return failed(error);
        SystemctlRun run = runSystemctl({"daemon-reload"});
        return run.succeeded() || failed(run.errorCode());
    }

    std::mutex mutex_;
    std::map<uint64_t, Entry> handles_;
    uint64_t nextId_ = 1;
};

}  // namespace

ServiceManager& serviceManager() {
    // Never destroyed: the service thread may still use it while the process ends.
    static SystemdServiceManager* manager = new SystemdServiceManager();
    return *manager;
}

}  // namespace platform::native
