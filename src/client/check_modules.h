#pragma once
// CheckModules: the poll of the control server. It names the watched modules and
// which of them are present, then carries out the server's answer entry by entry
// (watch, install, uninstall) and rebuilds the watch list from it.

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "client/client_settings.h"
#include "client/exchange.h"
#include "model/module_info.h"

// The largest CheckModules answer taken: room for 10,000 entries of 1.6 KiB each,
// seven times a typical entry, and a bound on the memory an answer can take.
inline constexpr uint32_t kMaxCheckModulesAnswerSize = 16u * 1024u * 1024u;

// The most entries an answer's returnData may hold; a longer list is refused whole.
inline constexpr uint32_t kMaxModuleEntries = 20000;

// What the answer's entries make the agent do; the Agent supplies the real
// operations, tests and fuzzers supply recorders.
class ModuleActions {
public:
    virtual ~ModuleActions() = default;
    // -1 without a marker directory, 1 when the module's marker exists, else 0.
    virtual int hasMarker(const std::string& name) = 0;
    // 0, or the number of the failed step (1 to 6, 7 for the marker). The install
    // leaves the places of `others`, the modules it must not touch, alone.
    virtual int installModule(const ModuleInfo& module, const std::vector<ModulePlace>& others) = 0;
    // The uninstall script's result; not used.
    virtual int uninstallModule(const std::string& installPath) = 0;
    virtual void sendLogs(const ModuleInfo& module, int32_t status) = 0;
    // The answer was accepted (returnCode 0, returnData within its bound); called
    // once, before its first entry is carried out.
    virtual void answerAccepted() {}
};

// One CheckModules exchange. Returns 0 when the server accepted the request and
// every entry was carried out, -1 on every failure. The watch list is replaced only
// after an accepted answer; on any other outcome it stays as it was.
// The outcome, when asked for, is also stored in *outcome.
int checkModules(const ClientSettings& settings, std::vector<ModuleInfo>& watchList, ModuleActions& actions,
                 ExchangeOutcome* outcome = nullptr);

// The payload: uuid, mac and osType, and the watched modules' ids in installed (a
// marker, or no marker directory) or uninstalled (no marker); an empty list's member
// is absent.
Json::Value checkModulesPayload(const std::string& uuid, const std::string& mac, int32_t osType,
                                const std::vector<ModuleInfo>& watchList, ModuleActions& actions);

// The success step: tells actions that the answer is accepted, empties the watch
// list and acts on each entry of returnData in order. Each install is given the
// places of the modules of the list it replaces and of the entries before it with
// status 0 or 1. An entry that is not an object, or whose status, moduleId or fileId
// is not a 32-bit integer or whose text member is an array or an object, is skipped
// with a log line ("skip entry N of returnData: ..."), and the rest goes on. A
// std::exception (a returnData that is a non-empty object, memory) ends the
// processing at the failing entry; the entries before it stay carried out and
// appended. More than kMaxModuleEntries entries throw std::length_error before
// anything is done.
void applyCheckModulesAnswer(const Json::Value& answer, std::vector<ModuleInfo>& watchList, ModuleActions& actions);
