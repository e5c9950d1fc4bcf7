#pragma once
// The desired-state file: the modules the server wants on the host, turned into
// the returnData of a CheckModules answer.

#include <json/json.h>

#include <string>
#include <vector>

struct DesiredState {
    bool ok = false;
    std::string error;  // when !ok: the file is unreadable or malformed
    Json::Value returnData{Json::arrayValue};
    std::vector<std::string> warnings;  // packages that could not be read, and the like
};

// Reads the state file, an object {"modules":[...]}. Each entry is copied as it
// stands (so a test can send odd members and odd types), except that "package"
// is removed and, unless the entry sets them itself, "uri" becomes
// `packageBase`/packages/<package> and "md5" the digest of that package as it
// will be served. A package that holds the install-path placeholder gets the
// entry's installPath baked in, and its uri names that path in the query. An
// empty `stateFile` means no modules.
DesiredState readDesiredState(const std::string& stateFile, const std::string& packagesDir,
                              const std::string& packageBase);
