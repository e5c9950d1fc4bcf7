#pragma once
// The system installer's record of what is installed. Windows: Windows Installer's
// products, found by upgrade code (msi.dll, so only a program that asks links it).
// POSIX: no record here, nothing is found.

#include <optional>
#include <string>

namespace platform {

struct InstalledProduct {
    std::string productCode;    // "{...}", as the record names it
    std::string version;        // the product's version string, such as 1.0.1
    std::string componentPath;  // where the record has the given component's key file
};

// The first product registered under `upgradeCode` (a "{GUID}") whose component
// `componentCode` is installed, with that component's path. Nothing when there is
// none, or on POSIX.
std::optional<InstalledProduct> installedProduct(const std::string& upgradeCode, const std::string& componentCode);

// The ProductVersion of the installer package (an .msi file) at `package`, read
// from its Property table without installing anything. Nothing when it cannot be
// opened or has none, or on POSIX.
std::optional<std::string> packageProductVersion(const std::string& package);

}  // namespace platform
