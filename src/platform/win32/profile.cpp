#include "platform/profile.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string readProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                              const std::string& file, size_t bufferSize, bool* cut) {
    if (cut != nullptr) *cut = false;
    if (bufferSize == 0) return std::string();
    // One character more than asked for: a value that fills it was longer than the
    // caller's buffer holds, where the caller's own size alone could not tell a cut
    // value from one of exactly bufferSize - 1 characters.
    std::vector<char> buffer(bufferSize + 1, '\0');
    DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                            static_cast<DWORD>(bufferSize + 1), file.c_str());
    if (length > bufferSize - 1) {
        length = static_cast<DWORD>(bufferSize - 1);
        if (cut != nullptr) *cut = true;
    }
    return std::string(buffer.data(), length);
}

int readProfileInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file) {
    return static_cast<int>(GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, file.c_str()));
}

}  // namespace platform
