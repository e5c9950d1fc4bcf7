#pragma once
// The Windows installer's session as a custom action (a DLL in the package's
// Binary table) sees it: its properties, read and set, and lines in its log.
// Texts are UTF-8 here; the session is asked in UTF-16, so that no character is
// lost to the system's code page. Windows only (win32/msi_session.cpp, msi.dll),
// linked by the installer's actions alone.

#include <string>

namespace platform {

// MSIHANDLE: the session that the installer hands to an action.
using MsiHandle = unsigned long;

// What an action returns to the installer: done, or failed, which makes the
// installer undo the install (ERROR_SUCCESS, ERROR_INSTALL_FAILURE).
inline constexpr unsigned kMsiActionSucceeded = 0;
inline constexpr unsigned kMsiActionFailed = 1603;

class MsiSession {
public:
    explicit MsiSession(MsiHandle handle) : handle_(handle) {}

    // MsiGetPropertyW: the value, empty when the property is not set or cannot be read.
    std::string property(const std::string& name) const;
    // MsiSetPropertyW; an empty value removes the property.
    void setProperty(const std::string& name, const std::string& value) const;
    // One line in the installer's log (MsiProcessMessage with INSTALLMESSAGE_INFO);
    // with `error` the message that the installer shows (a silent one logs it)
    // before it undoes the install (INSTALLMESSAGE_ERROR with an OK button).
    void report(bool error, const std::string& text) const;

private:
    MsiHandle handle_;
};

}  // namespace platform
