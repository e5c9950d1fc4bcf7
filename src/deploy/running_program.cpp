#include "deploy/running_program.h"

#include <cinttypes>
#include <cstdio>

#include "deploy/install_journal.h"
#include "log/logger.h"
#include "platform/directories.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace {

std::string recordFile() { return std::string(kJournalFolder) + "running"; }

// The longest record: three 20-digit numbers, a boot id and the separators.
constexpr size_t kLongestRecord = 160;

bool isBootIdCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads "<id> <start time> <session> <boot id>\n" and nothing else: a record cut
// short or holding anything more is not read.
bool readRecord(FILE* file, platform::ProcessRecord& record) {
    char text[kLongestRecord + 2] = {};
    const size_t got = fread(text, 1, sizeof text - 1, file);
    if (got == 0 || got > kLongestRecord || text[got - 1] != '\n') return false;
    const std::string line(text, got - 1);
    uint64_t numbers[3] = {};
    size_t at = 0;
    for (uint64_t& number : numbers) {
        const size_t end = line.find(' ', at);
        if (end == std::string::npos || end == at || end - at > 20) return false;
        for (size_t i = at; i < end; ++i) {
            if (line[i] < '0' || line[i] > '9') return false;
            number = number * 10 + static_cast<uint64_t>(line[i] - '0');
        }
        at = end + 1;
    }
    const std::string boot = line.substr(at);
    if (boot.empty()) return false;
    for (char c : boot) {
        if (!isBootIdCharacter(c)) return false;
    }
    record.id = numbers[0];
    record.startTime = numbers[1];
    record.session = numbers[2];
    record.boot = boot;
    return true;
}

}  // namespace

void recordRunningProgram(const platform::ProcessRecord& record) {
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const std::string path = recordFile();
    const std::string text = std::to_string(record.id) + ' ' + std::to_string(record.startTime) + ' ' +
                             std::to_string(record.session) + ' ' + record.boot + '\n';
    const int error = platform::writeFileDurably(path, text, {kJournalFileMode});
    if (error == 0) return;
    getLogger().logLine(kError, "write journal %s failed, error = %d.\n", platform::nativePath(path).c_str(), error);
}

void clearRunningProgram() { platform::deleteFile(recordFile()); }

void endInterruptedProgram() {
    const std::string path = recordFile();
    // A kill while the record was written leaves its temporary file: only this
    // agent writes it.
    platform::deleteFile(path + platform::kDurableTemporarySuffix);
    FILE* file = platform::openFile(path, "rb");
    if (file == nullptr) return;
    platform::ProcessRecord record;
    const bool whole = readRecord(file, record);
    (void)fclose(file);
    if (!whole) {
        // Nothing in it can be proven to name a program this agent started.
        getLogger().logLine(kError, "journal %s cannot be read, removed.\n", platform::nativePath(path).c_str());
    } else if (record.boot != platform::currentBootId()) {
        getLogger().logLine(kInfo, "journal %s is of another boot, removed.\n", platform::nativePath(path).c_str());
    } else if (platform::endRecordedProgram(record)) {
        getLogger().logLine(kInfo, "install step %" PRIu64 " of an interrupted install ended.\n", record.id);
    }
    platform::deleteFile(path);
}
