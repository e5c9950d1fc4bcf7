#include "deploy/package.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "deploy/md5.h"
#include "deploy_fixture.h"
#include "log/status_message.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

namespace {

std::string curlText(CURLcode code) { return std::string("download file error: ") + curl_easy_strerror(code) + "."; }

std::string randomBytes(size_t size) {
    std::mt19937 random(12345);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class PackageTest : public DeployTest {
protected:
    std::string package() const { return readFile(dir_.path() / "installer.exe"); }
    bool packageFileExists() const { return fs::exists(fs::symlink_status(dir_.path() / "installer.exe")); }

    // Runs the download and checks its result, its text and the single log line.
    void expectFailure(const std::string& uri, const std::string& text) {
        fs::remove(dir_.path() / "logs/brimlock.log");
        setStatusMessage("before");
        EXPECT_EQ(downloadPackage(settings_, uri), -1);
        EXPECT_EQ(statusMessage(), text);
        EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
    }

    LoopbackServer server_;
};

}  // namespace

TEST_F(PackageTest, StatusTwoHundredStoresThePackageStreamedToDisk) {
    const std::string body = randomBytes(3 * 1024 * 1024 + 17);
    server_.answer("GET", "/pkg", body, 200, "application/octet-stream");
    dir_.write("installer.exe", "an older, longer package " + std::string(4 * 1024 * 1024, 'x'));
    setStatusMessage("before");

    EXPECT_EQ(downloadPackage(settings_, server_.url("/pkg")), 0);
    EXPECT_TRUE(package() == body);
    EXPECT_STREQ(statusMessage(), "before");
    EXPECT_THAT(logEntries(), ElementsAre("INFO download file " + server_.url("/pkg") + " succ."));
    ASSERT_EQ(server_.requests().size(), 1u);
    server_.clearRequests();
    fs::remove(dir_.path() / "logs/brimlock.log");
    // A package address with credentials is logged without them.
    EXPECT_EQ(downloadPackage(settings_, "http://user:pkg-secret@" + server_.hostAndPort() + "/pkg"), 0);
    EXPECT_THAT(logEntries(), ElementsAre("INFO download file http://***@" + server_.hostAndPort() + "/pkg succ."));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].method, "GET");
    server_.clearRequests();
    fs::remove(dir_.path() / "logs/brimlock.log");
    // So is a presigned address's credential in its query; the names stay.
    EXPECT_EQ(downloadPackage(settings_, server_.url("/pkg?X-Amz-Signature=9f86d08&sig=c2ln&token=dG9r")), 0);
    EXPECT_THAT(logEntries(), ElementsAre("INFO download file " + server_.url("/pkg") +
                                          "?X-Amz-Signature=***&sig=***&token=*** succ."));
    ASSERT_EQ(server_.requests().size(), 1u);
}

TEST_F(PackageTest, StatusOtherThanTwoHundredFailsAndRemovesThePackageFile) {
    server_.on("GET", "/moved", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "/pkg");
        response.set_content("moved", "text/plain");
    });
    server_.answer("GET", "/pkg", "the package", 200);

    expectFailure(server_.url("/moved"), "download file error, http code: 302.");
    EXPECT_FALSE(packageFileExists());
    // The redirect was not followed.
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].path, "/moved");

    expectFailure(server_.url("/absent"), "download file error, http code: 404.");
    EXPECT_FALSE(packageFileExists());
}

TEST_F(PackageTest, TransferErrorsFailWithLibcurlsTextAndLeaveNoPackageFile) {
    expectFailure("http://127.0.0.1:" + std::to_string(closedPort()) + "/pkg", curlText(CURLE_COULDNT_CONNECT));
    EXPECT_FALSE(packageFileExists());

    server_.on("GET", "/partial", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write(std::string(500, 'p').data(), 500);
            return false;  // closes the connection early
        });
    });
    expectFailure(server_.url("/partial"), curlText(CURLE_PARTIAL_FILE));
    EXPECT_FALSE(packageFileExists());
}

TEST_F(PackageTest, OnlyHttpAndHttpsAreFetched) {
    dir_.write("secret.txt", "local secret");
    const std::string local = (dir_.path() / "secret.txt").string();
    for (const std::string& uri :
         {"file://" + local, "FILE://" + local, "dict://127.0.0.1:" + std::to_string(server_.port()) + "/x",
          "gopher://127.0.0.1:" + std::to_string(server_.port()) + "/_x",
          "telnet://127.0.0.1:" + std::to_string(server_.port())}) {
        SCOPED_TRACE(uri);
        expectFailure(uri, curlText(CURLE_UNSUPPORTED_PROTOCOL));
        EXPECT_FALSE(packageFileExists());
    }
    EXPECT_THAT(server_.requests(), IsEmpty());
}

TEST_F(PackageTest, PackageFileIsPrivateAndNeverWrittenThroughALink) {
    server_.answer("GET", "/pkg", "the package", 200);
    dir_.write("elsewhere.txt", "keep");
    fs::create_symlink(dir_.path() / "elsewhere.txt", dir_.path() / "installer.exe");

    EXPECT_EQ(downloadPackage(settings_, server_.url("/pkg")), 0);
    EXPECT_EQ(package(), "the package");
    EXPECT_FALSE(fs::is_symlink(dir_.path() / "installer.exe"));
    EXPECT_EQ(fs::status(dir_.path() / "installer.exe").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(dir_.path() / "elsewhere.txt"), "keep");
}

TEST_F(PackageTest, TransferLongerThanTheTimeoutFails) {
    settings_.transfer.timeout = 1;
    server_.on("GET", "/slow", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [calls = 0](size_t, httplib::DataSink& sink) mutable {
                                                  if (calls++ == 0) {
                                                      sink.write("early", 5);
                                                  } else {
                                                      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                                      sink.done();
                                                  }
                                                  return true;
                                              });
    });
    expectFailure(server_.url("/slow"), curlText(CURLE_OPERATION_TIMEDOUT));
    EXPECT_FALSE(packageFileExists());
}

TEST_F(PackageTest, PackageFileThatCannotBeCreatedFailsBeforeAnyRequest) {
    fs::create_directory(dir_.path() / "installer.exe");
    expectFailure(server_.url("/pkg"), "download file error: open local file fail, errno = 21.");
    EXPECT_THAT(server_.requests(), IsEmpty());
}

TEST_F(PackageTest, HttpsAddressIsVerifiedAgainstCaPathOnlyWhenUseCaIsSetAndTheSchemeIsExact) {
    const TestCertificates& certificates = testCertificates();
    LoopbackServer good(certificates.serverCertFile, certificates.serverKeyFile);
    LoopbackServer otherName(certificates.otherCertFile, certificates.otherKeyFile);
    good.answer("GET", "/pkg", "tls package", 200);
    otherName.answer("GET", "/pkg", "tls package", 200);
    const std::string capitals = "HTTPS" + good.url("/pkg").substr(5);

    const struct {
        const char* what;
        std::string uri;
        int32_t useCA;
        std::string caPath;
        int result;
        CURLcode error;
    } cases[] = {
        {"test CA", good.url("/pkg"), 1, certificates.caFile, 0, CURLE_OK},
        {"default trust store", good.url("/pkg"), 0, certificates.caFile, -1, CURLE_PEER_FAILED_VERIFICATION},
        {"scheme in capitals", capitals, 1, certificates.caFile, -1, CURLE_PEER_FAILED_VERIFICATION},
        {"certificate for another name", otherName.url("/pkg"), 1, certificates.caFile, -1,
         CURLE_PEER_FAILED_VERIFICATION},
        {"useCA 2 comes with an empty caPath", good.url("/pkg"), 2, "", -1, CURLE_SSL_CACERT_BADFILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_.path() / "installer.exe");
        settings_.transfer.useCA = c.useCA;
        settings_.transfer.caPath = c.caPath;
        EXPECT_EQ(downloadPackage(settings_, c.uri), c.result);
        if (c.result == 0) {
            EXPECT_EQ(package(), "tls package");
        } else {
            EXPECT_EQ(statusMessage(), curlText(c.error));
        }
    }
}

TEST_F(PackageTest, DigestMustMatchExactly) {
    const std::string body = randomBytes(3 * 4096 + 100);  // several blocks and a short one
    const std::string digest = md5Hex(body);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // shown: the remote digest as the log line shows it, where that differs.
    const struct {
        std::string expected;
        int result;
        std::string shown;
    } cases[] = {
        {digest, 0, ""},
        {upper, -1, ""},
        {digest + " ", -1, ""},
        {digest + "\n", -1, digest + "\\x0A"},
        {"", -1, ""},
        {digest.substr(0, 31), -1, ""},
        // A server's text cannot start a forged entry of its own.
        {"\n[2026-01-01 00:00:00][INFO] install succ.\x1b[2J", -1,
         "\\x0A[2026-01-01 00:00:00][INFO] install succ.\\x1B[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        dir_.write("installer.exe", body);
        fs::remove(dir_.path() / "logs/brimlock.log");
        setStatusMessage("before");
        EXPECT_EQ(verifyPackage(c.expected), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(statusMessage(), "before");
            EXPECT_THAT(logEntries(), ElementsAre("INFO md5 check succ, digest: " + digest));
        } else {
            const std::string text = "md5 check error, local: " + digest + ", remote: " + c.expected + ".";
            EXPECT_EQ(statusMessage(), text);
            const std::string shown = c.shown.empty() ? c.expected : c.shown;
            EXPECT_THAT(log(), EndsWith("[ERROR] md5 check error, local: " + digest + ", remote: " + shown + ".\n"));
            EXPECT_EQ(logEntries().size(), 1u);
        }
        // A package that failed its check is never kept.
        EXPECT_EQ(packageFileExists(), c.result == 0);
        if (c.result == 0) {
            EXPECT_TRUE(package() == body);
        }
    }
}

TEST_F(PackageTest, EmptyPackageHasTheDigestOfEmptyInput) {
    server_.answer("GET", "/empty", "", 200);
    ASSERT_EQ(downloadPackage(settings_, server_.url("/empty")), 0);
    EXPECT_EQ(verifyPackage("d41d8cd98f00b204e9800998ecf8427e"), 0);
}

TEST_F(PackageTest, MissingPackageFileFailsTheCheck) {
    EXPECT_EQ(verifyPackage("d41d8cd98f00b204e9800998ecf8427e"), -1);
    EXPECT_STREQ(statusMessage(), "md5 check error: open local file fail.");
    EXPECT_THAT(logEntries(), ElementsAre("ERROR md5 check error: open local file fail."));
    EXPECT_FALSE(fs::exists(dir_.path() / "installer.exe"));
}
