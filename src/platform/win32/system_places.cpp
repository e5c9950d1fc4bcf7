#include "platform/system_places.h"

#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include "platform/paths.h"

namespace platform {
namespace {

void add(std::vector<SystemPlace>& places, const char* path, bool withInside) {
    const std::string normalised = normalisedAbsolutePath(path);
    if (!normalised.empty() && !isFileSystemRoot(normalised)) places.push_back({normalised, withInside});
}

void addFolder(std::vector<SystemPlace>& places, int folder, bool withInside) {
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) add(places, path, withInside);
}

}  // namespace

std::vector<SystemPlace> systemPlaces() {
    std::vector<SystemPlace> places;
    // The Windows folder with everything inside: the system's own files.
    char windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryA(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) add(places, windows, true);
    // The folders that hold the folders of all other software and of the users:
    // refused themselves, their subfolders are other software's.
    addFolder(places, CSIDL_PROGRAM_FILES, false);
    addFolder(places, CSIDL_PROGRAM_FILESX86, false);
    addFolder(places, CSIDL_COMMON_APPDATA, false);
    char profiles[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (GetProfilesDirectoryA(profiles, &size)) add(places, profiles, false);
    return places;
}

}  // namespace platform
