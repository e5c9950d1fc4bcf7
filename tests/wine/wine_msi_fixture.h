#pragma once
// The Windows installer's runs under Wine's msiexec: the package of this build
// (BRIMLOCK_WINE_MSI) and an older one (BRIMLOCK_WINE_MSI_OLDER, version 0.0.1, whose
// program says so) installed into the test's instance folder (INSTALLDIR), silent,
// each with a verbose log in the test's folder; the prefix's service manager and
// the installer's records read through Wine's reg and sc. msiexec and the service
// run on the real clock, unless a test starts its session on a faster one
// (keepSessionAlive).

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "wine/wine_fixture.h"

// msiexec's ERROR_INSTALL_FAILURE (1603), as a Linux exit status keeps it.
inline constexpr int kInstallFailed = 1603 & 0xff;

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

class WineMsiTest : public WineAgentTest {
protected:
    void SetUp() override {
        WineAgentTest::SetUp();
        if (IsSkipped()) return;
        if (package().empty() || olderPackage().empty()) {
            GTEST_SKIP() << "needs BRIMLOCK_WINE_MSI and BRIMLOCK_WINE_MSI_OLDER (scripts/windows-tests.sh sets them)";
        }
        // The package lays the program out.
        std::filesystem::remove(instance() / agentFileName());
        ASSERT_NO_FATAL_FAILURE(keepSessionAlive());
    }

    // The prefix serves every test that follows: whatever a failed test left
    // installed goes.
    void TearDown() override {
        if (!IsSkipped()) {
            // Whichever version a test left installed (a rollback leaves the older).
            if (query().find("BrimlockSvc") != std::string::npos) msiexec("/x", package(), "teardown.log");
            if (query().find("BrimlockSvc") != std::string::npos) msiexec("/x", olderPackage(), "teardown-older.log");
            removeAgentService();
        }
        WineAgentTest::TearDown();
    }

    static std::string package() { return environmentValue("BRIMLOCK_WINE_MSI"); }
    static std::string olderPackage() { return environmentValue("BRIMLOCK_WINE_MSI_OLDER"); }
    // This build's version, from its package's name (brimlock-agent-<version>-x64.msi).
    static std::string version() {
        const std::string name = std::filesystem::path(package()).filename().string();
        const std::string prefix = "brimlock-agent-";
        return name.substr(prefix.size(), name.size() - prefix.size() - std::string("-x64.msi").size());
    }

    // Runs msiexec silently with a verbose log in the test's folder; its exit status.
    int msiexec(const std::string& action, const std::string& msi, const std::string& log,
                const std::string& properties = "") const {
        EXPECT_TRUE(waitForServiceManager()) << "the prefix's service manager does not answer";
        return runWine("msiexec " + action + " " + shellQuote(windowsPath(msi)) + " /qn /l*v " +
                       shellQuote(windowsPath(root() / log)) + " " + properties)
            .status;
    }
    std::string installerLog(const std::string& log) const { return readFile(root() / log); }

    std::string folderProperty() const { return shellQuote("INSTALLDIR=" + windowsPath(instance()) + "\\"); }
    // The settings a fleet tool passes, as base.conf names them.
    std::vector<std::pair<std::string, std::string>> givenSettings() const {
        return {{"url", "http://" + serverAddress() + "/"},
                {"metadataHost", serverAddress()},
                {"password", kPassword},
                {"checktime", "5"},
                {"timeout", "20"}};
    }
    std::string settingProperties() const {
        std::string words = folderProperty();
        for (const auto& [name, value] : givenSettings()) {
            std::string property = name;
            for (char& c : property) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            words += " " + shellQuote(property + "=" + value);
        }
        return words;
    }

    std::filesystem::path settingsFile() const { return instance() / "etc" / "base.conf"; }
    std::filesystem::path program() const { return instance() / agentFileName(); }
    std::string query() const { return serviceQuery(); }
    std::string serviceEntry() const {
        return runWine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\BrimlockSvc'").out;
    }
    std::string products() const {
        return runWine("reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall' /s").out;
    }
    bool serviceRuns() const {
        return waitUntil([&] { return query().find("RUNNING") != std::string::npos; }, std::chrono::seconds(20));
    }
    // The regular files below the instance folder, as paths relative to it.
    std::vector<std::string> filesLeft() const {
        std::vector<std::string> files;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(instance(), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_regular_file(ignored))
                files.push_back(std::filesystem::relative(it->path(), instance()).string());
        }
        return files;
    }
    // Waits until no process of the agent's program is left (a stopped service's
    // process ends a moment after the service manager says so).
    bool agentProcessesEnded() const {
        const std::string pattern = root().filename().string() + ".instance.pvBrimlock[.]exe";
        return waitUntil([&] { return runCommand("pgrep -f " + shellQuote(pattern) + " >/dev/null").status != 0; },
                         std::chrono::seconds(20));
    }
};
