// The Windows installer, brimlock-agent-<version>-x64.msi, under Wine's msiexec:
// a silent install with settings whose service polls the development server,
// removal with and without PURGE=1, an upgrade from an older version over edited
// settings, the older package refused over the newer one unless ALLOWDOWNGRADE=1
// is given, a repair, and a start
// that fails and is undone. msiexec and the service run on the real clock, as in
// the service test. The package installs into the test's instance folder
// (INSTALLDIR), so the fixture's password check covers everything the runs leave,
// the installers' verbose logs included; only etc\base.conf holds the password.

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/profile_parser.h"
#include "wine/wine_msi_fixture.h"

namespace fs = std::filesystem;

namespace {

// The installer's log holds the line that the package's actions write, whole.
::testing::AssertionResult hasActionLine(const std::string& log, const std::string& text) {
    const std::string line = "Brimlock agent: " + text;
    if (log.find(line) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" in\n" << log;
}

TEST_F(WineMsiTest, SilentInstallWithSettingsThenRemovalAndPurge) {
    ASSERT_EQ(0, msiexec("/i", package(), "install.log", settingProperties())) << installerLog("install.log");
    EXPECT_TRUE(serviceRuns()) << query();
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    EXPECT_EQ("blagent starting.", para(requests("SendLogs").at(0))["msg"].asString());

    // The given settings, the rest as the commented defaults, CR LF line ends.
    const std::string settings = readFile(settingsFile());
    for (const auto& [name, value] : givenSettings()) {
        EXPECT_EQ(value, platform::findProfileValue(settings, "All", name).value_or("<missing>")) << name;
    }
    EXPECT_NE(std::string::npos, settings.find("\r\n;interval=60\r\n")) << settings;
    // The actions' lines, as they have always read.
    const std::string folder = windowsPath(instance()) + "\\";
    EXPECT_TRUE(hasActionLine(installerLog("install.log"), folder + "etc\\base.conf written with 5 given settings"));
    EXPECT_TRUE(hasActionLine(installerLog("install.log"), "kept the package of version " + version() + " as " +
                                                               folder + "journal\\known-good\\brimlock-agent-package-" +
                                                               version() + ".msi"));
    EXPECT_TRUE(hasActionLine(installerLog("install.log"), "the service BrimlockSvc runs"));
    EXPECT_EQ(std::string::npos, installerLog("install.log").find(kPassword));
    // Wine keeps the file's rights and shows them in its mode: nothing for others,
    // as the program beside it has.
    EXPECT_EQ(fs::perms::none, fs::status(settingsFile()).permissions() & fs::perms::others_all);
    EXPECT_NE(fs::perms::none, fs::status(program()).permissions() & fs::perms::others_read);
    // The service as the agent's own install command creates it.
    const std::string entry = serviceEntry();
    EXPECT_NE(std::string::npos, entry.find("\"" + windowsPath(program()) + "\"")) << entry;
    EXPECT_NE(std::string::npos, entry.find("Provides Brimlock Service")) << entry;
    EXPECT_NE(std::string::npos, entry.find("0x2")) << "automatic start\n" << entry;

    // Removal: the service and the program go; the settings, the log, the markers
    // stay. What an update of the agent left goes too: the executable a swap renamed
    // aside and the known-good copy.
    writeFile(instance() / "modules" / "sample", "");
    const auto leaveUpdateFiles = [&] {
        fs::create_directories(instance() / "journal" / "known-good");
        writeFile(instance() / "journal" / "known-good" / "pvBrimlock.exe", "old agent");
        writeFile(instance() / "pvBrimlock.exe.old", "older agent");
    };
    leaveUpdateFiles();
    const std::string edited = settings + "; edited by the operator\r\n";
    writeFile(settingsFile(), edited);
    ASSERT_EQ(0, msiexec("/x", package(), "remove.log")) << installerLog("remove.log");
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query() << installerLog("remove.log");
    EXPECT_EQ(std::string::npos, serviceEntry().find("pvBrimlock")) << serviceEntry();
    EXPECT_FALSE(fs::exists(program()));
    EXPECT_EQ(edited, readFile(settingsFile()));
    EXPECT_TRUE(fs::exists(instance() / "logs" / "brimlock.log"));
    EXPECT_TRUE(fs::exists(instance() / "modules" / "sample"));
    EXPECT_FALSE(fs::exists(instance() / "pvBrimlock.exe.old"));
    EXPECT_FALSE(fs::exists(instance() / "journal" / "known-good")) << installerLog("remove.log");
    EXPECT_TRUE(hasActionLine(installerLog("remove.log"), "the service BrimlockSvc stopped"));
    EXPECT_TRUE(hasActionLine(installerLog("remove.log"), "removed what updates of the agent left in " + folder));
    EXPECT_EQ(std::string::npos, products().find("Brimlock Agent"));

    // Installed again, without settings: the kept file is used as it is.
    ASSERT_TRUE(agentProcessesEnded());
    const size_t polls = requests("CheckModules").size();
    ASSERT_EQ(0, msiexec("/i", package(), "again.log", folderProperty())) << installerLog("again.log");
    EXPECT_EQ(edited, readFile(settingsFile()));
    EXPECT_TRUE(hasActionLine(installerLog("again.log"), folder + "etc\\base.conf exists and is kept as it is"));
    EXPECT_TRUE(waitForRequests("CheckModules", polls + 1)) << diagnostics();

    // Purge: what the agent wrote goes too, plain files only; a folder inside the
    // agent's folder and a module elsewhere stay.
    fs::create_directories(instance() / "modules" / "folder");
    writeFile(instance() / "modules" / "folder" / "kept.txt", "kept");
    fs::create_directories(root() / "mods" / "outside");
    writeFile(root() / "mods" / "outside" / "kept.txt", "kept");
    leaveUpdateFiles();
    ASSERT_EQ(0, msiexec("/x", package(), "purge.log", "PURGE=1")) << installerLog("purge.log");
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
    EXPECT_EQ(std::vector<std::string>{"modules/folder/kept.txt"}, filesLeft());
    EXPECT_TRUE(hasActionLine(installerLog("purge.log"),
                              "purged the settings, the log, the markers and the journal in " + folder));
    EXPECT_TRUE(fs::exists(root() / "mods" / "outside" / "kept.txt"));
}

TEST_F(WineMsiTest, UpgradeKeepsTheSettingsOlderIsRefusedSameVersionRepairs) {
    ASSERT_EQ(0, msiexec("/i", olderPackage(), "older.log", settingProperties())) << installerLog("older.log");
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    ASSERT_NE(std::string::npos, readFile(program()).find("older build"));
    const std::string edited = readFile(settingsFile()) + "; edited by the operator\r\n";
    writeFile(settingsFile(), edited);
    writeFile(instance() / "modules" / "sample", "");

    // The newer package over the older one: the program is replaced, the settings,
    // the log and the markers stay, the service runs again.
    const size_t polls = requests("CheckModules").size();
    ASSERT_EQ(0, msiexec("/i", package(), "upgrade.log")) << installerLog("upgrade.log");
    EXPECT_EQ(std::string::npos, readFile(program()).find("older build"));
    EXPECT_EQ(edited, readFile(settingsFile()));
    EXPECT_TRUE(fs::exists(instance() / "modules" / "sample"));
    EXPECT_TRUE(fs::exists(instance() / "logs" / "brimlock.log"));
    EXPECT_TRUE(serviceRuns()) << query();
    EXPECT_TRUE(waitForRequests("CheckModules", polls + 1)) << diagnostics();
    const std::string registered = products();
    EXPECT_NE(std::string::npos, registered.find("Brimlock Agent")) << registered;
    EXPECT_EQ(std::string::npos, registered.find("0.0.1")) << "the older product is gone\n" << registered;

    // The older package over the newer one is refused and changes nothing.
    EXPECT_EQ(kInstallFailed, msiexec("/i", olderPackage(), "downgrade.log"));
    EXPECT_NE(std::string::npos, installerLog("downgrade.log").find("a newer version of the agent is installed"))
        << installerLog("downgrade.log");
    EXPECT_EQ(std::string::npos, readFile(program()).find("older build"));
    EXPECT_NE(std::string::npos, query().find("RUNNING")) << query();

    // The same package again repairs: a service entry removed by hand is back and runs.
    std::string errors;
    runAgentCommand("stop", &errors);
    ASSERT_TRUE(waitUntil([&] { return query().find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)));
    ASSERT_TRUE(agentProcessesEnded());
    runAgentCommand("uninstall", &errors);
    ASSERT_EQ(std::string::npos, query().find("BrimlockSvc")) << errors;
    ASSERT_EQ(0, msiexec("/i", package(), "repair.log")) << installerLog("repair.log");
    EXPECT_TRUE(serviceRuns()) << query();
    EXPECT_EQ(edited, readFile(settingsFile()));

    // A service that the operator stopped stays stopped through a repair (and an upgrade).
    runAgentCommand("stop", &errors);
    ASSERT_TRUE(waitUntil([&] { return query().find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)));
    ASSERT_TRUE(agentProcessesEnded());
    ASSERT_EQ(0, msiexec("/i", package(), "stopped.log")) << installerLog("stopped.log");
    EXPECT_NE(std::string::npos, installerLog("stopped.log").find("BrimlockSvc was stopped and stays stopped"));
    const std::string state = settledServiceQuery();
    EXPECT_NE(std::string::npos, state.find("STOPPED")) << state;

    // Back by hand: the older package with ALLOWDOWNGRADE=1 replaces the newer one
    // in one step and keeps the settings; Windows names the older version.
    ASSERT_EQ(0, msiexec("/i", olderPackage(), "back.log", "ALLOWDOWNGRADE=1")) << installerLog("back.log");
    EXPECT_NE(std::string::npos, readFile(program()).find("older build"));
    EXPECT_EQ(edited, readFile(settingsFile()));
    const std::string back = products();
    EXPECT_NE(std::string::npos, back.find("0.0.1")) << back;
    EXPECT_EQ(std::string::npos, back.find(version())) << "the newer product is gone\n" << back;

    ASSERT_EQ(0, msiexec("/x", olderPackage(), "remove.log")) << installerLog("remove.log");
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
}

// A second agent's lock on the folder (a Wine program holds agent.lock open for
// writing) makes the service end at once: the install fails with the reason and
// leaves no service, no product and no file of its own.
TEST_F(WineMsiTest, AServiceThatDoesNotStartFailsTheInstallAndLeavesNothing) {
    const fs::path holder = root() / "holder" / "bin" / "helper.exe";
    fs::create_directories(holder.parent_path());
    fs::copy_file(environmentValue("BRIMLOCK_WINE_INSTALLER"), holder);
    runCommand("WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' /usr/lib/wine/wine64 cmd /c " +
               shellQuote(windowsPath(holder) + " hang > " + windowsPath(instance() / "agent.lock")) +
               " >/dev/null 2>&1 &");
    ASSERT_TRUE(waitUntil([&] { return !readFile(root() / "holder" / "hung.log").empty(); }, std::chrono::seconds(20)));

    EXPECT_EQ(kInstallFailed, msiexec("/i", package(), "failed.log", settingProperties()));
    const std::string log = installerLog("failed.log");
    EXPECT_TRUE(containsInOrder(log, {"the service BrimlockSvc did not start: ", "The installation is undone."}))
        << log;
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
    EXPECT_EQ(std::string::npos, serviceEntry().find("pvBrimlock")) << serviceEntry();
    EXPECT_EQ(std::string::npos, products().find("Brimlock Agent"));
    EXPECT_EQ(std::vector<std::string>{"agent.lock"}, filesLeft()) << "only the holder's file stays";
}

// A service of the same name that runs another copy of the agent (a zip in another
// folder) is not taken over: the install fails and leaves it as it was.
TEST_F(WineMsiTest, AServiceOfAnotherCopyFailsTheInstallAndIsLeftAlone) {
    const std::string other = "C:\\other\\pvBrimlock.exe";
    ASSERT_EQ(0, runWine("sc create BrimlockSvc binpath= " + shellQuote("\"" + other + "\"")).status);
    EXPECT_EQ(kInstallFailed, msiexec("/i", package(), "other.log", settingProperties()));
    EXPECT_NE(std::string::npos,
              installerLog("other.log").find("the service runs another copy of the agent, \"" + other + "\""))
        << installerLog("other.log");
    EXPECT_NE(std::string::npos, serviceEntry().find(other)) << serviceEntry();
    EXPECT_EQ(std::string::npos, products().find("Brimlock Agent"));
    EXPECT_EQ(std::vector<std::string>{}, filesLeft());
}

// Each hidden property with the characters that the installer's own syntax uses
// (brackets, a quote, '%'), and a CA path beyond ASCII: each arrives in
// etc\base.conf as given, in the system's code page (Wine's here is 1252), and no
// secret, neither as given nor in its packed form, reaches the verbose log. (A double quote cannot be given
// here: Wine writes one in a Linux argument as \" on msiexec's command line, which
// msiexec does not read; the packing of one is tested natively.)
TEST_F(WineMsiTest, HiddenSettingsWithBracketsStayOutOfTheLogAndNonAsciiArrives) {
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"password", "ab]SECRETPW3[x'q%OS%"},
        {"proxy", "http://u:SECRETPX3@127.0.0.1:3/]%OS%['"},
        {"url", "http://" + serverAddress() + "/?k=]SECRETUR3[%OS%'"},
        {"clientKeyPassword", "k]SECRETKP3[%OS%"},
        {"metadataHost", serverAddress()},
        {"caPath", "C:\\Zertifikate-\xc3\x9c\\ca.pem"},  // C:\Zertifikate-Ü\ca.pem, in UTF-8
    };
    std::string words = folderProperty();
    for (const auto& [name, value] : settings) {
        std::string property = name;
        for (char& c : property) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        words += " " + shellQuote(property + "=" + value);
    }
    ASSERT_EQ(0, msiexec("/i", package(), "hidden.log", words)) << installerLog("hidden.log");

    const std::string file = readFile(settingsFile());
    for (const auto& [name, value] : settings) {
        const std::string expected = name == "caPath" ? "C:\\Zertifikate-\xdc\\ca.pem" : value;
        EXPECT_EQ(expected, platform::findProfileValue(file, "All", name).value_or("<missing>")) << name << "\n"
                                                                                                 << file;
    }
    const std::string log = installerLog("hidden.log");
    EXPECT_NE(std::string::npos, log.find("written with 6 given settings")) << log;
    auto hex = [](const std::string& text) {
        static const char kDigits[] = "0123456789abcdef";
        std::string result;
        for (unsigned char c : text) result += std::string{kDigits[c >> 4], kDigits[c & 0xf]};
        return result;
    };
    for (const char* secret : {"SECRETPW3", "SECRETPX3", "SECRETUR3", "SECRETKP3"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret << "\n" << log;
        EXPECT_EQ(std::string::npos, log.find(hex(secret))) << secret << " packed\n" << log;
    }
}

// A setting that the system's code page cannot hold (Cyrillic in 1252) would reach
// the agent changed ('?' in place of each letter): the install fails and says why,
// and leaves no settings behind.
TEST_F(WineMsiTest, ASettingOutsideTheCodePageFailsTheInstall) {
    const std::string words = folderProperty() + " " +
                              shellQuote("CAPATH=C:\\\xd1\x81\xd0\xb5\xd1\x80\xd1\x82\\ca.pem") + " " +
                              shellQuote("METADATAHOST=" + serverAddress());
    EXPECT_NE(0, msiexec("/i", package(), "codepage.log", words));
    EXPECT_NE(std::string::npos, installerLog("codepage.log").find("system's code page 1252 cannot hold"))
        << installerLog("codepage.log");
    EXPECT_FALSE(fs::exists(settingsFile()));
}

}  // namespace
