#pragma once
// One end-to-end run of the real pvBrimlock binary: a temporary folder with the
// development server's state file and packages, an instance folder with a copy of
// the agent and its etc/base.conf, the server on a free loopback port, and the agent
// in console mode under libfaketime, whose clock (wall and monotonic), pauses and
// poll timeouts run kSpeed times faster than real time, in the agent and in every
// script it starts. The product has no test hook: its minutes simply pass quickly.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "support/faketime_share.h"
#include "support/temp_dir.h"

// Agent seconds per real second: an interval of 60 s takes half a real second, the
// five-minute start supervision two and a half.
constexpr int kSpeed = 120;

// The credential in every etc/base.conf and the server's --password-file. It must
// never show in a log file, the console output or anything the agent sends.
extern const char* const kPassword;
// The instance uuid the server hands out.
extern const char* const kUuid;

// A desired-state entry for the server; an empty package gives none (no uri, no md5).
Json::Value stateEntry(int status, int moduleId, int fileId, const std::string& name, const std::string& installPath,
                       const std::string& package = "");

// The CheckModules or SendLogs payload of a recorded request (a copy: records come
// from temporary lists).
Json::Value para(const Json::Value& record);

// True when the parts occur in the text in this order; the message names the first
// part that was not found after the previous one.
::testing::AssertionResult containsInOrder(const std::string& text, const std::vector<std::string>& parts);

// How startAgent writes etc/base.conf and starts the program.
struct AgentOptions {
    // Keys of section All: a key of the defaults (checktime, interval, timeout, url,
    // metadataHost, password) gets this value instead; any other key is added.
    std::vector<std::pair<std::string, std::string>> settings;
    // Put in front of the agent's path on its command line: a wrapper that prepares
    // something (a mount namespace, a limit) and then runs its last argument with exec,
    // so that the process is the agent's.
    std::vector<std::string> launcher;
};

class AgentE2eTest : public ::testing::Test {
protected:
    // Makes the folders, copies the sample package and starts the server with an
    // empty desired state.
    void SetUp() override;
    // Stops the agent, the modules it left running, every other process below the
    // test (the test process adopts the orphans of the agent's runs) and the
    // server, then checks
    // every file the run left (logs, console output, records, module folders) for
    // the password.
    void TearDown() override;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path instance() const { return root() / "instance"; }
    // Install path of a module: below a folder of its own, so that leftovers can be
    // found by path.
    std::string modulePath(const std::string& name) const;

    // Writes a package file into the folder the server serves.
    void writePackage(const std::string& name, const std::string& text) const;
    // Replaces the server's desired state in one step (it reads it on every poll).
    void writeState(const std::vector<Json::Value>& modules) const;
    // Writes a file of a module directory laid out by the test instead of a package.
    void writeModuleFile(const std::string& name, const std::string& relative, const std::string& text) const;
    // Switches the server's faults: a JSON document for POST /_control.
    bool control(const std::string& document) const;

    // How the agent runs: the program copied into the instance folder, its file name
    // there, what goes in front of it on the command line and what its environment
    // adds. The default is the Linux agent under libfaketime; the tests under Wine
    // run the Windows agent through Wine instead.
    virtual std::filesystem::path agentSource() const;
    virtual std::string agentFileName() const { return "pvBrimlock"; }
    virtual std::vector<std::string> agentCommand() const;
    virtual std::vector<std::string> agentEnvironment() const;
    // The environment entries of libfaketime's sped-up clock for a new tree of
    // processes, with the shared state made by the test (see FaketimeShare); the
    // state lasts as long as the test.
    std::vector<std::string> fakedClock(int speed) const;
    // Options added to the development server's command line (TLS, for example).
    virtual std::vector<std::string> serverOptions() const { return {}; }
    // Runs the stop scripts of the modules the test left, at the end of the test.
    virtual void stopModules();

    // Writes etc/base.conf for the server and starts the agent (console mode).
    void startAgent();
    void startAgent(const AgentOptions& options);
    // Sends the signal to the agent's process group and waits for its end, SIGKILL
    // after the grace time; its exit status, 128 + the signal for a killed agent.
    // The agent stopped so is not expected to run at the end of the test.
    int stopAgent(int signal, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
        agentStarted_ = false;
        return agent_.stop(grace, signal);
    }
    // The agent's process id while it runs (after a launcher's exec), or -1.
    int agentPid() const { return agent_.pid(); }
    // "127.0.0.1:PORT" of the development server.
    std::string serverAddress() const { return "127.0.0.1:" + std::to_string(port_); }

    // Every request the server has recorded so far (complete lines only).
    std::vector<Json::Value> records() const;
    // The recorded requests of one interface ("CheckModules", "SendLogs", "package"...).
    std::vector<Json::Value> requests(const std::string& interfaceName) const;
    // The recorded SendLogs reports of one module.
    std::vector<Json::Value> reports(int moduleId) const;
    std::string agentLog() const;

    // Polls until the condition holds or the real-time limit passes.
    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    bool waitForRequests(const std::string& interfaceName, size_t count) const;
    bool waitForReports(int moduleId, size_t count) const;

    // What to print when a wait fails: the agent's log and the server's output.
    std::string diagnostics() const;

private:
    void startServer();

    TempDir dir_;
    ChildProcess server_;
    ChildProcess agent_;
    bool agentStarted_ = false;
    int agentRuns_ = 0;
    int port_ = 0;
    mutable std::vector<std::unique_ptr<FaketimeShare>> clockShares_;
};
