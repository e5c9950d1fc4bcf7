// The custom actions of the Windows installer (brimlock-agent-<version>-x64.msi),
// a DLL in the package's Binary table. They do what the installer's own tables,
// as wixl builds them, cannot: write a new etc\base.conf from the properties,
// readable by SYSTEM and Administrators only, with no secret in the installer's
// log; start the service and fail the install, removing the service, when it does
// not run; stop it and wait for its process before files change; purge. The
// service itself is created and deleted by the agent's own install and uninstall
// commands, which the package runs as custom actions too.
#include <windows.h>

#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "update/kept_package.h"
#include "installer/installer_settings.h"
#include "platform/service_control.h"

namespace installer {
// The shipped defaults (packaging/base.conf), compiled into this DLL.
const std::string& defaultSettings();
}  // namespace installer

namespace {

using platform::kServiceName;
const char* const kSettingsFile = "etc\\base.conf";
// SYSTEM and Administrators, full control each; protected, so that nothing of the
// folder's rights (which let every user read) is inherited.
const char* const kSettingsRights = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// How long a start or a stop of the service may take.
constexpr DWORD kServiceWaitMs = 60000;
constexpr DWORD kPollMs = 250;

// The texts of these actions are UTF-8 while they work; the installer and the file
// system speak UTF-16, so that no character is lost to the system's code page
// before etc\base.conf is written in it.
std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length);
    return result;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length, nullptr,
                        nullptr);
    return result;
}

// A property as UTF-8, read as wide text (the ANSI call turns every character
// outside the system's code page into '?').
std::string property(MSIHANDLE install, const char* name) {
    const std::wstring wideName = wide(name);
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (MsiGetPropertyW(install, wideName.c_str(), empty, &size) != ERROR_MORE_DATA) return "";
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, wideName.c_str(), &value[0], &size) != ERROR_SUCCESS) return "";
    value.resize(size);
    return utf8(value);
}

// etc\base.conf in the system's ANSI code page, the encoding in which the agent
// reads it (and sends or opens every text of it). False when a character has no
// place there: such a setting would arrive changed, so the install fails instead.
bool inAnsiCodePage(const std::string& text, std::string& converted) {
    if (GetACP() == CP_UTF8) {
        converted = text;
        return true;
    }
    const std::wstring wideText = wide(text);
    if (wideText.empty()) {
        converted.clear();
        return text.empty();
    }
    BOOL lost = FALSE;
    const int size = static_cast<int>(wideText.size());
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wideText.data(), size, nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return false;
    converted.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wideText.data(), size, &converted[0], length, nullptr, &lost);
    return !lost;
}

void setProperty(MSIHANDLE install, const char* name, const std::string& value) {
    MsiSetPropertyW(install, wide(name).c_str(), wide(value).c_str());
}

// One line in the installer's log; with error true the message that the installer
// shows (silent: logs) before it undoes the install.
void report(MSIHANDLE install, bool error, const std::string& text) {
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, wide("Brimlock agent: " + text).c_str());
    const INSTALLMESSAGE kind = error ? INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK) : INSTALLMESSAGE_INFO;
    MsiProcessMessage(install, kind, record);
}

std::string errorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = "error " + std::to_string(code);
    if (length > 0 && text != nullptr) {
        std::string message = utf8(std::wstring(text, length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.')) {
            message.pop_back();
        }
        result += ": " + message;
    }
    if (text != nullptr) LocalFree(text);
    return result;
}

bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file's data on disk before it is renamed into place, so that a power cut
// leaves the old file or the whole new one.
bool flushFile(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return flushed;
}

bool samePath(const std::string& a, const std::string& b) { return lstrcmpiW(wide(a).c_str(), wide(b).c_str()) == 0; }

// The data of a deferred action, set by an earlier immediate one.
std::vector<std::string> actionData(MSIHANDLE install) {
    auto fields = installer::unpackFields(property(install, "CustomActionData"));
    return fields ? *fields : std::vector<std::string>();
}

// --- settings ---------------------------------------------------------------------

bool restrictSettingsFile(const std::string& path, DWORD& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kSettingsRights, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        error = GetLastError();
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = wide(path);
    error = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr);
    LocalFree(descriptor);
    return error == ERROR_SUCCESS;
}

// Creates the file with its restricted rights from the start: there is no moment
// in which another user could open it.
bool createSettingsFile(const std::string& path, const std::string& text, DWORD& error) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kSettingsRights, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr)) {
        error = GetLastError();
        return false;
    }
    HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = GetLastError();
    LocalFree(security.lpSecurityDescriptor);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!ok) DeleteFileW(wide(path).c_str());
    return ok;
}

// --- the service ------------------------------------------------------------------

struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~ServiceHandles() {
        if (service != nullptr) CloseServiceHandle(service);
        if (manager != nullptr) CloseServiceHandle(manager);
    }
};

// Opens the agent's service; false, with the error, when there is none or it
// cannot be opened.
bool openService(ServiceHandles& handles, DWORD access, DWORD& error) {
    handles.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (handles.manager == nullptr) {
        error = GetLastError();
        return false;
    }
    handles.service = OpenServiceA(handles.manager, kServiceName, access);
    error = handles.service == nullptr ? GetLastError() : ERROR_SUCCESS;
    return handles.service != nullptr;
}

bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                &needed) != FALSE;
}

// The program of the service as the service manager holds it.
std::string servicePath(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return "";
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed) || config->lpBinaryPathName == nullptr) return "";
    return utf8(config->lpBinaryPathName);
}

// Waits while the service is in the pending state, at most kServiceWaitMs.
DWORD waitWhilePending(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS& status) {
    const DWORD start = GetTickCount();
    while (queryStatus(service, status) && status.dwCurrentState == pending &&
           GetTickCount() - start < kServiceWaitMs) {
        Sleep(kPollMs);
    }
    return status.dwCurrentState;
}

// Stops the service when it runs and waits for its process to end, so that the
// program file can be replaced or removed. A stop control that finds the service
// between two states (ending, or starting again after a failure) is sent again
// until the service is stopped. True when it is stopped or there is none.
bool stopService(MSIHANDLE install) {
    ServiceHandles handles;
    DWORD error = 0;
    if (!openService(handles, SERVICE_STOP | SERVICE_QUERY_STATUS, error)) {
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return true;
        report(install, true, "cannot open the service " + std::string(kServiceName) + ": " + errorText(error));
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(handles.service, status) || status.dwCurrentState == SERVICE_STOPPED) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    const DWORD start = GetTickCount();
    while (queryStatus(handles.service, status) && status.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount() - start < kServiceWaitMs) {
        SERVICE_STATUS ignored{};
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(handles.service, SERVICE_CONTROL_STOP, &ignored)) {
            error = GetLastError();
        }
        Sleep(kPollMs);
    }
    const bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    if (process != nullptr) {
        if (stopped) WaitForSingleObject(process, kServiceWaitMs);
        CloseHandle(process);
    }
    if (!stopped) {
        const std::string why = error == ERROR_SUCCESS ? "" : " (" + errorText(error) + ")";
        report(install, true, "the service " + std::string(kServiceName) + " did not stop within 60 seconds" + why);
        return false;
    }
    report(install, false, "the service " + std::string(kServiceName) + " stopped");
    return true;
}

// Deletes the service after a failed start, unless it runs another copy of the agent.
void removeFailedService(const std::string& program) {
    ServiceHandles handles;
    DWORD error = 0;
    if (!openService(handles, SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE, error)) return;
    if (!samePath(servicePath(handles.service), program)) return;
    SERVICE_STATUS ignored{};
    ControlService(handles.service, SERVICE_CONTROL_STOP, &ignored);
    SERVICE_STATUS_PROCESS status{};
    waitWhilePending(handles.service, SERVICE_STOP_PENDING, status);
    DeleteService(handles.service);
}

// Starts the service, unless it was stopped before, and waits until it runs. The
// service must be the one of this program. Empty on success, otherwise why not.
std::string startService(const std::string& program, bool start) {
    ServiceHandles handles;
    DWORD error = 0;
    if (!openService(handles, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, error)) {
        return "there is no such service (" + errorText(error) + ")";
    }
    const std::string path = servicePath(handles.service);
    if (!samePath(path, program)) return "the service runs another copy of the agent, " + path;
    if (!start) return "";
    if (!StartServiceA(handles.service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        return errorText(GetLastError());
    }
    SERVICE_STATUS_PROCESS status{};
    if (waitWhilePending(handles.service, SERVICE_START_PENDING, status) == SERVICE_RUNNING) return "";
    if (status.dwCurrentState == SERVICE_START_PENDING) return "it was still starting after 60 seconds";
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        return "it stopped with exit code " + std::to_string(status.dwServiceSpecificExitCode);
    }
    return "it stopped (" + errorText(status.dwWin32ExitCode) + ")";
}

// --- purge ------------------------------------------------------------------------

// Removes the plain files of a folder, never a folder or what a link leads to.
void removePlainFiles(const std::string& folder) {
    const std::wstring wideFolder = wide(folder);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((wideFolder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            DeleteFileW((wideFolder + L"\\" + entry.cFileName).c_str());
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// What the agent wrote beside itself: the settings, the log, the markers, the
// journal, its status and lock, a downloaded package.
void purge(const std::string& folder) {
    for (const std::string& file : installer::purgedFiles()) DeleteFileW(wide(folder + file).c_str());
    for (const std::string& sub : installer::purgedFolders()) removePlainFiles(folder + sub);
}

}  // namespace

// Immediate, when the upgrade table found a newer version of the agent: refuses
// the install, or a removal with this older package, with a message (the installer's launch conditions are not
// reported by every installer's log).
extern "C" __declspec(dllexport) UINT __stdcall RefuseOlderPackage(MSIHANDLE install) {
    // A removal with an older package (the one first installed, after an update):
    // the installed product is the newer one, which this package cannot remove.
    if (property(install, "REMOVE") == "ALL") {
        report(install, true,
               "this package's version of the agent is not installed; a newer version is (product " +
                   property(install, "BRIMLOCK_NEWER_FOUND") +
                   "): remove that one, by its product code or with its own package.");
        return ERROR_INSTALL_FAILURE;
    }
    report(install, true,
           "a newer version of the agent is installed (product " + property(install, "BRIMLOCK_NEWER_FOUND") +
               "); this older package does not replace it. Install it with ALLOWDOWNGRADE=1 to go back to this version.");
    return ERROR_INSTALL_FAILURE;
}

// Immediate: gathers the given settings, and what the service's state asks of the
// start, into the data of WriteSettings and StartAgentService, then empties the
// secret properties, so that no later listing of the properties shows them.
extern "C" __declspec(dllexport) UINT __stdcall ReadSettings(MSIHANDLE install) {
    const std::string folder = property(install, "INSTALLDIR");
    std::vector<std::string> fields = {folder};
    for (const std::string& name : installer::settingNames(installer::defaultSettings())) {
        const std::string value = property(install, installer::propertyName(name).c_str());
        if (value.empty()) continue;
        fields.push_back(name);
        fields.push_back(value);
    }
    setProperty(install, "WriteSettings", installer::packFields(fields));
    // Settings that can hold credentials (the hidden rows of the settings table):
    // emptied once read; the package lists them in MsiHiddenProperties.
    for (const std::string& secret : installer::hiddenProperties()) setProperty(install, secret.c_str(), "");

    // Started at the end unless the service exists and is stopped: an upgrade or a
    // repair leaves a stopped service stopped.
    ServiceHandles handles;
    DWORD error = 0;
    bool start = true;
    if (openService(handles, SERVICE_QUERY_STATUS, error)) {
        SERVICE_STATUS_PROCESS status{};
        start = !queryStatus(handles.service, status) || status.dwCurrentState != SERVICE_STOPPED;
    }
    const bool fresh = !isFile(folder + kSettingsFile);
    setProperty(install, "StartAgentService", installer::packFields({folder, start ? "1" : "0", fresh ? "1" : "0"}));
    setProperty(install, "KeepInstalledPackage",
                installer::packFields({folder, property(install, "ProductVersion"), property(install, "OriginalDatabase")}));
    return ERROR_SUCCESS;
}

// Deferred: writes etc\base.conf from the defaults and the given settings when
// there is none; an existing file keeps its text. Either way only SYSTEM and
// Administrators may open it afterwards.
extern "C" __declspec(dllexport) UINT __stdcall WriteSettings(MSIHANDLE install) {
    const std::vector<std::string> fields = actionData(install);
    if (fields.empty() || fields.size() % 2 == 0) {
        report(install, true, "the settings action got no usable data");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string path = fields[0] + kSettingsFile;
    DWORD error = 0;
    if (isFile(path)) {
        if (!restrictSettingsFile(path, error)) {
            report(install, true, "cannot restrict the rights of " + path + ": " + errorText(error));
            return ERROR_INSTALL_FAILURE;
        }
        report(install, false, path + " exists and is kept as it is");
        return ERROR_SUCCESS;
    }
    std::vector<installer::GivenSetting> given;
    for (size_t i = 1; i + 1 < fields.size(); i += 2) given.push_back({fields[i], fields[i + 1]});
    std::string why;
    const auto text = installer::renderSettings(installer::defaultSettings(), given, why);
    if (!text) {
        report(install, true, "cannot write " + path + ": " + why);
        return ERROR_INSTALL_FAILURE;
    }
    std::string inCodePage;
    if (!inAnsiCodePage(*text, inCodePage)) {
        report(install, true,
               "cannot write " + path + ": a setting holds a character that the system's code page " +
                   std::to_string(GetACP()) + " cannot hold");
        return ERROR_INSTALL_FAILURE;
    }
    if (!createSettingsFile(path, inCodePage, error)) {
        report(install, true, "cannot write " + path + ": " + errorText(error));
        return ERROR_INSTALL_FAILURE;
    }
    report(install, false, path + " written with " + std::to_string(given.size()) + " given settings");
    return ERROR_SUCCESS;
}

// Deferred: stops a running service and waits for its process, before the program
// is replaced or removed.
extern "C" __declspec(dllexport) UINT __stdcall StopAgentService(MSIHANDLE install) {
    return stopService(install) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

// Deferred, the last action of an install: checks that the service is this
// program's, starts it and waits until it runs. One that does not (or another
// copy's service) fails the install: the service entry goes and, on a
// first install, so does what the failed start wrote; the installer undoes the rest.
extern "C" __declspec(dllexport) UINT __stdcall StartAgentService(MSIHANDLE install) {
    const std::vector<std::string> fields = actionData(install);
    if (fields.size() != 3) {
        report(install, true, "the start action got no usable data");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string& folder = fields[0];
    const bool start = fields[1] == "1";
    const std::string program = "\"" + folder + "pvBrimlock.exe\"";
    const std::string why = startService(program, start);
    if (why.empty()) {
        report(install, false,
               "the service " + std::string(kServiceName) + (start ? " runs" : " was stopped and stays stopped"));
        return ERROR_SUCCESS;
    }
    removeFailedService(program);
    if (fields[2] == "1") purge(folder);
    report(install, true,
           "the service " + std::string(kServiceName) + " did not start: " + why + ". The installation is undone.");
    return ERROR_INSTALL_FAILURE;
}

// Deferred, after the files: keeps a copy of this package as the kept package of
// its version (journal\known-good\brimlock-agent-package-<version>.msi), so that a
// later update of the agent that fails can put this version back through msiexec
// and Windows' record names it again. A package run from that place (the update's
// own) is there already. A copy that fails leaves the install as it is.
extern "C" __declspec(dllexport) UINT __stdcall KeepInstalledPackage(MSIHANDLE install) {
    const std::vector<std::string> fields = actionData(install);
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty()) return ERROR_SUCCESS;
    const std::string folder = fields[0] + installer::kKnownGoodFolder;
    const std::string kept = folder + "\\" + kKeptPackagePrefix + fields[1] + ".msi";
    if (samePath(fields[2], kept)) return ERROR_SUCCESS;
    CreateDirectoryW(wide(folder).c_str(), nullptr);
    const std::wstring staged = wide(kept + ".tmp");
    if (!CopyFileW(wide(fields[2]).c_str(), staged.c_str(), FALSE) || !flushFile(staged) ||
        !MoveFileExW(staged.c_str(), wide(kept).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(staged.c_str());
        report(install, false, "the package of version " + fields[1] + " is not kept: " + errorText(error));
        return ERROR_SUCCESS;
    }
    report(install, false, "kept the package of version " + fields[1] + " as " + kept);
    return ERROR_SUCCESS;
}

// Deferred, on every removal but an upgrade's: removes what an update of the agent
// left, the executable a swap renamed aside and the known-good copy, so that no
// file of the agent stays behind after its removal.
extern "C" __declspec(dllexport) UINT __stdcall RemoveUpdateFiles(MSIHANDLE install) {
    const std::string folder = property(install, "CustomActionData");
    if (folder.empty()) return ERROR_SUCCESS;
    for (const std::string& file : installer::updateLeftoverFiles()) DeleteFileW(wide(folder + file).c_str());
    // An update's watcher runs from the known-good copy until a few seconds after
    // the new version committed: a removal right after an update waits for it to
    // let go of the file.
    const std::string knownGood = folder + installer::kKnownGoodFolder;
    for (DWORD waited = 0;; waited += kPollMs) {
        removePlainFiles(knownGood);
        if (RemoveDirectoryW(wide(knownGood).c_str()) || GetLastError() != ERROR_DIR_NOT_EMPTY) break;
        if (waited >= kServiceWaitMs) {
            report(install, false, knownGood + " stays: a program still runs from it");
            break;
        }
        Sleep(kPollMs);
    }
    report(install, false, "removed what updates of the agent left in " + folder);
    return ERROR_SUCCESS;
}

// Deferred, on removal with PURGE=1: removes what the agent wrote, plain files only,
// so that a module installed inside the folder stays.
extern "C" __declspec(dllexport) UINT __stdcall PurgeAgentFiles(MSIHANDLE install) {
    const std::string folder = property(install, "CustomActionData");
    if (folder.empty()) return ERROR_SUCCESS;
    purge(folder);
    report(install, false, "purged the settings, the log, the markers and the journal in " + folder);
    return ERROR_SUCCESS;
}
