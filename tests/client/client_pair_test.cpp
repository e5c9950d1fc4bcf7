// The expiry lines of the client certificate in use, on a clock the test sets: a
// warning once a day when less than a third of its lifetime or 14 days remain,
// whichever is sooner, and an error naming the date at each exchange once it has
// expired.

#include "client/client_pair.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "log/lifecycle_events.h"
#include "support/client_certificates.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400;

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(ClientPairTest, UtcDatesAreCivilDates) {
    EXPECT_EQ("1970-01-01 00:00:00 UTC", utcDateText(0));
    EXPECT_EQ("2023-11-14 22:13:20 UTC", utcDateText(1700000000));
    EXPECT_EQ("2028-02-29 23:59:59 UTC", utcDateText(1835481599));
}

TEST(ClientPairTest, ExpiryWarnsOnceADayAndAnExpiredCertificateIsAnErrorAtEachExchange) {
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    fs::create_directory(dir.path() / "logs");
    const CertificateAuthority ca = makeAuthority(dir.path() / "certs", "fleet-ca");
    // 30 days: a third of it is 10 days, sooner than 14.
    const CertificatePair pair = makeClientPair(dir.path() / "certs", "host", "/CN=host-1", ca, 30);
    TestHooks hooks;
    hooks.setTime(::time(nullptr) + kDay);
    ClientPair clientPair(ClientPairFiles{pair.certificateFile, pair.keyFile, ""});
    CURL* handle = curl_easy_init();
    ASSERT_NE(nullptr, handle);
    clientPair.presentTo(handle);
    ASSERT_TRUE(clientPair.inUse().inUse) << readFile(dir.path() / "logs" / "brimlock.log");
    const int64_t end = clientPair.inUse().notAfter;
    const std::string warning = "client certificate expires on " + utcDateText(end) + ", renew it: subject CN=host-1\n";
    const std::string expired = "client certificate expired on " + utcDateText(end) + ": subject CN=host-1\n";
    const auto log = [&] { return readFile(dir.path() / "logs" / "brimlock.log"); };

    // The system's log gets each warning, and an expiry once a day.
    size_t expiringEvents = 0;
    size_t expiredEvents = 0;
    setLifecycleListener([&](Lifecycle kind, const std::string& message, const LifecycleFields&) {
        if (kind == Lifecycle::ClientCertificateExpiring && message + "\n" == warning) ++expiringEvents;
        if (kind == Lifecycle::ClientCertificateExpired && message + "\n" == expired) ++expiredEvents;
    });

    const struct {
        int64_t time;
        size_t warnings;  // in the log after the exchange at `time`
        size_t errors;
        size_t expiredEvents;
    } steps[] = {
        {end - 10 * kDay - 60, 0, 0, 0},   // a minute before the window
        {end - 10 * kDay + 60, 1, 0, 0},   // inside it: the first warning
        {end - 9 * kDay, 1, 0, 0},         // less than a day later: none
        {end - 9 * kDay + 120, 2, 0, 0},   // a day after the first
        {end - 9 * kDay + 3600, 2, 0, 0},  // within a day of the last
        {end - 1, 3, 0, 0},                // days later: the next
        {end, 3, 1, 1},                    // expired: an error at each exchange, no warning
        {end + 60, 3, 2, 1},
        {end + kDay + 60, 3, 3, 2},  // the system's log again a day later
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.time - end);
        hooks.setTime(step.time);
        clientPair.presentTo(handle);
        EXPECT_EQ(step.warnings, countOf(log(), warning)) << log();
        EXPECT_EQ(step.errors, countOf(log(), expired)) << log();
        EXPECT_EQ(step.warnings, expiringEvents);
        EXPECT_EQ(step.expiredEvents, expiredEvents);
    }
    setLifecycleListener({});
    // The expired pair is still the one in use: nothing better is at hand.
    EXPECT_TRUE(clientPair.inUse().inUse);
    curl_easy_cleanup(handle);
}

// A download presents the pair only to the control server: same scheme, host and port.
TEST(ClientPairTest, OnlyTheControlServersOwnAddressIsTheSameServer) {
    const std::string url = "https://ctl.example:8443/api";
    const struct {
        const char* uri;
        bool same;
    } cases[] = {
        {"https://ctl.example:8443/packages/a.sh", true},
        {"https://CTL.example:8443?x=1", true},
        {"https://ctl.example/packages/a.sh", false},   // another port
        {"https://ctl.example:8443.evil/a.sh", false},  // a host that begins alike
        {"https://ctl.example:84430/a.sh", false},
        {"http://ctl.example:8443/packages/a.sh", false},  // no TLS, no certificate
        {"https://cdn.example:8443/packages/a.sh", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(c.same, sameServer(c.uri, url));
    }
    EXPECT_FALSE(sameServer("https://", "https://"));
}
