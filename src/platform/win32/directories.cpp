#include "platform/directories.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

void keepFirst(DWORD& first, DWORD error) {
    if (first == 0) first = error;
}

// The path in the wide form with the \\?\ prefix, so that a module tree deeper than
// MAX_PATH can still be removed and moved. Empty when the path cannot be converted.
std::wstring extendedPath(const std::string& path) {
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    DWORD fullLength = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
    if (fullLength == 0) return std::wstring();
    std::vector<wchar_t> full(fullLength);
    fullLength = GetFullPathNameW(wide.data(), fullLength, full.data(), nullptr);
    if (fullLength == 0 || fullLength >= full.size()) return std::wstring();
    std::wstring result(full.data(), fullLength);
    if (result.compare(0, 4, L"\\\\?\\") == 0) return result;
    if (result.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + result.substr(2);
    return L"\\\\?\\" + result;
}

// A read-only entry cannot be deleted; the removal takes it as the shell's does.
void clearReadOnly(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

// Removes one entry found in a listing. A reparse point (symbolic link, junction)
// is removed itself and never entered, so the removal stays inside the tree.
DWORD removeEntry(const std::wstring& path, DWORD attributes);

DWORD removeContents(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    // Names first, removal afterwards, so that the listing is not changed under it.
    std::vector<std::pair<std::wstring, DWORD>> entries;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") entries.emplace_back(name, entry.dwFileAttributes);
    } while (FindNextFileW(listing, &entry));
    DWORD first = GetLastError() == ERROR_NO_MORE_FILES ? 0 : GetLastError();
    FindClose(listing);

    for (const auto& [name, attributes] : entries) {
        keepFirst(first, removeEntry(directory + L"\\" + name, attributes));
    }
    return first;
}

DWORD removeEntry(const std::wstring& path, DWORD attributes) {
    clearReadOnly(path, attributes);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    DWORD first = 0;
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) first = removeContents(path);
    const BOOL removed = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) keepFirst(first, GetLastError());
    return first;
}

}  // namespace

int removeTree(const std::string& path) {
    const std::wstring target = extendedPath(path);
    if (target.empty()) return static_cast<int>(GetLastError() != 0 ? GetLastError() : ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    return static_cast<int>(removeEntry(target, attributes));
}

int movePath(const std::string& from, const std::string& to) {
    const std::wstring source = extendedPath(from);
    const std::wstring destination = extendedPath(to);
    if (source.empty() || destination.empty()) return ERROR_INVALID_NAME;
    // No MOVEFILE_COPY_ALLOWED: a move between volumes fails instead of copying.
    return MoveFileExW(source.c_str(), destination.c_str(), 0) ? 0 : static_cast<int>(GetLastError());
}

DirectoryRemoval removeEmptyDirectory(const std::string& path) {
    if (RemoveDirectoryA(path.c_str())) return DirectoryRemoval::Removed;
    return GetLastError() == ERROR_DIR_NOT_EMPTY ? DirectoryRemoval::NotEmpty : DirectoryRemoval::Failed;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An existing, empty directory still lists "." and ".."; a missing one is
        // reported as a missing path whichever code FindFirstFileA chose.
        return static_cast<int>(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    std::vector<std::string> found;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileA(listing, &entry));
    const DWORD error = GetLastError();
    FindClose(listing);
    if (error != ERROR_NO_MORE_FILES) return static_cast<int>(error);
    names = std::move(found);
    return 0;
}

}  // namespace platform
