// Signed packages end to end: the real agent with packageKeys set against the
// development server, with keys and signatures made by minisign at test time.

#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/minisign.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAgentModuleId = 6;

std::string msgOf(const Json::Value& report) { return para(report)["msg"].asString(); }

}  // namespace

class SignatureE2eTest : public AgentE2eTest {
protected:
    void SetUp() override {
        AgentE2eTest::SetUp();
        fs::create_directories(root() / "keys");
        key_ = makeMinisignKey(root() / "keys", "release");
    }

    fs::path packageFile(const std::string& name) const { return root() / "server" / "packages" / name; }

    // The sample package with the module's install path written in (a signature
    // covers the file as served, so nothing is baked by the server), and a line
    // that leaves a trace of its run.
    std::string samplePackage(const std::string& path, const std::string& trace) const {
        const std::string sample = readFile(BRIMLOCK_SAMPLE_PACKAGE);
        const std::string baked = std::regex_replace(sample, std::regex("@BRIMLOCK_INSTALL_PATH@"), path);
        return baked + "touch '" + (root() / trace).string() + "'\n";
    }

    void startWithKeys(const std::string& keys) {
        AgentOptions options;
        options.settings = {{"packageKeys", keys}};
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
    }

    // The reports of a module but the start-up report.
    std::vector<Json::Value> moduleReports(int moduleId) const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : reports(moduleId)) {
            if (msgOf(report) != "blagent starting.") out.push_back(report);
        }
        return out;
    }

    MinisignKey key_;
};

TEST_F(SignatureE2eTest, ASignedModuleInstallsAndAWronglySignedUpgradeLeavesItRunning) {
    const std::string path = modulePath("sample");
    writePackage("v1.sh", samplePackage(path, "v1.ran"));
    ASSERT_TRUE(signFile(key_, packageFile("v1.sh"), "release v1"));
    // The upgrade comes with the first version's signature.
    writePackage("v2.sh", samplePackage(path, "v2.ran"));
    fs::copy_file(packageFile("v1.sh.minisig"), packageFile("v2.sh.minisig"));
    writeState({stateEntry(1, 101, 1, "sample", path, "v1.sh")});
    ASSERT_NO_FATAL_FAILURE(startWithKeys(key_.publicKey));

    ASSERT_TRUE(waitUntil([&] { return !moduleReports(101).empty(); })) << diagnostics();
    EXPECT_EQ("install succ.", msgOf(moduleReports(101).front())) << diagnostics();
    EXPECT_TRUE(fs::exists(root() / "v1.ran"));
    EXPECT_TRUE(
        containsInOrder(agentLog(), {"packageKeys=\"" + key_.id + "\"", "md5 check succ",
                                     "signature check succ, key id: " + key_.id + ", trusted comment: \"release v1\""}))
        << diagnostics();
    const std::string installed = readFile(fs::path(path) / "admin" / "trystart.bat");

    writeState({stateEntry(1, 101, 2, "sample", path, "v2.sh")});
    ASSERT_TRUE(waitUntil([&] { return moduleReports(101).size() >= 2; })) << diagnostics();
    const Json::Value refused = moduleReports(101)[1];
    EXPECT_EQ(2, para(refused)["status"].asInt());
    EXPECT_EQ("signature check error: signature does not match.", msgOf(refused));
    EXPECT_FALSE(fs::exists(root() / "v2.ran")) << "the wrongly signed package ran";
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
    EXPECT_FALSE(fs::exists(path + ".BRIMLOCK"));
    EXPECT_EQ(installed, readFile(fs::path(path) / "admin" / "trystart.bat"));
    EXPECT_TRUE(fs::is_regular_file(instance() / "modules" / "sample"));
    EXPECT_NE(std::string::npos, agentLog().find("[ERROR] signature check error: signature does not match.\n"));
}

TEST_F(SignatureE2eTest, TheAgentsOwnUpdateUnsignedNeverReachesItsWatcher) {
    const std::string agent = readFile(instance() / "pvBrimlock");
    writePackage("agent-update.sh", "#!/bin/sh\ntouch '" + (root() / "update.ran").string() + "'\n");
    writeState({stateEntry(1, kAgentModuleId, 13, "brimlock-agent", modulePath("brimlock-agent"), "agent-update.sh")});
    ASSERT_NO_FATAL_FAILURE(startWithKeys(key_.publicKey));

    ASSERT_TRUE(waitUntil([&] { return !moduleReports(kAgentModuleId).empty(); })) << diagnostics();
    const Json::Value report = moduleReports(kAgentModuleId).front();
    EXPECT_EQ(2, para(report)["status"].asInt());
    EXPECT_EQ("signature check error: no signature, http code: 404.", msgOf(report));
    const std::string log = agentLog();
    EXPECT_EQ(std::string::npos, log.find("update of the agent from version")) << log;
    EXPECT_EQ(std::string::npos, log.find("update watcher")) << log;
    EXPECT_FALSE(fs::exists(instance() / "journal" / "update"));
    EXPECT_FALSE(fs::exists(instance() / "journal" / "known-good"));
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
    EXPECT_FALSE(fs::exists(root() / "update.ran"));
    EXPECT_TRUE(readFile(instance() / "pvBrimlock") == agent);
    EXPECT_EQ(1u, requests("signature").size());
}

// A setting that is meant to pin keys but pins none that it names: each is named
// at start, and every install is refused, also of a package signed by a key that
// the setting does not pin.
struct UnusableKeys {
    const char* label;
    std::string (*setting)(const MinisignKey& key);
    std::vector<std::string> lines;  // in the log, in this order; {id} is the key's id
};

// Test names name the row, not its bytes.
void PrintTo(const UnusableKeys& keys, std::ostream* out) { *out << keys.label; }

class UnusableKeysE2eTest : public SignatureE2eTest, public ::testing::WithParamInterface<UnusableKeys> {};

TEST_P(UnusableKeysE2eTest, TheSettingIsNamedAtStartAndEveryInstallIsRefused) {
    const std::string path = modulePath("sample");
    writePackage("v1.sh", samplePackage(path, "v1.ran"));
    ASSERT_TRUE(signFile(key_, packageFile("v1.sh")));
    writeState({stateEntry(1, 101, 1, "sample", path, "v1.sh")});
    ASSERT_NO_FATAL_FAILURE(startWithKeys(GetParam().setting(key_)));

    ASSERT_TRUE(waitUntil([&] { return !moduleReports(101).empty(); })) << diagnostics();
    const Json::Value report = moduleReports(101).front();
    EXPECT_EQ(2, para(report)["status"].asInt());
    EXPECT_EQ("signature check error: no valid key configured.", msgOf(report));
    std::vector<std::string> lines;
    for (std::string line : GetParam().lines) {
        const size_t at = line.find("{id}");
        if (at != std::string::npos) line.replace(at, 4, key_.id);
        lines.push_back(line);
    }
    EXPECT_TRUE(containsInOrder(agentLog(), lines)) << diagnostics();
    EXPECT_EQ(std::string::npos, agentLog().find(key_.publicKey)) << "a whole key in the log";
    EXPECT_FALSE(fs::exists(root() / "v1.ran"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(requests("signature").empty());
}

// 17 keys that are not the signer's, blanks up to the reader's cut at 1023 bytes,
// then the signer's key, which the cut drops whole.
std::string cutBeforeTheSignersKey(const MinisignKey& key) {
    std::string list;
    for (char c = 'A'; c < 'A' + 17; ++c) {
        std::string other = "RWQBAgMEBQYHCKqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
        other[20] = c;
        list += other + ",";
    }
    list.resize(1024, ' ');
    return list + key.publicKey;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnusableKeysE2eTest,
    ::testing::Values(
        UnusableKeys{"BadKey",
                     [](const MinisignKey& key) { return key.publicKey + ", RWQnot-a-key"; },
                     {"[ERROR] invalid package key: RWQnot-a-key, every install is refused",
                      "packageKeys=\"{id},invalid\""}},
        UnusableKeys{"OnlyAComma",
                     [](const MinisignKey&) { return std::string(","); },
                     {"[ERROR] invalid package keys: the setting names no key, every install is refused",
                      "packageKeys=\"invalid\""}},
        UnusableKeys{"AQuotedBlank",
                     [](const MinisignKey&) { return std::string("\" \""); },
                     {"[ERROR] invalid package keys: the setting names no key, every install is refused",
                      "packageKeys=\"invalid\""}},
        UnusableKeys{"CutBeforeTheSignersKey",
                     cutBeforeTheSignersKey,
                     {"[ERROR] setting packageKeys is longer than 1023 bytes, only its first 1023 are read",
                      "[ERROR] invalid package keys: the setting is cut, every install is refused", ",cut\""}}),
    [](const ::testing::TestParamInfo<UnusableKeys>& row) { return std::string(row.param.label); });
