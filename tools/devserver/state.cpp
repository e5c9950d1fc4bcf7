#include "state.h"

#include "json_text.h"
#include "packages.h"

#include <fstream>
#include <sstream>

namespace {

// Fills in uri and md5 of one entry from its package.
void resolvePackage(Json::Value& entry, const std::string& name, const std::string& packagesDir,
                    const std::string& packageBase, std::vector<std::string>& warnings) {
    std::string installPath = entry["installPath"].isString() ? entry["installPath"].asString() : "";
    Package package = loadPackage(packagesDir, name, installPath);
    if (!package.ok) warnings.push_back(package.error);

    if (!entry.isMember("uri")) {
        std::string uri = packageBase + "/packages/" + name;
        if (package.hasPlaceholder && !installPath.empty()) uri += "?installPath=" + percentEncode(installPath);
        entry["uri"] = uri;
    }
    if (!entry.isMember("md5")) entry["md5"] = package.ok ? md5Hex(package.bytes) : "";
}

}  // namespace

DesiredState readDesiredState(const std::string& stateFile, const std::string& packagesDir,
                              const std::string& packageBase) {
    DesiredState state;
    if (stateFile.empty()) {
        state.ok = true;
        return state;
    }
    std::ifstream in(stateFile, std::ios::binary);
    if (!in) {
        state.error = "cannot read the state file " + stateFile;
        return state;
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json::Value document;
    std::string parseError;
    if (!parseJsonText(text.str(), document, parseError)) {
        state.error = "the state file " + stateFile + " is not JSON: " + parseError;
        return state;
    }
    if (!document.isObject() || !document["modules"].isArray()) {
        state.error = "the state file " + stateFile + " has no \"modules\" array";
        return state;
    }

    for (const Json::Value& module : document["modules"]) {
        Json::Value entry = module;
        if (entry.isObject() && entry.isMember("package")) {
            Json::Value package = entry["package"];
            entry.removeMember("package");
            if (package.isString()) {
                resolvePackage(entry, package.asString(), packagesDir, packageBase, state.warnings);
            } else {
                state.warnings.push_back("\"package\" of an entry is not a text");
            }
        }
        state.returnData.append(entry);
    }
    state.ok = true;
    return state;
}
