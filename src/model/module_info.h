#pragma once
// ModuleInfo: one managed module as the control server describes it, and
// ModulePlace: where a module lives, for keeping one module's install out of
// another's directory. Plain data that the client reads from an answer and the
// deployment acts on, so it sits below both.

#include <cstdint>
#include <string>

// The agent's own entry: its install is an update of the agent itself.
inline constexpr int32_t kAgentModuleId = 6;
// The package the agent names in the report of its own start.
inline constexpr int32_t kAgentFileId = 12;

struct ModuleInfo {
    int32_t moduleId = 0;     // the control server's identifier; 6 is the agent itself
    int32_t fileId = 0;       // identifier of the module's package, sent back with every report
    int32_t failCount = 0;    // failed watchdog probes since the record joined the watch list
    std::string name;         // marker file .\modules\<name>
    std::string installPath;  // install directory; scripts in its admin subdirectory
    std::string uri;          // where the package is downloaded from
    std::string md5;          // expected MD5 digest of the package, lowercase hex
};

struct ModulePlace {
    int32_t moduleId = 0;
    std::string path;  // the installPath in normalised absolute form; empty when it is not absolute
};
