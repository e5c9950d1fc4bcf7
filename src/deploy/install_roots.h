#pragma once
// The folders every installPath must lie inside: the setting installRoots, absolute
// paths separated by commas. Empty: an installPath may be anywhere the other
// refusals allow.

#include <string>
#include <vector>

struct InstallRoots {
    // The items, blanks trimmed, in the setting's order. One that is not an absolute
    // path holds no installPath; the others still do.
    std::vector<std::string> folders;
    bool required() const { return !folders.empty(); }
};

// Splits the setting at commas, trims blanks (spaces and tabs) around each item and
// skips empty items.
InstallRoots parseInstallRoots(const std::string& setting);

// The items that are not an absolute path on this system (no installPath can lie
// inside them), in the setting's order.
std::vector<std::string> invalidInstallRoots(const InstallRoots& roots);

// The items as a refusal names them: separated by ", ".
std::string describeInstallRoots(const InstallRoots& roots);
