// Signed packages with the real pvBrimlock.exe under Wine: the static libsodium
// checks signatures that Debian's minisign made here, served beside the packages
// by the development server. A good signature installs; a package changed by one
// byte after signing (its MD5 still matching what is served) runs nothing.

#include <cstdlib>
#include <string>

#include "support/minisign.h"
#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

using WineSignatureTest = WineAgentTest;

// The test installer with its module folder written in (no placeholder, so the
// bytes signed are the bytes served).
std::string installerFor(const std::string& installer, const std::string& windowsPath, const std::string& version) {
    return installer + "\r\n@@target=" + windowsPath + "\r\n@@exit=0\r\n@@version=" + version + "\r\n";
}

TEST_F(WineSignatureTest, AGoodSignatureInstallsAChangedPackageRunsNothing) {
    const char* installerFile = std::getenv("BRIMLOCK_WINE_INSTALLER");
    const std::string installer = readFile(installerFile ? installerFile : "");
    ASSERT_FALSE(installer.empty()) << "BRIMLOCK_WINE_INSTALLER names no installer";
    const MinisignKey key = makeMinisignKey(root(), "packages");
    ASSERT_FALSE(key.publicKey.empty());
    const fs::path packages = root() / "server" / "packages";

    const std::string good = windowsModulePath("good");
    writePackage("good.exe", installerFor(installer, good, "1"));
    ASSERT_TRUE(signFile(key, packages / "good.exe", "good.exe for the Wine test"));

    // Signed as version 1, served as version 2: a byte after the signature.
    const std::string changed = windowsModulePath("changed");
    writePackage("changed.exe", installerFor(installer, changed, "1"));
    ASSERT_TRUE(signFile(key, packages / "changed.exe"));
    writePackage("changed.exe", installerFor(installer, changed, "2"));

    writeState(
        {stateEntry(1, 701, 1, "good", good, "good.exe"), stateEntry(1, 702, 1, "changed", changed, "changed.exe")});
    AgentOptions options;
    options.settings = {{"packageKeys", key.publicKey}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(waitForReports(701, 1) && waitForReports(702, 1)) << diagnostics();

    const Json::Value installed = para(reports(701)[0]);
    EXPECT_EQ(0, installed["status"].asInt());
    EXPECT_EQ("install succ.", installed["msg"].asString()) << diagnostics();
    EXPECT_EQ("1", readFile(modulePath("good") + "/version.txt"));

    const Json::Value refused = para(reports(702)[0]);
    EXPECT_EQ(2, refused["status"].asInt());
    EXPECT_EQ("signature check error: signature does not match.", refused["msg"].asString()) << diagnostics();
    EXPECT_FALSE(fs::exists(modulePath("changed"))) << "the changed installer ran";
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));

    const std::string log = agentLog();
    EXPECT_TRUE(containsInOrder(log, {"signature check succ, key id: " + key.id +
                                          ", trusted comment: \"good.exe for the Wine test\"",
                                      "execute .\\installer.exe, ret = 0."}))
        << diagnostics();
    EXPECT_NE(std::string::npos, log.find("signature check error: signature does not match.")) << diagnostics();
    const std::string ran = "execute .\\installer.exe";
    EXPECT_EQ(log.find(ran), log.rfind(ran)) << "an installer ran twice";
}

}  // namespace
