#include "client/host_identity.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client/client_fixture.h"

namespace {

using platform::NetworkAdapter;

TEST(MacAddressTest, FormatsUpperCaseHexPairsJoinedByColons) {
    struct Case {
        std::vector<uint8_t> address;
        std::string text;
    };
    const Case cases[] = {
        {{0x02, 0xfc, 0x00, 0x0a, 0xbb, 0xff}, "02:FC:00:0A:BB:FF"},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xef}, "00:11:22:33:44:55:66:EF"},
        {{0x7}, "07"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatMacAddress(c.address), c.text);
    }
    EXPECT_EQ(formatMacAddress(cases[0].address).size(), 17u);
    EXPECT_EQ(formatMacAddress(cases[1].address).size(), 23u);
}

TEST(MacAddressTest, TakesTheFirstEthernetAdapterInListOrder) {
    const NetworkAdapter loopback{platform::kAdapterLoopback, {0, 0, 0, 0, 0, 0}};
    const NetworkAdapter wireless{platform::kAdapterWireless, {1, 1, 1, 1, 1, 1}};
    const NetworkAdapter dialUp{platform::kAdapterPpp, {2, 2, 2, 2, 2, 2}};
    const NetworkAdapter first{platform::kAdapterEthernet, {3, 3, 3, 3, 3, 3}};
    const NetworkAdapter second{platform::kAdapterEthernet, {4, 4, 4, 4, 4, 4}};
    const NetworkAdapter noAddress{platform::kAdapterEthernet, {}};
    struct Case {
        const char* name;
        std::vector<NetworkAdapter> adapters;
        std::vector<uint8_t> address;
    };
    const Case cases[] = {
        {"others before the Ethernet adapters", {loopback, wireless, dialUp, first, second}, first.address},
        {"Ethernet first", {second, loopback, first}, second.address},
        {"no Ethernet adapter", {loopback, wireless, dialUp}, {}},
        {"no adapter", {}, {}},
        {"first Ethernet adapter without address ends the walk", {loopback, noAddress, first}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstEthernetAddress(c.adapters), c.address);
    }
}

TEST(MacAddressTest, HostLookupUsesTheAdapterListAndIsCached) {
    resetHostIdentityForTests();
    std::vector<NetworkAdapter> adapters;
    ASSERT_TRUE(platform::listAdapters(adapters));
    bool hasLoopback = false;
    for (const NetworkAdapter& adapter : adapters) hasLoopback |= adapter.type == platform::kAdapterLoopback;
    EXPECT_TRUE(hasLoopback) << "the loopback interface is not typed as loopback";

    const std::string expected = formatMacAddress(firstEthernetAddress(adapters));
    EXPECT_EQ(getMacAddress(), expected);
    EXPECT_EQ(&getMacAddress(), &getMacAddress());
    EXPECT_EQ(getMacAddress(), expected);
    resetHostIdentityForTests();
}

TransferSettings withTimeout(int32_t seconds) {
    TransferSettings transfer;
    transfer.timeout = seconds;
    return transfer;
}

class InstanceUuidTest : public ClientTest {
protected:
    const std::string& uuid() { return getInstanceUuid(metadata_.hostAndPort(), withTimeout(5)); }
    size_t metadataRequests() const { return metadata_.requests().size(); }
};

TEST_F(InstanceUuidTest, KeepsTheBodyUnchangedAndAsksOnlyOnce) {
    EXPECT_EQ(uuid(), kTestUuid);
    metadata_.answer("GET", "/latest/meta-data/uuid", "changed");
    EXPECT_EQ(uuid(), kTestUuid);
    auto requests = metadata_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/latest/meta-data/uuid");
    EXPECT_EQ(logText(), "");
}

TEST_F(InstanceUuidTest, ABodyOfUpTo4KiBIsTakenExactly) {
    std::string body = "  id-with-blanks\r\n";
    body.resize(4096, 'u');
    metadata_.answer("GET", "/latest/meta-data/uuid", body, 200, "text/plain");
    EXPECT_EQ(uuid(), body);
    EXPECT_EQ(logText(), "");
}

TEST_F(InstanceUuidTest, FailuresEndTheProcessWithStatusOneAfterTheirLine) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string host;  // empty: the metadata server
        std::string line;
    };
    const std::string uuidError = "active exit because get uuid error: ";
    const Case cases[] = {
        {"empty body", "", 200, "", "active exit because metadata return empty string\n"},
        {"refused connection", "", 200, "127.0.0.1:" + std::to_string(closedPort()),
         uuidError + curl_easy_strerror(CURLE_COULDNT_CONNECT) + "\n"},
        {"error page", "<html><body>404 Not Found</body></html>\n", 404, "", uuidError + "HTTP status 404\n"},
        {"error status without a body", "", 503, "", uuidError + "HTTP status 503\n"},
        {"redirect", "moved", 302, "", uuidError + "HTTP status 302\n"},
        {"created is not ok", "abc", 201, "", uuidError + "HTTP status 201\n"},
        {"longer than 4 KiB", std::string(4097, 'u'), 200, "", uuidError + "answer longer than 4096 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHostIdentityForTests();
        std::filesystem::remove(dir_.path() / "logs" / "brimlock.log");
        metadata_.answer("GET", "/latest/meta-data/uuid", c.body, c.status, "text/plain");
        const std::string host = c.host.empty() ? metadata_.hostAndPort() : c.host;
        try {
            getInstanceUuid(host, withTimeout(5));
            ADD_FAILURE() << "the process was not ended";
        } catch (const ExitRequested& exit) {
            EXPECT_EQ(exit.status, 1);
        }
        auto entries = logEntries(logText());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, "ERROR");
        EXPECT_EQ(entries[0].second, c.line);
    }
}

TEST_F(InstanceUuidTest, AnEndlessBodyIsCutAt4KiBAndEndsTheProcess) {
    auto sent = std::make_shared<size_t>(0);
    metadata_.on("GET", "/latest/meta-data/uuid",
                 [sent](const httplib::Request&, httplib::Response& response) { streamEndlessBody(response, sent); });
    EXPECT_THROW(uuid(), ExitRequested);
    auto entries = logEntries(logText());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, "active exit because get uuid error: answer longer than 4096 bytes\n");
    EXPECT_LT(*sent, 40u << 20);
}

TEST_F(InstanceUuidTest, TheRequestIsBoundedByTheTimeout) {
    metadata_.on("GET", "/latest/meta-data/uuid", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        response.set_content("late", "text/plain");
    });
    EXPECT_THROW(getInstanceUuid(metadata_.hostAndPort(), withTimeout(1)), ExitRequested);
    auto entries = logEntries(logText());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, std::string("active exit because get uuid error: ") +
                                     curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + "\n");
}

}  // namespace
