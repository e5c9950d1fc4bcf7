#include "support/minisign.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/run_command.h"
#include "support/temp_dir.h"

MinisignKey makeMinisignKey(const std::filesystem::path& folder, const std::string& name) {
    MinisignKey key;
    const std::filesystem::path pub = folder / (name + ".pub");
    const std::filesystem::path sec = folder / (name + ".sec");
    const CommandRun run = runCommand("minisign -G -W -f -p " + shellQuote(pub.string()) + " -s " +
                                      shellQuote(sec.string()) + " </dev/null >/dev/null 2>&1");
    EXPECT_EQ(run.status, 0) << "minisign -G failed";
    std::istringstream text(readFile(pub));
    std::string comment;
    std::getline(text, comment);
    std::getline(text, key.publicKey);
    const size_t space = comment.find_last_of(' ');
    if (space != std::string::npos) key.id = comment.substr(space + 1);
    key.secretFile = sec;
    return key;
}

bool signFile(const MinisignKey& key, const std::filesystem::path& file, const std::string& trustedComment, bool legacy,
              const std::filesystem::path& signature) {
    std::string command = "minisign -S -s " + shellQuote(key.secretFile.string()) + " -m " + shellQuote(file.string());
    if (!signature.empty()) command += " -x " + shellQuote(signature.string());
    if (!trustedComment.empty()) command += " -t " + shellQuote(trustedComment);
    if (legacy) command += " -l";
    return runCommand(command + " </dev/null >/dev/null 2>&1").status == 0;
}
