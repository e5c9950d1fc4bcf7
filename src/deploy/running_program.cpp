#include "deploy/running_program.h"

#include <cinttypes>
#include <cstdio>

#include "deploy/install_journal.h"
#include "log/logger.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

std::string recordFile() { return std::string(kJournalFolder) + "running"; }

}  // namespace

void recordRunningProgram(const platform::ProcessRecord& record) {
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const std::string path = recordFile();
    const std::string temporary = path + ".tmp";
    int error = 0;
    FILE* file = platform::openFile(temporary, "wb");
    if (file == nullptr) {
        error = platform::lastErrorCode();
    } else {
        const bool written = fprintf(file, "%" PRIu64 " %" PRIu64 "\n", record.id, record.startTime) > 0;
        if (fclose(file) != 0 || !written) error = platform::lastErrorCode();
        // The Windows rename does not replace an existing file.
        if (error == 0 && platform::pathExists(path)) platform::deleteFile(path);
        if (error == 0) error = platform::movePath(temporary, path);
    }
    if (error == 0) return;
    platform::deleteFile(temporary);
    getLogger().logLine(kError, "write journal %s failed, error = %d.\n", path.c_str(), error);
}

void clearRunningProgram() { platform::deleteFile(recordFile()); }

void endInterruptedProgram() {
    const std::string path = recordFile();
    FILE* file = platform::openFile(path, "rb");
    if (file == nullptr) return;
    platform::ProcessRecord record;
    const bool read = fscanf(file, "%" SCNu64 " %" SCNu64, &record.id, &record.startTime) == 2;
    fclose(file);
    if (read && platform::endRecordedProgram(record)) {
        getLogger().logLine(kInfo, "install step %" PRIu64 " of an interrupted install ended.\n", record.id);
    }
    platform::deleteFile(path);
}
