#include "platform/installed_product.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <vector>

namespace platform {

namespace {

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring converted(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &converted[0], length);
    converted.resize(static_cast<size_t>(length - 1));
    return converted;
}

// In the ANSI code page, as every other path of the agent.
std::string narrow(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string converted(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &converted[0], length, nullptr, nullptr);
    converted.resize(static_cast<size_t>(length - 1));
    return converted;
}

std::optional<std::wstring> productInfo(const wchar_t* product, const wchar_t* property) {
    DWORD length = 0;
    wchar_t none[1] = {L'\0'};
    UINT result = MsiGetProductInfoW(product, property, none, &length);
    if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return std::nullopt;
    std::vector<wchar_t> value(length + 1, L'\0');
    length = static_cast<DWORD>(value.size());
    if (MsiGetProductInfoW(product, property, value.data(), &length) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(value.data(), length);
}

std::optional<std::wstring> componentPath(const wchar_t* product, const std::wstring& component) {
    std::vector<wchar_t> path(MAX_PATH + 1, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    INSTALLSTATE state = MsiGetComponentPathW(product, component.c_str(), path.data(), &length);
    if (state == INSTALLSTATE_MOREDATA) {
        path.assign(length + 1, L'\0');
        length = static_cast<DWORD>(path.size());
        state = MsiGetComponentPathW(product, component.c_str(), path.data(), &length);
    }
    if (state != INSTALLSTATE_LOCAL) return std::nullopt;
    return std::wstring(path.data(), length);
}

// Closes an installer handle at the end of its scope.
class Handle {
public:
    ~Handle() {
        if (handle_ != 0) MsiCloseHandle(handle_);
    }
    MSIHANDLE* out() { return &handle_; }
    MSIHANDLE get() const { return handle_; }

private:
    MSIHANDLE handle_ = 0;
};

}  // namespace

std::optional<InstalledProduct> installedProduct(const std::string& upgradeCode, const std::string& componentCode) {
    const std::wstring upgrade = wide(upgradeCode);
    const std::wstring component = wide(componentCode);
    for (DWORD index = 0;; ++index) {
        wchar_t product[39] = {L'\0'};
        const UINT result = MsiEnumRelatedProductsW(upgrade.c_str(), 0, index, product);
        if (result != ERROR_SUCCESS) return std::nullopt;
        const std::optional<std::wstring> path = componentPath(product, component);
        if (!path) continue;
        InstalledProduct found;
        found.productCode = narrow(product);
        found.version = narrow(productInfo(product, L"VersionString").value_or(L""));
        found.componentPath = narrow(*path);
        return found;
    }
}

std::optional<std::string> packageProductVersion(const std::string& package) {
    Handle database;
    Handle view;
    Handle record;
    // A null persist mode opens the database read-only.
    if (MsiOpenDatabaseW(wide(package).c_str(), nullptr, database.out()) != ERROR_SUCCESS ||
        MsiDatabaseOpenViewW(database.get(), L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'",
                             view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS || MsiViewFetch(view.get(), record.out()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t value[64] = {L'\0'};
    DWORD length = sizeof value / sizeof value[0];
    if (MsiRecordGetStringW(record.get(), 1, value, &length) != ERROR_SUCCESS) return std::nullopt;
    return narrow(std::wstring(value, length));
}

}  // namespace platform
