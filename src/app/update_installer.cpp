#include "app/update_installer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "platform/system_info.h"

namespace {

constexpr size_t kMagicBytes = 15;
constexpr size_t kTrailerBytes = 8 + kMagicBytes;
constexpr size_t kMarkerBytes = 23;
static_assert(sizeof "BRIMLOCKUPDATE2" - 1 == kMagicBytes, "the magic text's length");
static_assert(sizeof "<BRIMLOCK-INSTALL-PATH>" - 1 == kMarkerBytes, "the marker's length");
// Where the module folder goes when the package names none (the development
// server fills the placeholder in; a real server hands out the file as made).
const char* const kDefaultInstallPath = "C:\\Program Files\\BrimlockUpdate";
constexpr int kStopChecks = 120;
constexpr uint32_t kStopCheckPauseMs = 1000;

bool onWindows() { return std::strcmp(platform::executableSuffix(), ".exe") == 0; }

struct Payload {
    std::string installPath;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool readAt(FILE* file, uint64_t offset, char* into, size_t bytes) {
    return fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && fread(into, 1, bytes, file) == bytes;
}

// The install path ends with a NUL just before the executable and begins after the
// last marker in front of it.
bool readInstallPath(FILE* file, uint64_t executableStart, std::string& path) {
    const uint64_t window = std::min<uint64_t>(executableStart, kMarkerBytes + kUpdatePathMaxBytes + 1);
    std::string bytes(static_cast<size_t>(window), '\0');
    if (window <= kMarkerBytes || !readAt(file, executableStart - window, &bytes[0], bytes.size())) return false;
    if (bytes.back() != '\0') return false;
    const size_t marker = bytes.rfind(kUpdatePathMarker, bytes.size() - 1 - kMarkerBytes);
    if (marker == std::string::npos) return false;
    path = bytes.substr(marker + kMarkerBytes, bytes.size() - 1 - marker - kMarkerBytes);
    return path.find('\0') == std::string::npos;
}

bool readTrailer(FILE* file, Payload& payload) {
    if (fseek(file, 0, SEEK_END) != 0) return false;
    const long end = ftell(file);
    if (end < static_cast<long>(kTrailerBytes)) return false;
    char trailer[kTrailerBytes];
    if (!readAt(file, static_cast<uint64_t>(end) - kTrailerBytes, trailer, sizeof trailer)) return false;
    if (std::memcmp(trailer + 8, kUpdateMagic, kMagicBytes) != 0) return false;
    payload.size = 0;
    for (int i = 7; i >= 0; --i) payload.size = (payload.size << 8) | static_cast<unsigned char>(trailer[i]);
    if (payload.size == 0 || payload.size > static_cast<uint64_t>(end) - kTrailerBytes) return false;
    payload.offset = static_cast<uint64_t>(end) - kTrailerBytes - payload.size;
    if (!readInstallPath(file, payload.offset, payload.installPath)) return false;
    if (payload.installPath.empty() || payload.installPath[0] == '@') payload.installPath = kDefaultInstallPath;
    return true;
}

// The new executable gets the mode and owner of the one it replaces, whatever the
// umask, as a rollback's restore does.
int copyPayload(FILE* in, const Payload& payload, const std::string& agent, const std::string& to) {
    if (fseek(in, static_cast<long>(payload.offset), SEEK_SET) != 0) return -1;
    std::string program(static_cast<size_t>(payload.size), '\0');
    if (fread(&program[0], 1, program.size(), in) != program.size()) return -1;
    return platform::writeFileDurably(to, program, platform::accessOf(agent).value_or(platform::FileAccess{0755}));
}

bool writeText(const std::string& path, const std::string& text) {
    FILE* file = platform::openFile(path, "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// The module folder: a probe that passes while the service runs, a stop that does
// nothing (the service manager stops and starts the agent).
void layOutModule(const std::string& installPath) {
    platform::createDirectory(installPath);
    platform::createDirectory(installPath + "\\admin");
    // A place that was there before may be another user's: no script goes there
    // unless no other user can have changed it or can change it.
    if (platform::pathTrust(installPath + "\\admin").verdict != platform::PathTrust::Trusted) {
        getLogger().logLine(kError, "update installer: the module folder %s can be changed by another user.\n",
                            installPath.c_str());
        return;
    }
    const std::string service = platform::kServiceName;
    const std::string trystart =
        onWindows() ? "@echo off\r\nsc query " + service + " | findstr /c:\"RUNNING\" >nul && exit /b 1\r\nexit /b 0\r\n"
                    : "systemctl is-active --quiet " + service + ".service && exit 1\nexit 0\n";
    const std::string stop = onWindows() ? "@echo off\r\nexit /b 0\r\n" : "exit 0\n";
    if (!writeText(installPath + "\\admin\\trystart.bat", trystart) ||
        !writeText(installPath + "\\admin\\stop.bat", stop)) {
        getLogger().logLine(kError, "update installer: the module folder %s cannot be written.\n",
                            installPath.c_str());
    }
}

void restartService() {
    platform::ServiceControl service;
    if (const int error = service.open(platform::kServiceAllAccess)) {
        getLogger().logLine(kError, "update installer: service %s cannot be opened, error = %d.\n",
                            platform::kServiceName, error);
        return;
    }
    service.stopAndWait(kStopChecks, kStopCheckPauseMs);
    if (const int error = service.start()) {
        getLogger().logLine(kError, "update installer: start of service %s failed, error = %d.\n",
                            platform::kServiceName, error);
    }
}

}  // namespace

int runUpdateInstaller(const std::string& self) {
    FILE* package = platform::openFile(self, "rb");
    Payload payload;
    if (package == nullptr || !readTrailer(package, payload)) {
        if (package != nullptr) fclose(package);
        getLogger().logLine(kError, "update installer: %s carries no agent executable.\n", self.c_str());
        return 2;
    }
    const std::string agent = ".\\pvBrimlock" + std::string(platform::executableSuffix());
    const std::string staged = agent + ".new";
    const int copied = copyPayload(package, payload, agent, staged);
    fclose(package);
    if (copied != 0) {
        getLogger().logLine(kError, "update installer: %s cannot be written, error = %d.\n", staged.c_str(), copied);
        return 3;
    }
    layOutModule(payload.installPath);
    const int swapped = platform::swapExecutable(staged, agent);
    if (swapped != 0) {
        platform::deleteFile(staged);
        getLogger().logLine(kError, "update installer: %s cannot be swapped in, error = %d.\n", agent.c_str(), swapped);
        return 3;
    }
    getLogger().logLine(kInfo, "update installer: %s swapped in, the service is restarted.\n", agent.c_str());
    restartService();
    return 0;
}
