#include "deploy_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "deploy/md5.h"
#include "support/proc_file.h"

namespace fs = std::filesystem;

DeployTest::DeployTest() : cwd_(dir_.path()) { fs::create_directory(dir_.path() / "logs"); }

std::string DeployTest::path(const std::string& relative) const { return (dir_.path() / relative).string(); }

std::string DeployTest::script(const std::string& relative, const std::string& body) const {
    return dir_.write(relative, "#!/bin/sh\n" + body + "\n").string();
}

std::string DeployTest::log() const { return readFile(dir_.path() / "logs" / "brimlock.log"); }

std::vector<std::string> DeployTest::logEntries() const {
    std::vector<std::string> entries;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
        // "[YYYY-MM-DD hh:mm:ss][LEVEL] text" becomes "LEVEL text".
        const size_t level = line.find("][");
        const size_t text = line.find("] ", level);
        if (level == std::string::npos || text == std::string::npos) {
            entries.push_back(line);
            continue;
        }
        entries.push_back(line.substr(level + 2, text - level - 2) + " " + line.substr(text + 2));
    }
    return entries;
}

std::string treeChecksum(const fs::path& root) {
    if (!fs::exists(fs::symlink_status(root))) return std::string();
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        const fs::file_status status = it->symlink_status();
        std::string entry = relative.string() + '\0';
        if (fs::is_symlink(status)) {
            entry += "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            entry += "dir";
        } else {
            entry += "file:" + readFile(it->path());
        }
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    Md5 digest;
    for (const std::string& entry : entries) {
        const std::string framed = std::to_string(entry.size()) + ':' + entry;
        digest.update(framed.data(), static_cast<uint32_t>(framed.size()));
    }
    return digest.finish().hexDigest();
}

bool processEnds(int pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        const char state = readProcessStat(pid).state;
        if (state == '?' || state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
