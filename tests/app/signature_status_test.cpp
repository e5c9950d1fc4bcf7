// The status line about package signatures, from the agent's own status document.

#include <gtest/gtest.h>

#include <string>

#include "agent/agent_status.h"
#include "app/status_command.h"

TEST(SignatureStatusTest, StatusSaysWhetherPackagesMustBeSignedAndByHowManyKeys) {
    const std::string key = "RWQBAgMEBQYHCKqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
    const PackageKeys none, one = parsePackageKeys(key), two = parsePackageKeys(key + "," + key),
                            bad = parsePackageKeys(key + ",RWQx"), noKey = parsePackageKeys(","),
                            cut = parsePackageKeys(key + ",RWQx", true);
    const struct {
        const PackageKeys* keys;
        std::string line;  // empty: no such line
    } cases[] = {
        {nullptr, ""},
        {&none, "package signatures: not required\n"},
        {&one, "package signatures: required, 1 key\n"},
        {&two, "package signatures: required, 2 keys\n"},
        {&bad, "package signatures: required, but packageKeys has 1 invalid key(s): every install is refused\n"},
        {&noKey, "package signatures: required, but packageKeys names no key: every install is refused\n"},
        {&cut, "package signatures: required, but packageKeys is longer than 1023 bytes: every install is refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        AgentStatus status;
        status.startTime = 1700000000;
        status.packageKeys = c.keys;
        std::string report;
        describeStatus(statusDocument(status), 1700000100, report);
        EXPECT_EQ(report.find("package signatures:") != std::string::npos, !c.line.empty()) << report;
        if (!c.line.empty()) {
            EXPECT_NE(report.find(c.line), std::string::npos) << report;
            // Never a key in the status file.
            EXPECT_EQ(statusDocument(status).find(key), std::string::npos);
        }
    }
}
