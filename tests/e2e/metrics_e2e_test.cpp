// The metrics file as an operator's Prometheus sees it: the real agent writes it,
// Debian's node_exporter reads it with its textfile collector on a loopback port,
// and a scrape shows the agent's values with no parse error, a module name of
// quotes, backslashes and a line break included. The agent runs on the real clock
// (its first iteration writes the file at once), so that the offset of the
// server's Date from the host's clock is the one the server was told to add.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/loopback_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kNodeExporter = "/usr/bin/prometheus-node-exporter";

// A watched module's name as a server may send it.
const char* const kOddName = "we\"ird\\name\nsecond line";

class MetricsE2eTest : public AgentE2eTest {
protected:
    std::vector<std::string> agentEnvironment() const override { return {}; }
    std::vector<std::string> serverOptions() const override { return {"--date-offset", "3600"}; }

    fs::path collectorFolder() const { return root() / "textfile"; }

    std::string scrape(int port) const {
        return runCommand("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/metrics").out;
    }
};

TEST_F(MetricsE2eTest, NodeExportersTextfileCollectorShowsTheAgentsValues) {
    if (!fs::exists(kNodeExporter)) GTEST_SKIP() << "prometheus-node-exporter is not installed (scripts/setup.sh)";
    fs::create_directories(collectorFolder());
    // An entry to watch under a hostile name, and an install that fails at its
    // download (no such package), before anything of the old version changes.
    Json::Value failing = stateEntry(1, 8, 2, "absent", modulePath("absent"));
    failing["uri"] = "http://" + serverAddress() + "/packages/no-such-package";
    failing["md5"] = "0123456789abcdef0123456789abcdef";
    writeState({stateEntry(0, 7, 1, kOddName, modulePath("odd")), failing});
    const fs::path metrics = collectorFolder() / "pvbrimlock.prom";
    AgentOptions options;
    options.settings = {{"metricsFile", metrics.string()}};
    startAgent(options);
    ASSERT_TRUE(waitUntil([&] { return readFile(metrics).find("interface=\"CheckModules\"} 1") != std::string::npos; },
                          std::chrono::seconds(30)))
        << diagnostics();

    const int port = closedPort();
    ChildProcess exporter;
    ChildProcess::Options run;
    run.argv = {kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
                "--collector.textfile", "--collector.textfile.directory=" + collectorFolder().string()};
    run.outputFile = root() / "exporter-out.txt";
    run.errorFile = root() / "exporter-err.txt";
    ASSERT_TRUE(exporter.start(run)) << exporter.error();
    std::string page;
    waitUntil([&] { return (page = scrape(port)).find("node_textfile_scrape_error") != std::string::npos; },
              std::chrono::seconds(20));
    exporter.stop();

    EXPECT_NE(page.find("node_textfile_scrape_error 0\n"), std::string::npos)
        << page << readFile(root() / "exporter-err.txt") << readFile(metrics);
    EXPECT_TRUE(containsInOrder(
        page,
        {
            "# HELP brimlock_agent_info ",
            "# TYPE brimlock_agent_info gauge",
            "brimlock_agent_info{version=\"",
            "brimlock_exchanges_total{interface=\"CheckModules\"} 1\n",
            "brimlock_exchanges_total{interface=\"SendLogs\"} 2\n",  // the start-up report and the failed install's
            "brimlock_installs_total{outcome=\"install_failed\"} 1\n",
            // No marker directory: every watched module is probed, and this one's
            // probe script does not exist.
            "brimlock_module_probe_failures{module=\"we\\\"ird\\\\name\\nsecond line\",module_id=\"7\"} 1\n",
            "brimlock_package_free_bytes ",
            "brimlock_watched_modules 1\n",
        }))
        << page;
    // node_exporter writes the values in its own number format.
    const bool offsetShown = page.find("brimlock_clock_offset_seconds 3600\n") != std::string::npos ||
                             page.find("brimlock_clock_offset_seconds 3599\n") != std::string::npos ||
                             page.find("brimlock_clock_offset_seconds 3601\n") != std::string::npos;
    EXPECT_TRUE(offsetShown) << page;
    const Json::Value status = [&] {
        Json::Value value;
        Json::Reader().parse(readFile(instance() / "status.json"), value, false);
        return value;
    }();
    EXPECT_NEAR(status["clockOffset"].asInt64(), 3600, 1);
}

// Without a Date the offset is unknown: no sample, and no member in status.json.
TEST_F(AgentE2eTest, AServerWithoutADateLeavesTheClockOffsetUnknown) {
    const fs::path metrics = root() / "agent.prom";
    AgentOptions options;
    options.settings = {{"metricsFile", metrics.string()}};
    startAgent(options);
    ASSERT_TRUE(waitUntil([&] { return readFile(metrics).find("interface=\"CheckModules\"} 1") != std::string::npos; },
                          std::chrono::seconds(30)))
        << diagnostics();
    EXPECT_EQ(readFile(metrics).find("brimlock_clock_offset_seconds"), std::string::npos);
    EXPECT_EQ(readFile(instance() / "status.json").find("clockOffset"), std::string::npos);
}

}  // namespace
