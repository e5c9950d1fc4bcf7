#include "update/update_installer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "msi_actions/agent_product.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/installed_product.h"
#include "platform/paths.h"
#include "platform/place_identity.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/system_info.h"
#include "platform/system_installer.h"
#include "update/kept_package.h"
#include "update/signed_file_end.h"
#include "update/update_transition.h"

namespace {

constexpr size_t kMagicBytes = 15;
constexpr size_t kTrailerBytes = 8 + 8 + 8 + kMagicBytes;
constexpr size_t kMarkerBytes = 23;
static_assert(sizeof "BRIMLOCKUPDATE4" - 1 == kMagicBytes, "the magic text's length");
static_assert(sizeof "<BRIMLOCK-INSTALL-PATH>" - 1 == kMarkerBytes, "the marker's length");
// Where the module folder goes when the package names none (the development
// server fills the placeholder in; a real server hands out the file as made).
const char* const kDefaultInstallPath = "C:\\Program Files\\BrimlockUpdate";
// msiexec's verbose log of the update, beside the agent's log.
const char* const kInstallerLog = ".\\logs\\msiexec-update.log";
// The kept packages are run by the agent's user only.
constexpr uint32_t kKeptPackageMode = 0700;
constexpr uint32_t kKeptSignatureMode = 0600;
// A minisign signature file is a few hundred bytes; the agent fetches at most this.
constexpr uint64_t kLongestSignature = 4096;

struct Payload {
    std::string installPath;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t msiOffset = 0;
    uint64_t msiSize = 0;  // 0: the package carries no MSI
    uint64_t signatureOffset = 0;
    uint64_t signatureSize = 0;  // 0: no signature of the MSI
};

uint64_t littleEndian(const char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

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

// Where the package's trailer ends: the file's end, or, in a package signed after
// it was made, the start of its signature table less the padding before it.
long contentEnd(FILE* file, long fileSize) {
    std::string head(static_cast<size_t>(std::min<long>(fileSize, 4096)), '\0');
    if (!readAt(file, 0, &head[0], head.size())) return fileSize;
    uint64_t end = signatureTableStart(head, static_cast<uint64_t>(fileSize));
    if (end == static_cast<uint64_t>(fileSize)) return fileSize;
    char padding[kSignaturePaddingMax];
    const uint64_t window = std::min<uint64_t>(end, kSignaturePaddingMax);
    if (!readAt(file, end - window, padding, static_cast<size_t>(window))) return fileSize;
    for (uint64_t i = window; i > 0 && padding[i - 1] == '\0'; --i) --end;
    return static_cast<long>(end);
}

bool readTrailer(FILE* file, Payload& payload) {
    if (fseek(file, 0, SEEK_END) != 0) return false;
    const long fileSize = ftell(file);
    if (fileSize < static_cast<long>(kTrailerBytes)) return false;
    const long end = contentEnd(file, fileSize);
    if (end < static_cast<long>(kTrailerBytes)) return false;
    char trailer[kTrailerBytes];
    if (!readAt(file, static_cast<uint64_t>(end) - kTrailerBytes, trailer, sizeof trailer)) return false;
    if (std::memcmp(trailer + 24, kUpdateMagic, kMagicBytes) != 0) return false;
    payload.size = littleEndian(trailer);
    payload.msiSize = littleEndian(trailer + 8);
    payload.signatureSize = littleEndian(trailer + 16);
    const uint64_t carried = static_cast<uint64_t>(end) - kTrailerBytes;
    if (payload.size == 0 || payload.size > carried || payload.msiSize > carried - payload.size ||
        payload.signatureSize > carried - payload.size - payload.msiSize || payload.signatureSize > kLongestSignature ||
        (payload.signatureSize > 0 && payload.msiSize == 0)) {
        return false;
    }
    payload.signatureOffset = carried - payload.signatureSize;
    payload.msiOffset = payload.signatureOffset - payload.msiSize;
    payload.offset = payload.msiOffset - payload.size;
    if (!readInstallPath(file, payload.offset, payload.installPath)) return false;
    if (payload.installPath.empty() || payload.installPath[0] == '@') payload.installPath = kDefaultInstallPath;
    return true;
}

int copyOut(FILE* in, uint64_t offset, uint64_t size, const std::string& to, platform::FileAccess access) {
    if (fseek(in, static_cast<long>(offset), SEEK_SET) != 0) return -1;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (fread(&bytes[0], 1, bytes.size(), in) != bytes.size()) return -1;
    return platform::writeFileDurably(to, bytes, access);
}

// The new executable gets the mode and owner of the one it replaces, whatever the
// umask, as a rollback's restore does.
int copyPayload(FILE* in, const Payload& payload, const std::string& agent, const std::string& to) {
    return copyOut(in, payload.offset, payload.size, to,
                   platform::accessOf(agent).value_or(platform::FileAccess{0755}));
}

// A module script: every user may read it, only its owner change it, whatever the
// umask (POSIX runs it with /bin/sh).
bool writeText(const std::string& path, const std::string& text) {
    return platform::writeFileDurably(path, text, {0644}) == 0;
}

// The module folder, as the Linux update package lays it out: a probe that passes
// while the service runs, a stop that does nothing (the service manager stops and
// starts the agent), and version.txt naming the version it installs.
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
    const bool forCmd = platform::batchFilesRunInCmd();
    const std::string trystart = forCmd ? "@echo off\r\nsc query " + service +
                                              " | findstr /c:\"RUNNING\" >nul && exit /b 1\r\nexit /b 0\r\n"
                                        : "systemctl is-active --quiet " + service + ".service && exit 1\nexit 0\n";
    const std::string stop = forCmd ? "@echo off\r\nexit /b 0\r\n" : "exit 0\n";
    const std::string version = std::string(BRIMLOCK_VERSION) + platform::textLineEnd();
    if (!writeText(installPath + "\\admin\\trystart.bat", trystart) ||
        !writeText(installPath + "\\admin\\stop.bat", stop) || !writeText(installPath + "\\version.txt", version)) {
        getLogger().logLine(kError, "update installer: the module folder %s cannot be written.\n", installPath.c_str());
    }
}

void restartService() {
    platform::ServiceControl service;
    const platform::ServiceRestart restarted = service.restart();
    if (restarted.openError != 0) {
        getLogger().logLine(kError, "update installer: service %s cannot be opened, error = %d.\n",
                            platform::kServiceName, restarted.openError);
    } else if (restarted.startError != 0) {
        getLogger().logLine(kError, "update installer: start of service %s failed, error = %d.\n",
                            platform::kServiceName, restarted.startError);
    }
}

// The product that Windows Installer has installed with this folder's
// pvBrimlock.exe as its program; nothing for a copy it does not know.
std::optional<platform::InstalledProduct> productOfThisFolder(const std::string& agent) {
    std::optional<platform::InstalledProduct> product =
        platform::installedProduct(kAgentUpgradeCode, kAgentProgramComponent);
    if (!product) return std::nullopt;
    const std::optional<platform::FileIdentity> installed = platform::fileIdentity(product->componentPath);
    if (!installed || installed != platform::fileIdentity(agent)) return std::nullopt;
    return product;
}

// Kept: this version's package and the running one's, for a rollback to it.
void removeOlderKeptPackages(const std::string& running) {
    std::vector<std::string> names;
    if (platform::listDirectory(kKnownGoodFolder, names) != 0) return;
    for (const std::string& name : names) {
        const std::string version = keptPackageVersion(name);
        if (version.empty() || version == running || version == BRIMLOCK_VERSION) continue;
        platform::deleteFile(std::string(kKnownGoodFolder) + "\\" + name);
        platform::deleteFile(signaturePathOf(std::string(kKnownGoodFolder) + "\\" + name));
    }
}

// The update through Windows Installer: the MSI kept as this version's package,
// then run by msiexec, whose upgrade stops the service, replaces the old product
// and starts the service again. Closes `package`.
int installThroughSystemInstaller(FILE* package, const Payload& payload, const platform::InstalledProduct& product) {
    const std::string kept = keptPackagePath(BRIMLOCK_VERSION);
    platform::createDirectory(".\\journal");
    platform::createDirectory(kKnownGoodFolder);
    // The signature that the agent checked covers this whole package, not the MSI
    // taken out of it: the MSI's own goes beside it, when the package carries one.
    // With packageKeys set, a rollback to this version runs the MSI only when that
    // signature verifies against the keys of the time.
    const std::string signature = signaturePathOf(kept);
    platform::deleteFile(signature);
    int copied = copyOut(package, payload.msiOffset, payload.msiSize, kept, {kKeptPackageMode});
    if (copied == 0 && payload.signatureSize > 0) {
        copied = copyOut(package, payload.signatureOffset, payload.signatureSize, signature, {kKeptSignatureMode});
    }
    (void)fclose(package);
    if (copied != 0) {
        getLogger().logLine(kError, "update installer: %s cannot be written, error = %d.\n", kept.c_str(), copied);
        return 3;
    }
    // Kept under its version's name, it is what a rollback to that version runs.
    const std::string version = platform::packageProductVersion(kept).value_or("");
    if (version != BRIMLOCK_VERSION) {
        platform::deleteFile(kept);
        platform::deleteFile(signature);
        getLogger().logLine(kError, "update installer: the MSI carried is of version %s, not %s.\n",
                            version.empty() ? "(none)" : version.c_str(), BRIMLOCK_VERSION);
        return 2;
    }
    removeOlderKeptPackages(product.version);
    layOutModule(payload.installPath);
    getLogger().logLine(kInfo, "update installer: version %s replaces product %s (version %s) through msiexec.\n",
                        BRIMLOCK_VERSION, product.productCode.c_str(), product.version.c_str());
    platform::setEnvironmentValue(kAgentUpdateEnvironment, "1");
    const platform::ProgramRun run =
        platform::runSystemInstaller(kept, kInstallerLog, agentPackageProperties(platform::workingDirectory()), 0);
    if (!platform::systemInstallerSucceeded(run)) {
        getLogger().logLine(kError, "update installer: msiexec with %s failed, %s %d; its log is %s.\n", kept.c_str(),
                            run.outcome == platform::ProgramRun::Exited ? "exit code" : "error",
                            run.outcome == platform::ProgramRun::Exited ? static_cast<int>(run.exitCode)
                                                                        : run.errorCode,
                            kInstallerLog);
        return 3;
    }
    getLogger().logLine(kInfo, "update installer: msiexec installed version %s, the service is restarted.\n",
                        BRIMLOCK_VERSION);
    return 0;
}

}  // namespace

int runUpdateInstaller(const std::string& self) {
    FILE* package = platform::openFile(self, "rb");
    Payload payload;
    if (package == nullptr || !readTrailer(package, payload)) {
        if (package != nullptr) (void)fclose(package);
        getLogger().logLine(kError, "update installer: %s carries no agent executable.\n", self.c_str());
        return 2;
    }
    const std::string agent = ".\\pvBrimlock" + std::string(platform::executableSuffix());
    const std::optional<platform::InstalledProduct> product = productOfThisFolder(agent);
    UpdateEvent runs;
    runs.kind = UpdateEventKind::PackageRuns;
    runs.passed = product.has_value();
    runs.carriesMsi = payload.msiSize > 0;
    if (updateTransition(std::nullopt, runs).step == UpdateStep::InstallThroughMsi) {
        return installThroughSystemInstaller(package, payload, *product);
    }
    if (product) {
        getLogger().logLine(kError,
                            "update installer: the package carries no MSI; Windows Installer keeps naming "
                            "version %s of the agent.\n",
                            product->version.c_str());
    }
    const std::string staged = agent + ".new";
    const int copied = copyPayload(package, payload, agent, staged);
    (void)fclose(package);
    if (copied != 0) {
        getLogger().logLine(kError, "update installer: %s cannot be written, error = %d.\n",
                            platform::nativePath(staged).c_str(), copied);
        return 3;
    }
    layOutModule(payload.installPath);
    const int swapped = platform::swapExecutable(staged, agent);
    if (swapped != 0) {
        platform::deleteFile(staged);
        getLogger().logLine(kError, "update installer: %s cannot be swapped in, error = %d.\n",
                            platform::nativePath(agent).c_str(), swapped);
        return 3;
    }
    getLogger().logLine(kInfo, "update installer: %s swapped in, the service is restarted.\n",
                        platform::nativePath(agent).c_str());
    restartService();
    return 0;
}
