#include "update/update_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <type_traits>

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

const char* const kStateNames[] = {"prepared",  "installing",  "installed",  "installFailed", "rejected",
                                   "committed", "rollingBack", "rolledBack", "reported"};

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

// One field of the record: its key, and how its value is written and read. The
// writer and the reader both walk kFields, in its order; a key the text lacks
// reads as an empty value (0 for a number).
struct RecordField {
    const char* key;
    std::string (*write)(const UpdateRecord& r);
    void (*read)(UpdateRecord& r, const std::string& value);
};

int64_t numberIn(const std::string& value) { return std::strtoll(value.c_str(), nullptr, 10); }
uint64_t unsignedIn(const std::string& value) { return std::strtoull(value.c_str(), nullptr, 10); }

template <typename Field, Field UpdateRecord::*member>
RecordField field(const char* key) {
    RecordField f{key, nullptr, nullptr};
    f.write = [](const UpdateRecord& r) -> std::string {
        if constexpr (std::is_same_v<Field, std::string>) {
            return r.*member;
        } else if constexpr (std::is_same_v<Field, bool>) {
            return r.*member ? "1" : "0";
        } else {
            return std::to_string(r.*member);
        }
    };
    f.read = [](UpdateRecord& r, const std::string& value) {
        if constexpr (std::is_same_v<Field, std::string>) {
            r.*member = value;
        } else if constexpr (std::is_same_v<Field, bool>) {
            r.*member = numberIn(value) != 0;
        } else {
            r.*member = static_cast<Field>(numberIn(value));
        }
    };
    return f;
}

// A field of one of the record's two processes.
template <platform::ProcessRecord UpdateRecord::*process, typename Field, Field platform::ProcessRecord::*member>
RecordField processField(const char* key) {
    RecordField f{key, nullptr, nullptr};
    f.write = [](const UpdateRecord& r) -> std::string {
        if constexpr (std::is_same_v<Field, std::string>) {
            return (r.*process).*member;
        } else {
            return std::to_string((r.*process).*member);
        }
    };
    f.read = [](UpdateRecord& r, const std::string& value) {
        if constexpr (std::is_same_v<Field, std::string>) {
            (r.*process).*member = value;
        } else {
            (r.*process).*member = unsignedIn(value);
        }
    };
    return f;
}

using PR = platform::ProcessRecord;
using UR = UpdateRecord;

// The state is read first and on its own: a record without a known state is refused.
const RecordField kFields[] = {
    field<int32_t, &UR::fileId>("fileId"),
    field<std::string, &UR::name>("name"),
    field<std::string, &UR::installPath>("installPath"),
    field<std::string, &UR::md5>("md5"),
    field<std::string, &UR::previousVersion>("previousVersion"),
    field<std::string, &UR::executable>("executable"),
    field<int64_t, &UR::deadline>("deadline"),
    field<int32_t, &UR::deadlineSeconds>("deadlineSeconds"),
    field<int32_t, &UR::scriptTimeout>("scriptTimeout"),
    field<bool, &UR::hadBackup>("hadBackup"),
    field<bool, &UR::installerStarted>("installerStarted"),
    field<bool, &UR::installerResultKnown>("installerResultKnown"),
    field<int32_t, &UR::installerResult>("installerResult"),
    processField<&UR::agent, uint64_t, &PR::id>("agentId"),
    processField<&UR::agent, uint64_t, &PR::startTime>("agentStart"),
    processField<&UR::agent, std::string, &PR::boot>("agentBoot"),
    processField<&UR::installer, uint64_t, &PR::id>("installerId"),
    processField<&UR::installer, uint64_t, &PR::startTime>("installerStart"),
    processField<&UR::installer, uint64_t, &PR::session>("installerSession"),
    processField<&UR::installer, std::string, &PR::boot>("installerBoot"),
    field<int32_t, &UR::watcherRuns>("watcherRuns"),
    field<int32_t, &UR::starts>("starts"),
    field<bool, &UR::restartWanted>("restartWanted"),
    field<std::string, &UR::note>("note"),
    field<int32_t, &UR::outcome>("outcome"),
    field<std::string, &UR::failure>("failure"),
};

std::string recordText(const UpdateRecord& r) {
    std::string text;
    auto put = [&text](const char* key, const std::string& value) { text += key + ("=" + escaped(value)) + "\n"; };
    put("state", updateStateName(r.state));
    for (const RecordField& f : kFields) put(f.key, f.write(r));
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
    const std::optional<UpdateState> state = updateStateNamed(fields["state"]);
    if (!state) return false;
    r.state = *state;
    for (const RecordField& f : kFields) f.read(r, fields[f.key]);
    return true;
}

}  // namespace

const char* updateStateName(UpdateState state) {
    const size_t index = static_cast<size_t>(state);
    return index < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[index] : "";
}

std::optional<UpdateState> updateStateNamed(const std::string& name) {
    for (size_t i = 0; i < sizeof kStateNames / sizeof kStateNames[0]; ++i) {
        if (name == kStateNames[i]) return static_cast<UpdateState>(i);
    }
    return std::nullopt;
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
        if (back && back->md5 == record.md5 && back->fileId == record.fileId &&
            back->installPath == record.installPath && back->state == record.state) {
            return true;
        }
        getLogger().logLine(kError, "journal %s does not read back as written, removed.\n", shownRecordFile().c_str());
        platform::deleteFile(kUpdateRecordFile);
    }
    // A write that failed left the record on disk as it was.
    return false;
}

bool updateWatcherRuns() {
    const platform::FileLock probe(kUpdateWatcherLockFile, false);
    return probe.heldByOther();
}
