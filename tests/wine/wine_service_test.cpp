// The real pvBrimlock.exe as a service of Wine's service control manager: install,
// start, stop and uninstall, checked from the service manager's answers, the
// registry and the development server's records. The service runs on the real
// clock: its loop polls the server as soon as it starts.

#include <string>

#include "wine/wine_fixture.h"

namespace {

class WineServiceTest : public WineAgentTest {
protected:
    // The service's base.conf: the development server, as startAgent writes it.
    void configure() {
        const std::string address = serverAddress();
        writeFile(instance() / "etc" / "base.conf", "[All]\nchecktime=5\ninterval=60\ntimeout=20\nurl=http://" + address +
                                                 "/\nmetadataHost=" + address + "\npassword=" + kPassword + "\n");
    }
    std::string query() const { return runWine("sc query BrimlockSvc").out; }
    std::string registry() const {
        return runWine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\BrimlockSvc'").out;
    }
};

TEST_F(WineServiceTest, InstallStartStopUninstall) {
    configure();
    std::string errors;
    EXPECT_EQ(0, runAgentCommand("install", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] installed successfully\r\n")) << errors;
    EXPECT_NE(std::string::npos, errors.find("setServiceRecovery successfully\r\n")) << errors;
    const std::string entry = registry();
    EXPECT_NE(std::string::npos, entry.find("\"" + windowsPath(instance() / "pvBrimlock.exe") + "\"")) << entry;
    EXPECT_NE(std::string::npos, entry.find("Orvane Brimlock Manager")) << entry;
    EXPECT_NE(std::string::npos, entry.find("Provides Brimlock Service")) << entry;
    EXPECT_NE(std::string::npos, entry.find("0x2")) << "automatic start\n" << entry;
    EXPECT_NE(std::string::npos, query().find("STOPPED")) << query();

    EXPECT_EQ(0, runAgentCommand("install", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("ERROR: service [BrimlockSvc] already exists\r\n")) << errors;

    EXPECT_EQ(0, runAgentCommand("start", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] started successfully\r\n")) << errors;
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    EXPECT_NE(std::string::npos, query().find("RUNNING")) << query();
    const auto startUp = requests("SendLogs");
    ASSERT_FALSE(startUp.empty());
    EXPECT_EQ("blagent starting.", para(startUp[0])["msg"].asString());

    // The command's own line is not checked: under Wine the answer to the stop control
    // is lost now and then ("ERROR: cannot stop service [BrimlockSvc],
    // GetLastError()= 109", a broken pipe) when the service's process ends right
    // after its handler. What the service manager keeps is the state.
    EXPECT_EQ(0, runAgentCommand("stop", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("[BrimlockSvc]")) << errors;
    EXPECT_TRUE(waitUntil([&] { return query().find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)))
        << query();
    const size_t polls = requests("CheckModules").size();

    EXPECT_EQ(0, runAgentCommand("uninstall", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] uninstalled successfully\r\n")) << errors;
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
    EXPECT_EQ(std::string::npos, registry().find("pvBrimlock")) << registry();
    EXPECT_EQ(polls, requests("CheckModules").size()) << "a stopped service polls no more";
}

}  // namespace
