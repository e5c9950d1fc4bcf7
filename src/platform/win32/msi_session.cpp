#include "platform/msi_session.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "platform/win32/wide_text.h"

namespace platform {

static_assert(sizeof(MsiHandle) == sizeof(MSIHANDLE), "MsiHandle is MSIHANDLE");

std::string MsiSession::property(const std::string& name) const {
    const std::wstring wideName = win32::wideFromUtf8(name);
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (MsiGetPropertyW(handle_, wideName.c_str(), empty, &size) != ERROR_MORE_DATA) return "";
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(handle_, wideName.c_str(), &value[0], &size) != ERROR_SUCCESS) return "";
    value.resize(size);
    return win32::utf8FromWide(value);
}

void MsiSession::setProperty(const std::string& name, const std::string& value) const {
    MsiSetPropertyW(handle_, win32::wideFromUtf8(name).c_str(), win32::wideFromUtf8(value).c_str());
}

void MsiSession::report(bool error, const std::string& text) const {
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, win32::wideFromUtf8(text).c_str());
    const INSTALLMESSAGE kind = error ? INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK) : INSTALLMESSAGE_INFO;
    MsiProcessMessage(handle_, kind, record);
}

}  // namespace platform
