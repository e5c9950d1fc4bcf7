// The metrics document's texts: each outcome lands in its counter, and a server's
// module name can neither break the text format nor carry the secret into it.

#include "agent/agent_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/secret.h"

namespace {

bool holdsLine(const std::string& document, const std::string& line) {
    return document.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsTextTest, EachOutcomeCountsInItsOwnSample) {
    const struct {
        Lifecycle kind;
        std::vector<std::string> lines;
    } cases[] = {
        {Lifecycle::ModuleInstalled, {"brimlock_installs_total{outcome=\"installed\"} 1"}},
        {Lifecycle::ModuleInstallFailed, {"brimlock_installs_total{outcome=\"install_failed\"} 1"}},
        {Lifecycle::ModuleRolledBack,
         {"brimlock_installs_total{outcome=\"rolled_back\"} 1", "brimlock_rollbacks_total{of=\"module\"} 1"}},
        {Lifecycle::ModuleReinstalled, {"brimlock_reinstalls_total{outcome=\"reinstalled\"} 1"}},
        {Lifecycle::ModuleReinstallFailed, {"brimlock_reinstalls_total{outcome=\"reinstall_failed\"} 1"}},
        {Lifecycle::ModuleUninstalled, {"brimlock_uninstalls_total{outcome=\"uninstalled\"} 1"}},
        {Lifecycle::ModuleUninstallFailed, {"brimlock_uninstalls_total{outcome=\"uninstall_failed\"} 1"}},
        {Lifecycle::AgentUpdateCommitted, {"brimlock_agent_updates_total{outcome=\"update_committed\"} 1"}},
        {Lifecycle::AgentUpdateRolledBack,
         {"brimlock_agent_updates_total{outcome=\"update_rolled_back\"} 1",
          "brimlock_rollbacks_total{of=\"agent\"} 1"}},
        {Lifecycle::AgentUpdateRefused, {"brimlock_agent_updates_total{outcome=\"update_refused\"} 1"}},
    };
    std::vector<ModuleInfo> watched(1);
    watched[0].moduleId = 21;
    watched[0].name = "web";
    for (const auto& c : cases) {
        SCOPED_TRACE(lifecycleKind(c.kind).outcome);
        AgentCounters counters;
        LifecycleFields fields;
        fields.moduleId = 21;
        counters.countOutcome(c.kind, fields);
        MetricsView view;
        view.counters = &counters;
        view.watchList = &watched;
        const std::string document = metricsDocument(view);
        size_t ones = 0;
        for (size_t at = document.find("} 1\n"); at != std::string::npos; at = document.find("} 1\n", at + 1)) ++ones;
        // The outcome's samples, brimlock_agent_info, and a module outcome's last outcome.
        const bool moduleOutcome = c.kind <= Lifecycle::ModuleUninstallFailed;
        EXPECT_EQ(ones, c.lines.size() + 1 + (moduleOutcome ? 1 : 0)) << document;
        for (const std::string& line : c.lines) EXPECT_TRUE(holdsLine(document, line)) << line << "\n" << document;
        if (moduleOutcome) {
            EXPECT_TRUE(holdsLine(document, std::string("brimlock_module_last_outcome{module_id=\"21\",module=\"web\","
                                                        "outcome=\"") +
                                                lifecycleKind(c.kind).outcome + "\"} 1"))
                << document;
        }
    }
}

TEST(MetricsTextTest, AModuleNameIsMaskedMadeValidUtf8AndEscaped) {
    setSecret("loop-secret");
    const struct {
        std::string name;
        std::string value;
    } cases[] = {
        {"we\"ird\\name\nsecond", "we\\\"ird\\\\name\\nsecond"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},  // the format escapes nothing else
        {"x-loop-secret-y", "x-***-y"},
        {"bad\xff byte", "bad\xEF\xBF\xBD byte"},
        {std::string(5000, 'a'), std::string(4096, 'a')},
        {std::string(4095, 'a') + "\xC3\xA9", std::string(4095, 'a') + "\xEF\xBF\xBD"},  // a cut character
    };
    for (const auto& c : cases) EXPECT_EQ(metricsLabelValue(c.name), c.value) << c.name.substr(0, 40);
    setSecret("");
}

TEST(MetricsTextTest, UnknownValuesHaveNoSampleAndARolledBackUpdateShows) {
    AgentCounters counters;
    MetricsView view;
    view.counters = &counters;
    std::string document = metricsDocument(view);
    EXPECT_EQ(document.find("brimlock_clock_offset_seconds"), std::string::npos);
    EXPECT_EQ(document.find("brimlock_package_free_bytes"), std::string::npos);
    EXPECT_TRUE(holdsLine(document, "brimlock_agent_update_rolled_back 0"));
    EXPECT_TRUE(holdsLine(document, "brimlock_last_accepted_exchange_timestamp_seconds 0"));

    view.clockOffset = -75;
    view.packageFreeBytes = 123;
    UpdateRecord record;
    record.state = UpdateState::Reported;
    record.outcome = kUpdateFailed;
    view.update = record;
    document = metricsDocument(view);
    EXPECT_TRUE(holdsLine(document, "brimlock_clock_offset_seconds -75"));
    EXPECT_TRUE(holdsLine(document, "brimlock_package_free_bytes 123"));
    EXPECT_TRUE(holdsLine(document, "brimlock_agent_update_rolled_back 1"));
    EXPECT_TRUE(holdsLine(document, "brimlock_agent_update_state{state=\"reported\"} 1"));
}

}  // namespace
