#include "update/update_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "deploy/install_journal.h"
#include "log/logger.h"
#include "platform/directories.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace {

// The record's path in messages, as the system writes it.
std::string shownRecordFile() { return platform::nativePath(kUpdateRecordFile); }

constexpr size_t kLongestRecord = 64 * 1024;

const char* const kStateNames[] = {"prepared",   "installing",   "installed",   "installFailed", "rejected",
                                   "committed",  "rollingBack",  "rolledBack",  "reported"};

// One line per field, "key=value"; a value's backslashes and line ends are escaped.
std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string recordText(const UpdateRecord& r) {
    std::string text;
    auto put = [&text](const char* key, const std::string& value) { text += key + ("=" + escaped(value)) + "\n"; };
    auto number = [&put](const char* key, int64_t value) { put(key, std::to_string(value)); };
    auto unsignedNumber = [&put](const char* key, uint64_t value) { put(key, std::to_string(value)); };
    put("state", updateStateName(r.state));
    number("fileId", r.fileId);
    put("name", r.name);
    put("installPath", r.installPath);
    put("md5", r.md5);
    put("previousVersion", r.previousVersion);
    put("executable", r.executable);
    number("deadline", r.deadline);
    number("deadlineSeconds", r.deadlineSeconds);
    number("scriptTimeout", r.scriptTimeout);
    number("hadBackup", r.hadBackup ? 1 : 0);
    number("installerStarted", r.installerStarted ? 1 : 0);
    number("installerResultKnown", r.installerResultKnown ? 1 : 0);
    number("installerResult", r.installerResult);
    unsignedNumber("agentId", r.agent.id);
    unsignedNumber("agentStart", r.agent.startTime);
    put("agentBoot", r.agent.boot);
    unsignedNumber("installerId", r.installer.id);
    unsignedNumber("installerStart", r.installer.startTime);
    unsignedNumber("installerSession", r.installer.session);
    put("installerBoot", r.installer.boot);
    number("watcherRuns", r.watcherRuns);
    number("starts", r.starts);
    number("restartWanted", r.restartWanted ? 1 : 0);
    put("note", r.note);
    number("outcome", r.outcome);
    put("failure", r.failure);
    // The last line tells a whole record from one cut short.
    put("end", "1");
    return text;
}

bool parseRecord(const std::string& text, UpdateRecord& r) {
    std::map<std::string, std::string> fields;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(from, end - from);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        fields[line.substr(0, equals)] = unescaped(line.substr(equals + 1));
        from = end + 1;
    }
    if (fields["end"] != "1") return false;
    bool known = false;
    for (size_t i = 0; i < sizeof kStateNames / sizeof kStateNames[0]; ++i) {
        if (fields["state"] == kStateNames[i]) {
            r.state = static_cast<UpdateState>(i);
            known = true;
        }
    }
    if (!known) return false;
    auto number = [&fields](const char* key) { return std::strtoll(fields[key].c_str(), nullptr, 10); };
    auto unsignedNumber = [&fields](const char* key) { return std::strtoull(fields[key].c_str(), nullptr, 10); };
    r.fileId = static_cast<int32_t>(number("fileId"));
    r.name = fields["name"];
    r.installPath = fields["installPath"];
    r.md5 = fields["md5"];
    r.previousVersion = fields["previousVersion"];
    r.executable = fields["executable"];
    r.deadline = number("deadline");
    r.deadlineSeconds = static_cast<int32_t>(number("deadlineSeconds"));
    r.scriptTimeout = static_cast<int32_t>(number("scriptTimeout"));
    r.hadBackup = number("hadBackup") != 0;
    r.installerStarted = number("installerStarted") != 0;
    r.installerResultKnown = number("installerResultKnown") != 0;
    r.installerResult = static_cast<int32_t>(number("installerResult"));
    r.agent.id = unsignedNumber("agentId");
    r.agent.startTime = unsignedNumber("agentStart");
    r.agent.boot = fields["agentBoot"];
    r.installer.id = unsignedNumber("installerId");
    r.installer.startTime = unsignedNumber("installerStart");
    r.installer.session = unsignedNumber("installerSession");
    r.installer.boot = fields["installerBoot"];
    r.watcherRuns = static_cast<int32_t>(number("watcherRuns"));
    r.starts = static_cast<int32_t>(number("starts"));
    r.restartWanted = number("restartWanted") != 0;
    r.note = fields["note"];
    r.outcome = static_cast<int32_t>(number("outcome"));
    r.failure = fields["failure"];
    return true;
}

}  // namespace

const char* updateStateName(UpdateState state) {
    const size_t index = static_cast<size_t>(state);
    return index < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[index] : "";
}

std::optional<UpdateRecord> readUpdateRecord(bool logUnreadable) {
    if (!platform::pathExists(kUpdateRecordFile)) return std::nullopt;
    std::string text;
    const bool readWhole = platform::readFileUpTo(kUpdateRecordFile, kLongestRecord, text);
    UpdateRecord record;
    if (readWhole && parseRecord(text, record)) return record;
    if (logUnreadable) getLogger().logLine(kError, "journal %s cannot be read, kept.\n", shownRecordFile().c_str());
    return std::nullopt;
}

bool writeUpdateRecord(const UpdateRecord& record) {
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const std::string text = recordText(record);
    if (text.size() > kLongestRecord) {
        // Written, it would block every later update: the reader refuses it.
        getLogger().logLine(kError, "write journal %s failed: %lu bytes, more than %lu.\n", shownRecordFile().c_str(),
                            static_cast<unsigned long>(text.size()), static_cast<unsigned long>(kLongestRecord));
        return false;
    }
    const int error = platform::writeFileDurably(kUpdateRecordFile, text, {kJournalFileMode});
    if (error == 0) return true;
    getLogger().logLine(kError, "write journal %s failed, error = %d.\n", shownRecordFile().c_str(), error);
    return false;
}

bool writeNewUpdateRecord(const UpdateRecord& record) {
    if (writeUpdateRecord(record)) {
        const std::optional<UpdateRecord> back = readUpdateRecord(false);
        if (back && sameUpdate(*back, record) && back->installPath == record.installPath && back->state == record.state) {
            return true;
        }
        getLogger().logLine(kError, "journal %s does not read back as written, removed.\n", shownRecordFile().c_str());
        platform::deleteFile(kUpdateRecordFile);
    }
    // A write that failed left the record on disk as it was.
    return false;
}

std::optional<UpdateRecord> updateUpdateRecord(const std::function<bool(UpdateRecord&)>& change) {
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const platform::FileLock lock(kUpdateLockFile, true);
    std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record || !change(*record) || !writeUpdateRecord(*record)) return std::nullopt;
    return record;
}

bool updateWatcherRuns() {
    const platform::FileLock probe(kUpdateWatcherLockFile, false);
    return probe.heldByOther();
}
