#include "app/status_command.h"

#include <cstdio>

#include <json/value.h>

#include "agent/agent_status.h"
#include "app/run_agent.h"
#include "app/signature_status.h"
#include "client/json_text.h"
#include "log/console_log.h"
#include "log/quoted_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "update/update_transition.h"

namespace {

// The new version of an update checks itself (five probes, minutes) before its
// first poll, as an install holds the loop; until the update's deadline. Asked of
// the update's transition function, from the state and deadline status.json shows.
bool updateHoldsTheAgent(const Json::Value& update, int64_t now) {
    if (!update.isObject()) return false;
    const std::optional<UpdateState> state = updateStateNamed(update["state"].asString());
    if (!state) return false;
    UpdateRecord record;
    record.state = *state;
    record.deadline = update["deadline"].asInt64();
    UpdateEvent asked;
    asked.kind = UpdateEventKind::StatusAsked;
    asked.now = now;
    return updateTransition(record, asked).step == UpdateStep::AwaitsCommit;
}

// A status file is a few KiB per watched module; anything far larger is not ours.
constexpr size_t kLongestStatusFile = 64u * 1024u * 1024u;

std::string localTime(int64_t seconds) {
    const platform::LocalTime t = platform::toLocalTime(seconds);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
    return text;
}

// "12 s", "5 min", "3 h" ago, or "in" for a time still to come.
std::string relative(int64_t seconds, int64_t now) {
    const int64_t distance = seconds > now ? seconds - now : now - seconds;
    std::string amount;
    if (distance < 120) {
        amount = std::to_string(distance) + " s";
    } else if (distance < 7200) {
        amount = std::to_string(distance / 60) + " min";
    } else {
        amount = std::to_string(distance / 3600) + " h";
    }
    return seconds > now ? "in " + amount : amount + " ago";
}

// A text of the file as a line shows it: the file is the agent's, but a server
// gave most of its texts.
std::string shown(const Json::Value& value) { return escapedText(value.isString() ? value.asString() : ""); }

// The host's client certificate, when clientCert is set.
std::string clientCertificateLine(const Json::Value& certificate, int64_t now) {
    if (!certificate.isObject()) return "";
    if (!certificate["inUse"].asBool()) return "client certificate: none in use, the log says why\n";
    if (certificate.isMember("store")) {
        return "client certificate: " + shown(certificate["store"]) + " of the system's store, which keeps it\n";
    }
    const int64_t end = certificate["notAfter"].asInt64();
    return "client certificate: subject " + shown(certificate["subject"]) + ", issuer " + shown(certificate["issuer"]) +
           ", valid until " + localTime(end) + " (" +
           (end > now ? relative(end, now) : "expired " + relative(end, now)) + ")\n";
}

std::string exchangeLine(const char* label, const Json::Value& exchange, int64_t now) {
    if (!exchange.isObject()) return std::string(label) + ": not yet\n";
    const int64_t time = exchange["time"].asInt64();
    std::string line = std::string(label) + ": " + shown(exchange["outcome"]) + " at " + localTime(time) + " (" +
                       relative(time, now) + ")";
    const std::string text = shown(exchange["text"]);
    if (!text.empty()) line += ": " + text;
    return line + "\n";
}

// The control server's clock against the host's; unknown until an accepted
// answer carried a Date.
std::string clockOffsetLine(const Json::Value& offset) {
    if (!offset.isIntegral()) return "clock offset: unknown (no Date from the control server yet)\n";
    const int64_t seconds = offset.asInt64();
    if (seconds == 0) return "clock offset: 0 s, the host's clock agrees with the control server's\n";
    const int64_t distance = seconds < 0 ? -seconds : seconds;
    return "clock offset: " + std::string(seconds > 0 ? "+" : "") + std::to_string(seconds) +
           " s, the host's clock is " + std::to_string(distance) + " s " + (seconds > 0 ? "behind" : "ahead of") +
           " the control server's\n";
}

bool readStatusFile(std::string& text) {
    FILE* file = platform::openFile(kStatusFile, "rb");
    if (file == nullptr) return false;
    char block[65536];
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, file)) > 0 && text.size() <= kLongestStatusFile)
        text.append(block, got);
    (void)fclose(file);
    return true;
}

}  // namespace

int describeStatus(const std::string& document, int64_t now, std::string& report, const ProcessCheck& runs) {
    Json::Value status;
    try {
        if (parseJson(document, status) != 0 || !status.isObject() || !status["startTime"].isIntegral()) {
            report = "status.json is not a status file of the agent\n";
            return kStatusUnhealthy;
        }
        report = "pvBrimlock " + shown(status["version"]) + ", process " + std::to_string(status["pid"].asUInt()) +
                 ", started " + localTime(status["startTime"].asInt64()) + "\n";
        report += exchangeLine("start-up report", status["startUpReport"], now);
        const Json::Value& poll = status["checkModules"];
        report += exchangeLine("last poll", poll, now);
        const int64_t nextPoll = status["nextPoll"].asInt64();
        const Json::Value& install = status["install"];
        // The time written before an install began has passed while it runs.
        if (install.isObject() && nextPoll <= now) {
            report += "next poll: after the install in progress\n";
        } else {
            report += "next poll: " + localTime(nextPoll) + " (" + relative(nextPoll, now) + ")\n";
        }
        if (install.isObject()) {
            report += "install in progress: " + shown(install["name"]) + " (module " +
                      std::to_string(install["moduleId"].asInt()) + "), step " +
                      std::to_string(install["step"].asInt()) + " " + shown(install["stepName"]) + " since " +
                      localTime(install["stepSince"].asInt64()) + ", begun " + localTime(install["since"].asInt64()) +
                      "\n";
        }
        const Json::Value& last = status["lastInstall"];
        if (last.isObject()) {
            const int result = last["result"].asInt();
            const int64_t end = last["end"].asInt64();
            report += "last install: " + shown(last["name"]) + " (module " + std::to_string(last["moduleId"].asInt()) +
                      "): " +
                      (result == 0 ? std::string("success")
                                   : "failed at step " + std::to_string(result) + " " + shown(last["stepName"])) +
                      ", ended " + localTime(end) + " (" + relative(end, now) + ")\n";
        }
        const Json::Value& update = status["update"];
        if (update.isObject() && update["inProgress"].asBool()) {
            report += "update of the agent in progress: " + shown(update["state"]) + ", package " +
                      shown(update["md5"]) + ", deadline " + localTime(update["deadline"].asInt64()) + "\n";
        } else if (update.isObject()) {
            report += "last update of the agent: package " + shown(update["md5"]) +
                      (update["outcome"].asInt() == 0 ? std::string(", succeeded")
                                                      : ", failed: " + shown(update["failure"])) +
                      "\n";
        }
        report += clockOffsetLine(status["clockOffset"]);
        report += packageSignatureLine(status);
        const std::string ownFilesFault = shown(status["ownFilesFault"]);
        if (!ownFilesFault.empty()) report += "own files: " + ownFilesFault + ": every install is refused\n";
        report += clientCertificateLine(status["clientCertificate"], now);
        const Json::Value& watched = status["watchList"];
        const Json::UInt64 watchedCount = status["watchListSize"].isIntegral() ? status["watchListSize"].asUInt64()
                                                                               : watched.size();
        report += "watched modules: " + std::to_string(watchedCount);
        if (watchedCount > watched.size())
            report += " (status.json lists the first " + std::to_string(watched.size()) + ")";
        report += "\n";
        for (Json::ArrayIndex i = 0; i < watched.size(); ++i) {
            const Json::Value& module = watched[i];
            report += "  " + shown(module["name"]) + " (module " + std::to_string(module["moduleId"].asInt()) +
                      ", file " + std::to_string(module["fileId"].asInt()) + ") in " + shown(module["installPath"]) +
                      ": fail count " + std::to_string(module["failCount"].asInt()) + ", marker " +
                      shown(module["marker"]) + "\n";
        }

        // A file stays fresh for a while after the agent that wrote it died.
        if (!status.isMember("processStart")) {
            report += "state: status.json does not say which process wrote it\n";
            return kStatusUnhealthy;
        }
        platform::ProcessRecord agent;
        agent.id = status["pid"].asUInt64();
        agent.startTime = status["processStart"].asUInt64();
        agent.boot = status["boot"].asString();
        if (!runs(agent)) {
            report += "state: the agent (process " + std::to_string(agent.id) + ") does not run\n";
            return kStatusUnhealthy;
        }
        if (!ownFilesFault.empty()) {
            report += "state: every install is refused: other users can change the agent's own files\n";
            return kStatusUnhealthy;
        }
        const int64_t limit = 2 * status["pollPeriod"].asInt64();
        const bool updateWaits = updateHoldsTheAgent(update, now);
        if (!poll.isObject()) {
            if (updateWaits) {
                report += "state: ok, an update of the agent is in progress\n";
                return kStatusHealthy;
            }
            // startSplay: the agent waits, on purpose, before its first contact.
            const Json::Value& splayUntil = status["startSplayUntil"];
            if (splayUntil.isIntegral() && now < splayUntil.asInt64()) {
                report += "state: ok, the first poll waits for the start spread until " +
                          localTime(splayUntil.asInt64()) + "\n";
                return kStatusHealthy;
            }
            report += "state: no poll yet\n";
            return kStatusUnhealthy;
        }
        if (poll["outcome"].asString() != "success") {
            report += "state: the last poll failed\n";
            return kStatusUnhealthy;
        }
        // An install holds the loop for minutes and more: the next poll waits for it.
        // While one runs the poll is not late, and its age counts again from the end
        // of the last install.
        if (install.isObject()) {
            report += "state: ok, an install is in progress\n";
            return kStatusHealthy;
        }
        if (updateWaits) {
            report += "state: ok, an update of the agent is in progress\n";
            return kStatusHealthy;
        }
        int64_t since = poll["time"].asInt64();
        if (last.isObject() && last["end"].asInt64() > since) since = last["end"].asInt64();
        if (now - since > limit) {
            report += "state: the last poll is older than two poll periods (" + std::to_string(limit) + " s)\n";
            return kStatusUnhealthy;
        }
        report += "state: ok\n";
        return kStatusHealthy;
    } catch (const std::exception&) {
        // A member of the wrong type (the library refuses the conversion).
        report = "status.json is not a status file of the agent\n";
        return kStatusUnhealthy;
    }
}

int runStatusCommand() {
    // The file lies beside the executable, wherever the command is run from.
    const std::string directory = executableDirectory(platform::executablePath());
    if (!directory.empty()) platform::setWorkingDirectory(directory);
    std::string document;
    if (!readStatusFile(document)) {
        // The full path: the relative one says nothing when run from another folder.
        std::string path = platform::nativePath(kStatusFile);
        const std::string folder = platform::workingDirectory();
        if (!folder.empty() && path.size() > 1 && path[0] == '.') path = folder + path.substr(1);
        printOutput("no status file %s\n", escapedText(path).c_str());
        return kStatusNoFile;
    }
    std::string report;
    const int code = describeStatus(document, platform::currentTime(), report);
    printOutput("%s", report.c_str());
    return code;
}

void printVersion() { printOutput("pvBrimlock %s\n", agentVersion()); }
