// The custom actions of the Windows installer (brimlock-agent-<version>-x64.msi),
// a DLL in the package's Binary table. They do what the installer's own tables,
// as wixl builds them, cannot: write a new etc\base.conf from the properties,
// readable by SYSTEM and Administrators only, with no secret in the installer's
// log; start the service and fail the install, removing the service, when it does
// not run; stop it and wait for its process before files change; purge. The
// service itself is created and deleted by the agent's own install and uninstall
// commands, which the package runs as custom actions too. Everything of the
// system goes through the platform layer; the session's texts are UTF-8, the
// files' and the service's paths are in the system's code page, as the agent
// names them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msi_actions/msi_settings.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/msi_session.h"
#include "platform/paths.h"
#include "platform/permissions.h"
#include "platform/service_control.h"
#include "platform/text_encoding.h"
#include "update/kept_package.h"

namespace msi_actions {
// The shipped defaults (packaging/base.conf), compiled into this DLL.
const std::string& defaultSettings();
}  // namespace msi_actions

namespace {

using platform::kServiceName;
using platform::MsiSession;
const char* const kSettingsFile = "etc\\base.conf";
// How long a start or a stop of the service may take, asked every kPollMs.
constexpr uint32_t kServiceWaitMs = 60000;
constexpr uint32_t kPollMs = 250;
constexpr int kServiceWaitTries = static_cast<int>(kServiceWaitMs / kPollMs);

// One line in the installer's log; with error true the message that the installer
// shows (silent: logs) before it undoes the install.
void report(const MsiSession& session, bool error, const std::string& text) {
    session.report(error, "Brimlock agent: " + text);
}

// Why a text of the session cannot name a file here.
std::string notInCodePage(const std::string& what) {
    return what + " holds a character that the system's code page " + std::to_string(platform::ansiCodePage()) +
           " cannot hold";
}

bool isFile(const std::string& path) { return platform::pathExists(path) && !platform::isDirectory(path); }

// The data of a deferred action, set by an earlier immediate one.
std::vector<std::string> actionData(const MsiSession& session) {
    auto fields = msi_actions::unpackFields(session.property("CustomActionData"));
    return fields ? *fields : std::vector<std::string>();
}

// Whether the service is the one of this program (quoted, in the code page).
bool isServiceOf(platform::ServiceControl& service, const std::optional<std::string>& program, std::string& path) {
    service.binaryPath(path);
    return program && platform::samePathText(path, *program);
}

// --- the service ------------------------------------------------------------------

// Stops the service when it runs and waits for its process to end, so that the
// program file can be replaced or removed. A stop control that finds the service
// between two states (ending, or starting again after a failure) is sent again
// until the service is stopped. True when it is stopped or there is none.
bool stopService(const MsiSession& session) {
    platform::ServiceControl service(platform::kScManagerConnect);
    if (const int error = service.open(platform::kServiceStop | platform::kServiceQueryStatus)) {
        if (error == platform::kErrorServiceDoesNotExist) return true;
        report(session, true,
               "cannot open the service " + std::string(kServiceName) + ": " + platform::errorText(error));
        return false;
    }
    platform::ServiceStatus status;
    if (service.query(status) != 0 || status.currentState == platform::kServiceStopped) return true;
    const platform::ProcessRecord process = platform::processRecordOf(status.processId);
    const int error = service.stopAndWait(kServiceWaitTries, kPollMs);
    if (error != 0) {
        // Stops that were all taken, or refused while one was under way, say no more
        // than the time.
        const bool silent = error == platform::kTimeoutErrorCode || error == platform::kErrorServiceCannotAcceptControl;
        const std::string why = silent ? "" : " (" + platform::errorText(error) + ")";
        report(session, true, "the service " + std::string(kServiceName) + " did not stop within 60 seconds" + why);
        return false;
    }
    for (int check = 0; check < kServiceWaitTries && platform::isProcessRunning(process); ++check) {
        platform::sleepMs(kPollMs);
    }
    report(session, false, "the service " + std::string(kServiceName) + " stopped");
    return true;
}

// Deletes the service after a failed start, unless it runs another copy of the agent.
void removeFailedService(const std::optional<std::string>& program) {
    platform::ServiceControl service(platform::kScManagerConnect);
    if (service.open(platform::kServiceStop | platform::kServiceQueryStatus | platform::kServiceQueryConfig |
                     platform::kServiceDelete) != 0) {
        return;
    }
    std::string path;
    if (!isServiceOf(service, program, path)) return;
    service.stop();
    platform::ServiceStatus status;
    service.waitWhile(platform::kServiceStopPending, kServiceWaitTries, kPollMs, status);
    service.remove();
}

// Starts the service, unless it was stopped before, and waits until it runs. The
// service must be the one of this program. Empty on success, otherwise why not.
std::string startService(const std::optional<std::string>& program, bool start) {
    platform::ServiceControl service(platform::kScManagerConnect);
    if (const int error =
            service.open(platform::kServiceStart | platform::kServiceQueryStatus | platform::kServiceQueryConfig)) {
        return "there is no such service (" + platform::errorText(error) + ")";
    }
    std::string path;
    if (!isServiceOf(service, program, path)) {
        return "the service runs another copy of the agent, " + platform::toUtf8(path);
    }
    if (!start) return "";
    const int error = service.start();
    if (error != 0 && error != platform::kErrorServiceAlreadyRunning) return platform::errorText(error);
    platform::ServiceStatus status;
    service.waitWhile(platform::kServiceStartPending, kServiceWaitTries, kPollMs, status);
    if (status.currentState == platform::kServiceRunning) return "";
    if (status.currentState == platform::kServiceStartPending) return "it was still starting after 60 seconds";
    if (status.win32ExitCode == platform::kErrorServiceSpecificError) {
        return "it stopped with exit code " + std::to_string(status.serviceSpecificExitCode);
    }
    return "it stopped (" + platform::errorText(static_cast<int>(status.win32ExitCode)) + ")";
}

// --- purge ------------------------------------------------------------------------

// Removes the plain files of a folder, never a folder or what a link leads to.
void removePlainFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (platform::listDirectory(folder, names) != 0) return;
    for (const std::string& name : names) {
        const std::string path = folder + "\\" + name;
        if (platform::isPlainFile(path)) platform::deleteFile(path);
    }
}

// What the agent wrote beside itself: the settings, the log, the markers, the
// journal, its status and lock, a downloaded package. `folder` is in the code page.
void purge(const std::string& folder) {
    for (const std::string& file : msi_actions::purgedFiles()) platform::deleteFile(folder + file);
    for (const std::string& sub : msi_actions::purgedFolders()) removePlainFiles(folder + sub);
}

}  // namespace

// Immediate, when the upgrade table found a newer version of the agent: refuses
// the install, or a removal with this older package, with a message (the installer's launch conditions are not
// reported by every installer's log).
extern "C" __declspec(dllexport) unsigned __stdcall RefuseOlderPackage(platform::MsiHandle install) {
    const MsiSession session(install);
    // A removal with an older package (the one first installed, after an update):
    // the installed product is the newer one, which this package cannot remove.
    if (session.property("REMOVE") == "ALL") {
        report(session, true,
               "this package's version of the agent is not installed; a newer version is (product " +
                   session.property("BRIMLOCK_NEWER_FOUND") +
                   "): remove that one, by its product code or with its own package.");
        return platform::kMsiActionFailed;
    }
    report(
        session, true,
        "a newer version of the agent is installed (product " + session.property("BRIMLOCK_NEWER_FOUND") +
            "); this older package does not replace it. Install it with ALLOWDOWNGRADE=1 to go back to this version.");
    return platform::kMsiActionFailed;
}

// Immediate: gathers the given settings, and what the service's state asks of the
// start, into the data of WriteSettings and StartAgentService, then empties the
// secret properties, so that no later listing of the properties shows them.
extern "C" __declspec(dllexport) unsigned __stdcall ReadSettings(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::string folder = session.property("INSTALLDIR");
    std::vector<std::string> fields = {folder};
    for (const std::string& name : msi_actions::settingNames(msi_actions::defaultSettings())) {
        const std::string value = session.property(msi_actions::propertyName(name));
        if (value.empty()) continue;
        fields.push_back(name);
        fields.push_back(value);
    }
    session.setProperty("WriteSettings", msi_actions::packFields(fields));
    // Settings that can hold credentials (the hidden rows of the settings table):
    // emptied once read; the package lists them in MsiHiddenProperties.
    for (const std::string& secret : msi_actions::hiddenProperties()) session.setProperty(secret, "");

    // Started at the end unless the service exists and is stopped: an upgrade or a
    // repair leaves a stopped service stopped.
    platform::ServiceControl service(platform::kScManagerConnect);
    bool start = true;
    if (service.open(platform::kServiceQueryStatus) == 0) {
        platform::ServiceStatus status;
        start = service.query(status) != 0 || status.currentState != platform::kServiceStopped;
    }
    const std::optional<std::string> settings = platform::fromUtf8(folder + kSettingsFile);
    const bool fresh = !settings || !isFile(*settings);
    session.setProperty("StartAgentService", msi_actions::packFields({folder, start ? "1" : "0", fresh ? "1" : "0"}));
    session.setProperty("KeepInstalledPackage", msi_actions::packFields({folder, session.property("ProductVersion"),
                                                                         session.property("OriginalDatabase")}));
    return platform::kMsiActionSucceeded;
}

// Deferred: writes etc\base.conf from the defaults and the given settings when
// there is none; an existing file keeps its text. Either way only SYSTEM and
// Administrators may open it afterwards. The new file is written whole and
// renamed into place, so that a cut install leaves none or the whole one.
extern "C" __declspec(dllexport) unsigned __stdcall WriteSettings(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::vector<std::string> fields = actionData(session);
    if (fields.empty() || fields.size() % 2 == 0) {
        report(session, true, "the settings action got no usable data");
        return platform::kMsiActionFailed;
    }
    const std::string path = fields[0] + kSettingsFile;
    const std::optional<std::string> file = platform::fromUtf8(path);
    if (!file) {
        report(session, true, "cannot write " + path + ": " + notInCodePage("its path"));
        return platform::kMsiActionFailed;
    }
    if (isFile(*file)) {
        if (const int error = platform::restrictToAdministrators(*file)) {
            report(session, true, "cannot restrict the rights of " + path + ": " + platform::errorText(error));
            return platform::kMsiActionFailed;
        }
        report(session, false, path + " exists and is kept as it is");
        return platform::kMsiActionSucceeded;
    }
    std::vector<msi_actions::GivenSetting> given;
    for (size_t i = 1; i + 1 < fields.size(); i += 2) given.push_back({fields[i], fields[i + 1]});
    std::string why;
    const auto text = msi_actions::renderSettings(msi_actions::defaultSettings(), given, why);
    if (!text) {
        report(session, true, "cannot write " + path + ": " + why);
        return platform::kMsiActionFailed;
    }
    const std::optional<std::string> inCodePage = platform::fromUtf8(*text);
    if (!inCodePage) {
        report(session, true, "cannot write " + path + ": " + notInCodePage("a setting"));
        return platform::kMsiActionFailed;
    }
    platform::FileAccess access(0600);
    access.administratorsOnly = true;
    if (const int error = platform::writeFileDurably(*file, *inCodePage, access)) {
        report(session, true, "cannot write " + path + ": " + platform::errorText(error));
        return platform::kMsiActionFailed;
    }
    report(session, false, path + " written with " + std::to_string(given.size()) + " given settings");
    return platform::kMsiActionSucceeded;
}

// Deferred: stops a running service and waits for its process, before the program
// is replaced or removed.
extern "C" __declspec(dllexport) unsigned __stdcall StopAgentService(platform::MsiHandle install) {
    return stopService(MsiSession(install)) ? platform::kMsiActionSucceeded : platform::kMsiActionFailed;
}

// Deferred, the last action of an install: checks that the service is this
// program's, starts it and waits until it runs. One that does not (or another
// copy's service) fails the install: the service entry goes and, on a
// first install, so does what the failed start wrote; the installer undoes the rest.
extern "C" __declspec(dllexport) unsigned __stdcall StartAgentService(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::vector<std::string> fields = actionData(session);
    if (fields.size() != 3) {
        report(session, true, "the start action got no usable data");
        return platform::kMsiActionFailed;
    }
    const std::string& folder = fields[0];
    const bool start = fields[1] == "1";
    // As the agent's install command registers itself: its path in quotes.
    const std::optional<std::string> program = platform::fromUtf8("\"" + folder + "pvBrimlock.exe\"");
    const std::string why = startService(program, start);
    if (why.empty()) {
        report(session, false,
               "the service " + std::string(kServiceName) + (start ? " runs" : " was stopped and stays stopped"));
        return platform::kMsiActionSucceeded;
    }
    removeFailedService(program);
    const std::optional<std::string> nativeFolder = platform::fromUtf8(folder);
    if (fields[2] == "1" && nativeFolder) purge(*nativeFolder);
    report(session, true,
           "the service " + std::string(kServiceName) + " did not start: " + why + ". The installation is undone.");
    return platform::kMsiActionFailed;
}

// Deferred, after the files: keeps a copy of this package as the kept package of
// its version (journal\known-good\brimlock-agent-package-<version>.msi), so that a
// later update of the agent that fails can put this version back through msiexec
// and Windows' record names it again. A package run from that place (the update's
// own) is there already. A copy that fails leaves the install as it is.
extern "C" __declspec(dllexport) unsigned __stdcall KeepInstalledPackage(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::vector<std::string> fields = actionData(session);
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty()) return platform::kMsiActionSucceeded;
    const std::string folder = fields[0] + kKnownGoodFolderInside;
    const std::string kept = folder + "\\" + kKeptPackagePrefix + fields[1] + ".msi";
    const std::optional<std::string> nativeFolder = platform::fromUtf8(folder);
    const std::optional<std::string> nativeKept = platform::fromUtf8(kept);
    const std::optional<std::string> package = platform::fromUtf8(fields[2]);
    if (!nativeFolder || !nativeKept || !package) {
        report(session, false,
               "the package of version " + fields[1] +
                   " is not kept: " + notInCodePage(package ? "its place" : "its path"));
        return platform::kMsiActionSucceeded;
    }
    if (platform::samePathText(*package, *nativeKept)) return platform::kMsiActionSucceeded;
    platform::createDirectory(*nativeFolder);
    if (const int error = platform::copyFileDurably(*package, *nativeKept, platform::FileAccess())) {
        report(session, false, "the package of version " + fields[1] + " is not kept: " + platform::errorText(error));
        return platform::kMsiActionSucceeded;
    }
    report(session, false, "kept the package of version " + fields[1] + " as " + kept);
    return platform::kMsiActionSucceeded;
}

// Deferred, on every removal but an upgrade's: removes what an update of the agent
// left, the executable a swap renamed aside and the known-good copy, so that no
// file of the agent stays behind after its removal.
extern "C" __declspec(dllexport) unsigned __stdcall RemoveUpdateFiles(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::string folder = session.property("CustomActionData");
    if (folder.empty()) return platform::kMsiActionSucceeded;
    // A folder the code page cannot name holds no agent: nothing of it to remove.
    if (const std::optional<std::string> native = platform::fromUtf8(folder)) {
        for (const std::string& file : msi_actions::updateLeftoverFiles()) platform::deleteFile(*native + file);
        // An update's watcher runs from the known-good copy until a few seconds after
        // the new version committed: a removal right after an update waits for it to
        // let go of the file.
        const std::string knownGood = *native + kKnownGoodFolderInside;
        for (uint32_t waited = 0;; waited += kPollMs) {
            removePlainFiles(knownGood);
            if (platform::removeEmptyDirectory(knownGood) != platform::DirectoryRemoval::NotEmpty) break;
            if (waited >= kServiceWaitMs) {
                report(session, false, folder + kKnownGoodFolderInside + " stays: a program still runs from it");
                break;
            }
            platform::sleepMs(kPollMs);
        }
    }
    report(session, false, "removed what updates of the agent left in " + folder);
    return platform::kMsiActionSucceeded;
}

// Deferred, on removal with PURGE=1: removes what the agent wrote, plain files only,
// so that a module installed inside the folder stays.
extern "C" __declspec(dllexport) unsigned __stdcall PurgeAgentFiles(platform::MsiHandle install) {
    const MsiSession session(install);
    const std::string folder = session.property("CustomActionData");
    if (folder.empty()) return platform::kMsiActionSucceeded;
    if (const std::optional<std::string> native = platform::fromUtf8(folder)) purge(*native);
    report(session, false, "purged the settings, the log, the markers and the journal in " + folder);
    return platform::kMsiActionSucceeded;
}
