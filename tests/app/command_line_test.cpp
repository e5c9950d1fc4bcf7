#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(CommandLineTest, FirstArgumentChoosesTheCommandExactly) {
    struct Case {
        std::vector<const char*> args;
        int code;
    };
    const Case cases[] = {
        {{"pvBrimlock"}, kCommandRunAgent},
        {{"pvBrimlock", "help"}, kCommandHelp},
        {{"pvBrimlock", "install"}, kCommandInstall},
        {{"pvBrimlock", "uninstall"}, kCommandUninstall},
        {{"pvBrimlock", "start"}, kCommandStart},
        {{"pvBrimlock", "stop"}, kCommandStop},
        {{"pvBrimlock", "reset"}, kCommandReset},
        {{"pvBrimlock", "reset", "anything"}, kCommandReset},
        {{"pvBrimlock", "status"}, kCommandStatus},
        {{"pvBrimlock", "version"}, kCommandVersion},
        {{"pvBrimlock", "update-watch", "/opt/brimlock"}, kCommandUpdateWatch},
        {{"pvBrimlock", "update-watcher"}, kCommandRunAgent},
        {{"pvBrimlock", "Update-watch"}, kCommandRunAgent},
        {{"pvBrimlock", "Status"}, kCommandRunAgent},
        {{"pvBrimlock", "--version"}, kCommandRunAgent},
        {{"pvBrimlock", "HELP"}, kCommandRunAgent},
        {{"pvBrimlock", "--help"}, kCommandRunAgent},
        {{"pvBrimlock", "hel"}, kCommandRunAgent},
        {{"pvBrimlock", "helpx"}, kCommandRunAgent},
        {{"pvBrimlock", ""}, kCommandRunAgent},
        {{"pvBrimlock", "run", "help"}, kCommandRunAgent},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* a : c.args) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(parseCommand(static_cast<int>(c.args.size()), c.args.data()), c.code);
    }
}

TEST(AgentBinaryTest, HelpPrintsSevenLinesAndExitsWithOne) {
    CommandRun run = runCommand(shellQuote(BRIMLOCK_AGENT_PATH) + " help 2>/dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "usage: pvBrimlock [help | install | uninstall | start | stop]\n"
              "  help           Give this help\n"
              "  install        Install the Brimlock Agent service\n"
              "  uninstall      Uninstall the Brimlock Agent service\n"
              "  start          Start the Brimlock Agent service\n"
              "  stop           Stop the Brimlock Agent service\n"
              "  reset          Reset the module state\n");
}

TEST(AgentBinaryTest, ReadsItsConfigurationAndWritesItsLogBesideTheExecutable) {
    TempDir instance;
    TempDir elsewhere;
    fs::copy_file(BRIMLOCK_AGENT_PATH, instance.path() / "pvBrimlock");
    fs::create_directory(instance.path() / "logs");
    // Nothing listens on port 9 of loopback: the reset fails fast and locally.
    instance.write("etc/base.conf",
                   "[All]\nchecktime=4\nurl=http://127.0.0.1:9/\nmetadataHost=127.0.0.1:9\ntimeout=5\n");
    runCommand("cd " + shellQuote(elsewhere.str()) + " && " + shellQuote((instance.path() / "pvBrimlock").string()) +
               " reset >/dev/null 2>&1");
    std::string log = readFile(instance.path() / "logs" / "brimlock.log");
    EXPECT_NE(log.find("[ERROR] invalid check time: 4, use default: 5\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(elsewhere.path() / "logs"));
}

// The read-only words: neither runs the agent (no log, no request; nothing listens
// on port 9 of loopback in any case) and neither needs a settings file.
TEST(AgentBinaryTest, VersionAndStatusOnlyReadAndPrint) {
    TempDir instance;
    TempDir elsewhere;
    const std::string agent = shellQuote((instance.path() / "pvBrimlock").string());
    fs::copy_file(BRIMLOCK_AGENT_PATH, instance.path() / "pvBrimlock");
    fs::create_directory(instance.path() / "logs");
    instance.write("etc/base.conf", "[All]\nurl=http://127.0.0.1:9/\nmetadataHost=127.0.0.1:9\ntimeout=5\n");
    const std::string in = "cd " + shellQuote(elsewhere.str()) + " && ";

    CommandRun version = runCommand(in + agent + " version 2>&1");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pvBrimlock " + std::string(BRIMLOCK_VERSION) + "\n");

    CommandRun missing = runCommand(in + agent + " status 2>&1");
    EXPECT_EQ(missing.status, 3);
    // The full path, not one relative to a folder that the command did not run in.
    EXPECT_EQ(missing.out, "no status file " + (fs::canonical(instance.path()) / "status.json").string() + "\n");

    // The file beside the executable is read, wherever the command runs from.
    instance.write("status.json",
                   "{\"version\":\"x\",\"pid\":1,\"startTime\":1,\"pollPeriod\":600,"
                   "\"startUpReport\":null,\"checkModules\":null,\"nextPoll\":1,"
                   "\"install\":null,\"watchList\":[]}\n");
    CommandRun present = runCommand(in + agent + " status 2>&1");
    EXPECT_EQ(present.status, 1);
    EXPECT_NE(present.out.find("state: status.json does not say which process wrote it\n"), std::string::npos)
        << present.out;

    EXPECT_FALSE(fs::exists(instance.path() / "logs" / "brimlock.log"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "logs"));
}
