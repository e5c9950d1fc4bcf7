#include "deploy/install_roots.h"

#include "platform/paths.h"

InstallRoots parseInstallRoots(const std::string& setting) {
    InstallRoots roots;
    size_t begin = 0;
    while (begin <= setting.size()) {
        size_t end = setting.find(',', begin);
        if (end == std::string::npos) end = setting.size();
        size_t first = begin;
        size_t last = end;
        while (first < last && (setting[first] == ' ' || setting[first] == '\t')) ++first;
        while (last > first && (setting[last - 1] == ' ' || setting[last - 1] == '\t')) --last;
        if (last > first) roots.folders.push_back(setting.substr(first, last - first));
        begin = end + 1;
    }
    return roots;
}

std::vector<std::string> invalidInstallRoots(const InstallRoots& roots) {
    std::vector<std::string> invalid;
    for (const std::string& folder : roots.folders) {
        if (platform::normalisedAbsolutePath(folder).empty()) invalid.push_back(folder);
    }
    return invalid;
}

std::string describeInstallRoots(const InstallRoots& roots) {
    std::string text;
    for (const std::string& folder : roots.folders) {
        if (!text.empty()) text += ", ";
        text += folder;
    }
    return text;
}
