#include "e2e/e2e_fixture.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/json_document.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

const char* const kPassword = "e2e-Pw-7q3Z";
const char* const kUuid = "e2e-uuid-5f3a9c";

namespace {

// Reads the file in blocks, so that a huge console output is searched too.
bool fileContains(const fs::path& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string window;
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        window.append(block.data(), static_cast<size_t>(in.gcount()));
        if (window.find(text) != std::string::npos) return true;
        // What could begin a match that the next block completes.
        window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
    }
    return false;
}

std::string tail(const std::string& text, size_t bytes) {
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

}  // namespace

Json::Value stateEntry(int status, int moduleId, int fileId, const std::string& name, const std::string& installPath,
                       const std::string& package) {
    Json::Value entry;
    entry["status"] = status;
    entry["moduleId"] = moduleId;
    entry["fileId"] = fileId;
    entry["name"] = name;
    entry["installPath"] = installPath;
    if (!package.empty()) entry["package"] = package;
    return entry;
}

Json::Value para(const Json::Value& record) { return record["envelope"]["interface"]["para"]; }

::testing::AssertionResult containsInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        if (at == std::string::npos) {
            return ::testing::AssertionFailure() << "missing (in this order): \"" << part << "\"";
        }
        from = at + part.size();
    }
    return ::testing::AssertionSuccess();
}

void AgentE2eTest::SetUp() {
    adoptOrphans();
    fs::create_directories(instance() / "etc");
    fs::create_directories(instance() / "logs");
    fs::create_directories(root() / "mods");
    fs::create_directories(root() / "server" / "packages");
    fs::copy_file(agentSource(), instance() / agentFileName());
    fs::copy_file(BRIMLOCK_SAMPLE_PACKAGE, root() / "server" / "packages" / "sample-module.sh");
    dir_.write("server/password", std::string(kPassword) + "\n");
    writeState({});
    startServer();
}

void AgentE2eTest::startServer() {
    const fs::path server = root() / "server";
    ChildProcess::Options options;
    options.argv = {BRIMLOCK_DEVSERVER_PATH,
                    "--port",
                    "0",
                    "--port-file",
                    (server / "port").string(),
                    "--state",
                    (server / "state.json").string(),
                    "--packages",
                    (server / "packages").string(),
                    "--record",
                    (server / "record.jsonl").string(),
                    "--password-file",
                    (server / "password").string(),
                    "--uuid",
                    kUuid};
    for (const std::string& option : serverOptions()) options.argv.push_back(option);
    options.workingDirectory = server;
    options.outputFile = server / "out.txt";
    options.errorFile = server / "err.txt";
    ASSERT_TRUE(server_.start(options)) << server_.error();
    ASSERT_TRUE(
        waitUntil([&] { return !readFile(server / "port").empty() || !server_.running(); }, std::chrono::seconds(10)));
    port_ = std::atoi(readFile(server / "port").c_str());
    ASSERT_GT(port_, 0) << "the server did not start: " << readFile(server / "err.txt");
}

void AgentE2eTest::startAgent() { startAgent(AgentOptions()); }

void AgentE2eTest::startAgent(const AgentOptions& agentOptions) {
    const std::string address = serverAddress();
    std::vector<std::pair<std::string, std::string>> settings = {
        {"checktime", "5"},
        {"interval", "60"},
        // Ten real seconds for every transfer, however fast the agent's clock runs.
        {"timeout", std::to_string(10 * kSpeed)},
        {"url", "http://" + address + "/"},
        {"metadataHost", address},
        {"password", kPassword},
    };
    for (const auto& setting : agentOptions.settings) {
        bool replaced = false;
        for (auto& existing : settings) {
            if (existing.first == setting.first) {
                existing.second = setting.second;
                replaced = true;
            }
        }
        if (!replaced) settings.push_back(setting);
    }
    std::ostringstream config;
    config << "[All]\n";
    for (const auto& [key, value] : settings) config << key << "=" << value << "\n";
    dir_.write("instance/etc/base.conf", config.str());

    ChildProcess::Options options;
    options.argv = agentOptions.launcher;
    for (const std::string& word : agentCommand()) options.argv.push_back(word);
    options.environment = agentEnvironment();
    // Started elsewhere: the agent makes its own folder the working directory.
    options.workingDirectory = root();
    // A restarted agent writes new console files; the earlier run's stay beside
    // them for the password check at the end.
    if (agentRuns_++ > 0) {
        std::error_code ignored;
        for (const char* name : {"agent-out", "agent-err"}) {
            fs::rename(root() / (std::string(name) + ".txt"),
                       root() / (std::string(name) + "." + std::to_string(agentRuns_ - 1) + ".txt"), ignored);
        }
    }
    options.outputFile = root() / "agent-out.txt";
    options.errorFile = root() / "agent-err.txt";
    ASSERT_TRUE(agent_.start(options)) << agent_.error();
    agentStarted_ = true;
}

std::filesystem::path AgentE2eTest::agentSource() const { return BRIMLOCK_AGENT_PATH; }

std::vector<std::string> AgentE2eTest::agentCommand() const { return {(instance() / agentFileName()).string()}; }

std::vector<std::string> AgentE2eTest::agentEnvironment() const {
    // Inherited by every script and installer the agent runs, so that their pauses
    // (the sample's trystart waits a second) keep pace with the agent's clock.
    return fakedClock(kSpeed);
}

std::vector<std::string> AgentE2eTest::fakedClock(int speed) const {
    std::vector<std::string> entries = {std::string("LD_PRELOAD=") + BRIMLOCK_LIBFAKETIME,
                                        "FAKETIME=+0 x" + std::to_string(speed)};
    clockShares_.push_back(std::make_unique<FaketimeShare>());
    const std::string shared = clockShares_.back()->environmentEntry();
    if (!shared.empty()) entries.push_back(shared);
    return entries;
}

void AgentE2eTest::stopModules() {
    // A module's processes outlive the agent, as they would in production.
    std::error_code ignored;
    for (const fs::directory_entry& module : fs::directory_iterator(root() / "mods", ignored)) {
        const fs::path stop = module.path() / "admin" / "stop.bat";
        if (fs::exists(stop)) runCommand("/bin/sh " + shellQuote(stop.string()) + " >/dev/null 2>&1");
    }
    killProcessesBelow(root() / "mods");
}

void AgentE2eTest::TearDown() {
    const bool agentRan = agent_.running();
    agent_.stop();
    stopModules();
    // Whatever the agent's runs started and left running (a probe of an agent
    // killed mid-run, its children, a watcher) ends with the test.
    endDescendants({server_.pid()});
    std::error_code ignored;
    const int serverStatus = server_.stop();
    EXPECT_EQ(0, serverStatus) << "the server did not stop cleanly: " << readFile(root() / "server" / "err.txt");

    // Everything the run left: both log generations, the console output, the
    // server's records and output, module folders, package leftovers. Only the two
    // files that hand the password to the agent and the server hold it.
    const std::vector<fs::path> holders = {instance() / "etc" / "base.conf", root() / "server" / "password"};
    size_t scanned = 0;
    for (auto it = fs::recursive_directory_iterator(root(), fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_regular_file(ignored) || std::find(holders.begin(), holders.end(), it->path()) != holders.end()) {
            continue;
        }
        ++scanned;
        EXPECT_FALSE(fileContains(it->path(), kPassword)) << "the password shows in " << it->path();
    }
    EXPECT_GT(scanned, 0u);
    for (const Json::Value& report : requests("SendLogs")) {
        EXPECT_EQ(std::string::npos, para(report)["msg"].asString().find(kPassword));
    }
    // The loop never ends by itself, whatever the server answered.
    if (agentStarted_) {
        EXPECT_TRUE(agentRan) << "the agent ended before the test stopped it\n" << diagnostics();
    }
}

std::string AgentE2eTest::modulePath(const std::string& name) const { return (root() / "mods" / name).string(); }

void AgentE2eTest::writePackage(const std::string& name, const std::string& text) const {
    dir_.write("server/packages/" + name, text);
}

void AgentE2eTest::writeState(const std::vector<Json::Value>& modules) const {
    Json::Value state;
    state["modules"] = Json::Value(Json::arrayValue);
    for (const Json::Value& entry : modules) state["modules"].append(entry);
    Json::StreamWriterBuilder writer;
    dir_.write("server/state.json.new", Json::writeString(writer, state));
    // The server reads the file on every poll; a rename never shows it half written.
    fs::rename(root() / "server" / "state.json.new", root() / "server" / "state.json");
}

void AgentE2eTest::writeModuleFile(const std::string& name, const std::string& relative,
                                   const std::string& text) const {
    dir_.write("mods/" + name + "/" + relative, text);
}

bool AgentE2eTest::control(const std::string& document) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    auto result = client.Post("/_control", document, "application/json");
    return result && result->status == 200;
}

std::vector<Json::Value> AgentE2eTest::records() const {
    std::vector<Json::Value> out;
    std::istringstream in(readFile(root() / "server" / "record.jsonl"));
    std::string line;
    // A last line without its line feed is still being written.
    while (std::getline(in, line) && !in.eof()) out.push_back(parseJsonDocument(line));
    return out;
}

std::vector<Json::Value> AgentE2eTest::requests(const std::string& interfaceName) const {
    std::vector<Json::Value> out;
    for (const Json::Value& record : records()) {
        if (record["interface"].asString() == interfaceName) out.push_back(record);
    }
    return out;
}

std::vector<Json::Value> AgentE2eTest::reports(int moduleId) const {
    std::vector<Json::Value> out;
    for (const Json::Value& report : requests("SendLogs")) {
        if (para(report)["moduleId"].asInt() == moduleId) out.push_back(report);
    }
    return out;
}

std::string AgentE2eTest::agentLog() const { return readFile(instance() / "logs" / "brimlock.log"); }

bool AgentE2eTest::waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool AgentE2eTest::waitForRequests(const std::string& interfaceName, size_t count) const {
    return waitUntil([&] { return requests(interfaceName).size() >= count; });
}

bool AgentE2eTest::waitForReports(int moduleId, size_t count) const {
    return waitUntil([&] { return reports(moduleId).size() >= count; });
}

std::string AgentE2eTest::diagnostics() const {
    return "--- agent log\n" + tail(agentLog(), 6000) + "--- agent stderr\n" +
           tail(readFile(root() / "agent-err.txt"), 2000) + "--- server output\n" +
           tail(readFile(root() / "server" / "out.txt"), 4000) + "--- server stderr\n" +
           tail(readFile(root() / "server" / "err.txt"), 2000);
}
