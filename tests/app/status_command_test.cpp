#include "app/status_command.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace {

constexpr int64_t kNow = 1700001000;

// A status document whose last poll ended `age` seconds before kNow with `outcome`.
std::string document(const std::string& outcome, int64_t age, const std::string& extra = "") {
    return R"({"version":"1.0.1","pid":4242,"startTime":1700000000,"processStart":777,"boot":"b-1","pollPeriod":600,)"
           R"("startUpReport":{"time":1700000000,"outcome":"success","text":""},)"
           R"("checkModules":{"time":)" +
           std::to_string(kNow - age) + R"(,"outcome":")" + outcome +
           R"(","text":"Couldn't connect to server"},)"
           R"("nextPoll":1700001600,"install":null,"watchList":[])" +
           extra + "}";
}

// The same with the install members replaced by `members`.
std::string withInstall(const std::string& outcome, int64_t age, const std::string& members) {
    std::string text = document(outcome, age);
    const std::string none = R"("install":null,)";
    return text.replace(text.find(none), none.size(), members + ",");
}

const char* const kRunning = R"("install":{"name":"web","moduleId":101,"fileId":3,"installPath":"/srv/web","step":6,)"
                             R"("stepName":"supervision","since":1700000900,"stepSince":1700000950})";

std::string finishedAt(int64_t end) {
    return R"("install":null,"lastInstall":{"name":"web","moduleId":101,"fileId":3,"installPath":"/srv/web",)"
           R"("result":3,"stepName":"stop","since":1699990000,"end":)" +
           std::to_string(end) + "}";
}

const char* const kOwnFilesFault =
    R"(,"ownFilesFault":"/opt/b/etc/base.conf: /opt/b/etc can be written by other users")";

// The agent of every document here runs.
bool runs(const platform::ProcessRecord&) { return true; }

// The document with the members replaced: `from` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

}  // namespace

TEST(StatusCommandTest, ExitCodeFollowsTheLastPollAndItsAge) {
    struct Case {
        std::string text;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {document("success", 100), 0, "state: ok\n"},
        {document("success", 1200), 0, "state: ok\n"},
        {document("success", 1201), 1, "state: the last poll is older than two poll periods (1200 s)\n"},
        {document("transfer failure", 10), 1, "state: the last poll failed\n"},
        {document("refusal", 10), 1, "state: the last poll failed\n"},
        // An install holds the loop: the poll is not late while one runs, and its age
        // counts from the end of the last install.
        {withInstall("success", 5000, kRunning), 0, "state: ok, an install is in progress\n"},
        {withInstall("success", 5000, kRunning), 0, "next poll: 2023-"},
        {withInstall("success", 5000, std::string(kRunning) + R"(,"nextPoll":1700000999)"), 0,
         "next poll: after the install in progress\n"},
        {withInstall("transfer failure", 10, kRunning), 1, "state: the last poll failed\n"},
        {withInstall("success", 5000, finishedAt(kNow - 1200)), 0, "state: ok\n"},
        {withInstall("success", 5000, finishedAt(kNow - 1201)), 1, "older than two poll periods"},
        {withInstall("success", 5000, finishedAt(kNow - 1201)), 1,
         "last install: web (module 101): failed at step 3 stop, ended "},
        {withInstall("success", 10, R"("watchListSize":7,"install":null)"), 0,
         "watched modules: 7 (status.json lists the first 0)\n"},
        // Another user can change the agent's files: every install is refused, however
        // well it polls.
        {document("success", 100, kOwnFilesFault), 1,
         "own files: /opt/b/etc/base.conf: /opt/b/etc can be written by other users: every install is refused\n"},
        {document("success", 100, kOwnFilesFault), 1,
         "state: every install is refused: other users can change the agent's own files\n"},
        {R"({"version":"1.0.1","pid":1,"startTime":1,"processStart":1,"pollPeriod":600,"checkModules":null})", 1,
         "state: no poll yet\n"},
        // startSplay: waiting before the first contact is healthy, until the wait's end.
        {R"({"version":"1.0.1","pid":1,"startTime":1,"processStart":1,"pollPeriod":600,"checkModules":null,)"
         R"("startSplayUntil":1700001001})",
         0, "state: ok, the first poll waits for the start spread until 2023-"},
        {R"({"version":"1.0.1","pid":1,"startTime":1,"processStart":1,"pollPeriod":600,"checkModules":null,)"
         R"("startSplayUntil":1700001000})",
         1, "state: no poll yet\n"},
        {"", 1, "status.json is not a status file of the agent\n"},
        {"{\"version\":", 1, "status.json is not a status file of the agent\n"},
        {R"({"startTime":"yesterday"})", 1, "status.json is not a status file of the agent\n"},
        {R"({"startTime":1,"checkModules":{"time":"noon","outcome":"success"}})", 1,
         "status.json is not a status file of the agent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string report;
        EXPECT_EQ(describeStatus(c.text, kNow, report, runs), c.code);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
}

TEST(StatusCommandTest, ReportShowsEveryPartOnItsOwnLine) {
    const std::string extra = R"(,"install":{"name":"web","moduleId":101,"fileId":3,"installPath":"/srv/web","step":6,)"
                              R"("stepName":"supervision","since":1700000900,"stepSince":1700000950})";
    std::string text = document("transfer failure", 30);
    text.replace(
        text.find(R"("install":null,"watchList":[])"), std::string(R"("install":null,"watchList":[])").size(),
        R"("watchList":[{"name":"web\u001b[2J\u009b31m\u202e","moduleId":101,"fileId":3,"installPath":"/srv/web",)"
        R"("failCount":2,"marker":"present"}])" +
            extra);
    std::string report;
    ASSERT_EQ(describeStatus(text, kNow, report, runs), 1);
    const std::string local = [] {
        const platform::LocalTime t = platform::toLocalTime(1700000950);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        return std::string(buffer);
    }();
    for (
        const std::string& line : {
            std::string("pvBrimlock 1.0.1, process 4242, started "),
            std::string("start-up report: success at "),
            std::string(" (30 s ago): Couldn't connect to server\n"),
            std::string("last poll: transfer failure at "),
            std::string("next poll: "),
            std::string(" (in 10 min)\n"),
            "install in progress: web (module 101), step 6 supervision since " + local,
            std::string(
                "watched modules: 1\n  web\\x1B[2J\\u009B31m\\u202E (module 101, file 3) in /srv/web: fail count 2, marker present\n"),
        }) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
    }
    // A server's escape sequence never reaches the terminal, in its C1 form neither.
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    EXPECT_EQ(report.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos);
}

// Healthy needs the agent that wrote the file to run: a file stays fresh for a while
// after its writer died. An update's new version checks itself before its first
// poll, and is healthy meanwhile as long as its deadline has not passed.
TEST(StatusCommandTest, HealthNeedsTheWriterToRunAndCountsAnUpdateLikeAnInstall) {
    // An update's record in the file, with the poll given or none.
    auto withUpdate = [](const std::string& outcome, int64_t age, const std::string& state, int64_t deadline,
                         bool polled) {
        std::string text = withInstall(outcome, age,
                                       R"("install":null,"update":{"state":")" + state +
                                           R"(","inProgress":true,"md5":"abc","fileId":13,"deadline":)" +
                                           std::to_string(deadline) + "}");
        if (polled) return text;
        const size_t from = text.find(R"("checkModules":{)");
        return text.replace(from, text.find("},", from) + 2 - from, R"("checkModules":null,)");
    };
    const struct {
        const char* label;
        std::string text;
        bool agentRuns;
        int code;
        const char* line;
    } cases[] = {
        {"a fresh poll of a running agent", document("success", 10), true, 0, "state: ok\n"},
        {"a fresh poll of a dead agent", document("success", 10), false, 1,
         "state: the agent (process 4242) does not run\n"},
        {"a dead agent during an install", withInstall("success", 10, kRunning), false, 1, "does not run"},
        {"a file that names no process start", replaced(document("success", 10), R"("processStart":777,)", ""), true, 1,
         "state: status.json does not say which process wrote it\n"},
        {"the new version's checks before its first poll", withUpdate("success", 0, "installed", kNow + 60, false),
         true, 0, "state: ok, an update of the agent is in progress\n"},
        {"the installer of the update running", withUpdate("success", 5000, "installing", kNow + 60, true), true, 0,
         "state: ok, an update of the agent is in progress\n"},
        {"an update past its deadline", withUpdate("success", 0, "installed", kNow, false), true, 1,
         "state: no poll yet\n"},
        {"an update rolled back, its report due", withUpdate("success", 0, "rolledBack", kNow + 60, false), true, 1,
         "state: no poll yet\n"},
        {"an update with a failed poll", withUpdate("transfer failure", 10, "installed", kNow + 60, true), true, 1,
         "state: the last poll failed\n"},
        {"a dead new version", withUpdate("success", 0, "installed", kNow + 60, false), false, 1, "does not run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<platform::ProcessRecord> asked;
        const auto check = [&](const platform::ProcessRecord& record) {
            asked.push_back(record);
            return c.agentRuns;
        };
        std::string report;
        EXPECT_EQ(describeStatus(c.text, kNow, report, check), c.code);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        if (asked.empty()) continue;
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].id, 4242u);
        EXPECT_EQ(asked[0].startTime, 777u);
        EXPECT_EQ(asked[0].boot, "b-1");
    }
}

// The clock's offset as status.json holds it, and unknown without the member (a
// file of an agent that has seen no Date, or one of an earlier version).
TEST(StatusCommandTest, TheClockOffsetLineSaysWhichClockIsAheadOrThatItIsUnknown) {
    const struct {
        const char* member;
        const char* line;
    } cases[] = {
        {"", "clock offset: unknown (no Date from the control server yet)\n"},
        {R"(,"clockOffset":75)", "clock offset: +75 s, the host's clock is 75 s behind the control server's\n"},
        {R"(,"clockOffset":-3)", "clock offset: -3 s, the host's clock is 3 s ahead of the control server's\n"},
        {R"(,"clockOffset":0)", "clock offset: 0 s, the host's clock agrees with the control server's\n"},
    };
    for (const auto& c : cases) {
        std::string report;
        describeStatus(document("success", 30, c.member), kNow, report, runs);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
}

// With clientCert set the report names the certificate in use and its end, or that
// none is; without it, no line.
TEST(StatusCommandTest, TheClientCertificateLineShowsItsSubjectIssuerAndEnd) {
    const struct {
        const char* name;
        std::string member;
        std::string line;  // empty: no line of it
    } cases[] = {
        {"in use",
         R"(,"clientCertificate":{"inUse":true,"subject":"CN=host-1,O=Fleet","issuer":"CN=fleet-ca","notAfter":1700087400})",
         "client certificate: subject CN=host-1,O=Fleet, issuer CN=fleet-ca, valid until "},
        {"expired",
         R"(,"clientCertificate":{"inUse":true,"subject":"CN=host-1","issuer":"CN=fleet-ca","notAfter":1700000000})",
         " (expired 16 min ago)\n"},
        {"none usable", R"(,"clientCertificate":{"inUse":false})",
         "client certificate: none in use, the log says why\n"},
        {"of the store", R"(,"clientCertificate":{"inUse":true,"store":"LocalMachine\\MY\\0a1b"})",
         "client certificate: LocalMachine\\MY\\0a1b of the system's store, which keeps it\n"},
        {"not set", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report;
        describeStatus(document("success", 30, c.member), kNow, report, runs);
        if (c.line.empty()) {
            EXPECT_EQ(report.find("client certificate"), std::string::npos) << report;
        } else {
            EXPECT_NE(report.find(c.line), std::string::npos) << report;
        }
    }
    std::string report;
    describeStatus(document("success", 30, cases[0].member), kNow, report, runs);
    EXPECT_NE(report.find(" (in 24 h)\n"), std::string::npos) << report;
}
