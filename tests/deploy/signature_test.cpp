// The signature check of a package, with keys and signatures made by minisign at
// test time, served beside the package by a loopback server.

#include "deploy/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>

#include "deploy/md5.h"
#include "deploy/package.h"
#include "deploy/package_keys.h"
#include "deploy_fixture.h"
#include "log/status_message.h"
#include "support/loopback_server.h"
#include "support/minisign.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Keys A and B are pinned, C is not; every signature is made once for the suite.
struct Signatures {
    TempDir dir;
    MinisignKey a, b, c;
    std::string package;  // more 64 KiB blocks than the digests' queue holds, and a short one
    std::string byA, byB, byC, legacyByA, emptyByA;
    std::string controlsByA;  // a trusted comment with C1 and direction controls
};

class SignatureTest : public DeployTest {
protected:
    static void SetUpTestSuite() {
        s_ = std::make_unique<Signatures>();
        Signatures& s = *s_;
        s.a = makeMinisignKey(s.dir.path(), "a");
        s.b = makeMinisignKey(s.dir.path(), "b");
        s.c = makeMinisignKey(s.dir.path(), "c");
        s.package = randomBytes(20 * 65536 + 123, 7);
        const fs::path file = s.dir.write("package", s.package);
        auto sign = [&](const MinisignKey& key, bool legacy, const char* name) {
            EXPECT_TRUE(signFile(key, file, "timestamp:1 file:package", legacy, s.dir.path() / name));
            return readFile(s.dir.path() / name);
        };
        s.byA = sign(s.a, false, "a.minisig");
        s.byB = sign(s.b, false, "b.minisig");
        s.byC = sign(s.c, false, "c.minisig");
        s.legacyByA = sign(s.a, true, "legacy.minisig");
        EXPECT_TRUE(signFile(s.a, s.dir.write("empty", ""), "timestamp:1 file:package"));
        s.emptyByA = readFile(s.dir.path() / "empty.minisig");
        EXPECT_TRUE(signFile(s.a, file,
                             "release \xC2\x9B"
                             "31mRED\xE2\x80\xAE v1",
                             false, s.dir.path() / "controls.minisig"));
        s.controlsByA = readFile(s.dir.path() / "controls.minisig");
    }
    static void TearDownTestSuite() { s_.reset(); }

    SignatureTest() { settings_.packageKeys = parsePackageKeys(s_->a.publicKey + ", " + s_->b.publicKey); }

    // Serves the package at /pkg and, unless nullopt, the signature at /pkg.minisig;
    // then downloads and checks it against the MD5 of what was served.
    // A handler, when given, answers for the signature instead.
    int check(const std::string& package, const std::optional<std::string>& signature, const std::string& uri = "/pkg",
              const LoopbackServer::Handler& handler = {}) {
        server_.answer("GET", "/pkg", package, 200, "application/octet-stream");
        if (handler) {
            server_.on("GET", "/pkg.minisig", handler);
        } else if (signature) {
            // The query of the package's uri goes with the signature's too.
            const std::string& text = *signature;
            server_.on("GET", "/pkg.minisig",
                       [this, text](const httplib::Request& request, httplib::Response& response) {
                           query_.clear();
                           for (const auto& param : request.params) query_ += param.first + "=" + param.second + ";";
                           response.set_content(text, "text/plain");
                       });
        } else {
            server_.answer("GET", "/pkg.minisig", "Not Found", 404, "text/plain");
        }
        fs::remove(dir_.path() / "logs/brimlock.log");
        setStatusMessage("before");
        if (downloadPackage(settings_, server_.url(uri)) != 0) return -2;
        fs::remove(dir_.path() / "logs/brimlock.log");
        return verifyPackage(settings_, server_.url(uri), md5Hex(package));
    }

    bool packageFileExists() const { return fs::exists(dir_.path() / "installer.exe"); }

    static std::unique_ptr<Signatures> s_;
    LoopbackServer server_;
    std::string query_;
};

std::unique_ptr<Signatures> SignatureTest::s_;

// The signature text with its trusted comment line replaced.
std::string withTrustedComment(const std::string& signature, const std::string& comment) {
    const size_t start = signature.find("trusted comment: ", signature.find('\n'));
    const size_t end = signature.find('\n', start);
    return signature.substr(0, start) + "trusted comment: " + comment + signature.substr(end);
}

}  // namespace

TEST(PackageKeysTest, SettingIsSplitAtCommasAndEachItemMustBeAKey) {
    // A key whose bytes after "RW" say "Ed", the id 01..08 and 32 bytes of 0xAA.
    const std::string key = "RWQBAgMEBQYHCKqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
    PackageKey parsed;
    ASSERT_TRUE(parsePackageKey(key, parsed));
    EXPECT_EQ(keyIdText(parsed.id), "807060504030201");
    EXPECT_EQ(parsed.publicKey[31], 0xAA);

    using Fault = PackageKeysFault;
    const struct {
        std::string setting;
        bool cut;  // as the settings reader says
        size_t keys;
        std::vector<std::string> invalid;
        Fault fault;
        bool required, usable;
    } cases[] = {
        {"", false, 0, {}, Fault::None, false, false},
        // Not empty, yet no key: signatures stay required, and nothing can pass.
        {" , ,", false, 0, {}, Fault::NoKey, true, false},
        {" ", false, 0, {}, Fault::NoKey, true, false},
        {key, false, 1, {}, Fault::None, true, true},
        {" " + key + "\t,\t" + key + " ,", false, 2, {}, Fault::None, true, true},
        // A cut list spoils the setting even where the cut fell between two keys.
        {key + "," + key, true, 2, {}, Fault::Cut, true, false},
        // One item that is not a key spoils the setting.
        {key + ",RWQ" + key.substr(3, 20), false, 1, {"RWQ" + key.substr(3, 20)}, Fault::None, true, false},
        {key + "=", false, 0, {key + "="}, Fault::None, true, false},  // a byte too many
        {key.substr(0, 55), false, 0, {key.substr(0, 55)}, Fault::None, true, false},
        {"RWX" + key.substr(3), false, 0, {"RWX" + key.substr(3)}, Fault::None, true, false},  // not "Ed"
        {"not a key", false, 0, {"not a key"}, Fault::None, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const PackageKeys keys = parsePackageKeys(c.setting, c.cut);
        EXPECT_EQ(keys.keys.size(), c.keys);
        EXPECT_EQ(keys.invalid, c.invalid);
        EXPECT_EQ(keys.fault, c.fault);
        EXPECT_EQ(keys.required(), c.required);
        EXPECT_EQ(keys.usable(), c.usable);
    }
    EXPECT_EQ(describePackageKeys(parsePackageKeys(key + ",bad")), "807060504030201,invalid");
}

TEST_F(SignatureTest, EachSignatureIsAcceptedOrRefusedWithItsOwnReason) {
    const Signatures& s = *s_;
    std::string changed = s.package;
    changed[70000] = static_cast<char>(changed[70000] ^ 1);
    const std::string good = "signature check succ, key id: ";
    const std::string comment = ", trusted comment: \"timestamp:1 file:package\"";
    const struct {
        const char* label;
        std::string package;
        std::optional<std::string> signature;
        std::string uri;
        std::string text;  // the INFO line after the MD5's, or the refusal
        LoopbackServer::Handler handler = {};
        // Its initializer lets the table's rows leave it out without -Wmissing-field-initializers.
        std::string query = "";  // NOLINT(readability-redundant-string-init)
    } cases[] = {
        {"first key", s.package, s.byA, "/pkg", good + s.a.id + comment},
        {"second key", s.package, s.byB, "/pkg", good + s.b.id + comment},
        {"empty package", "", s.emptyByA, "/pkg", good + s.a.id + comment},
        // The signer's words reach the log escaped as a server's do.
        {"controls in the trusted comment", s.package, s.controlsByA, "/pkg",
         good + s.a.id + ", trusted comment: \"release \\u009B31mRED\\u202E v1\""},
        {"query and fragment",
         s.package,
         s.byA,
         "/pkg?v=2&x=.minisig#top",
         good + s.a.id + comment,
         {},
         "v=2;x=.minisig;"},
        {"carriage returns", s.package, std::regex_replace(s.byA, std::regex("\n"), "\r\n"), "/pkg",
         good + s.a.id + comment},
        {"4096 bytes", s.package, s.byA + std::string(4096 - s.byA.size(), '\n'), "/pkg", good + s.a.id + comment},
        {"unknown key", s.package, s.byC, "/pkg", "signature check error: unknown key id " + s.c.id + "."},
        {"missing", s.package, std::nullopt, "/pkg", "signature check error: no signature, http code: 404."},
        {"missing, a long error page", s.package, std::nullopt, "/pkg",
         "signature check error: no signature, http code: 404.",
         [](const httplib::Request&, httplib::Response& response) {
             response.status = 404;
             response.set_content(std::string(5000, 'x'), "text/html");
         }},
        {"one byte changed", changed, s.byA, "/pkg", "signature check error: signature does not match."},
        {"trusted comment edited", s.package, withTrustedComment(s.byA, "timestamp:1 file:other"), "/pkg",
         "signature check error: trusted comment does not match."},
        {"legacy", s.package, s.legacyByA, "/pkg",
         "signature check error: legacy signature, only prehashed signatures are accepted."},
        {"4097 bytes", s.package, s.byA + std::string(4097 - s.byA.size(), '\n'), "/pkg",
         "signature check error: signature larger than 4096 bytes."},
        {"4097 bytes without a length", s.package, std::nullopt, "/pkg",
         "signature check error: signature larger than 4096 bytes.",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                 const std::string piece(1000, '\n');
                 if (offset < 5000) return sink.write(piece.data(), piece.size());
                 sink.done();
                 return true;
             });
         }},
        {"cut short", s.package, std::nullopt, "/pkg",
         std::string("signature check error: no signature, ") + curl_easy_strerror(CURLE_PARTIAL_FILE) + ".",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_content_provider(400, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                 sink.write("untrusted comment: ", 19);
                 return false;
             });
         }},
        {"garbage", s.package, randomBytes(300, 3), "/pkg", "signature check error: not a minisign signature."},
        {"empty", s.package, std::string(), "/pkg", "signature check error: not a minisign signature."},
        {"three lines", s.package, s.byA.substr(0, s.byA.rfind('\n', s.byA.size() - 2) + 1), "/pkg",
         "signature check error: not a minisign signature."},
        {"signature of a public key", s.package, readFile(s.dir.path() / "a.pub") + readFile(s.dir.path() / "a.pub"),
         "/pkg", "signature check error: not a minisign signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server_.clearRequests();
        const bool accepted = c.text.rfind(good, 0) == 0;
        query_.clear();
        EXPECT_EQ(check(c.package, c.signature, c.uri, c.handler), accepted ? 0 : -1);
        EXPECT_EQ(query_, c.query);
        EXPECT_EQ(packageFileExists(), accepted);
        const std::string md5Line = "INFO md5 check succ, digest: " + md5Hex(c.package);
        if (accepted) {
            EXPECT_STREQ(statusMessage(), "before");
            EXPECT_THAT(logEntries(), ElementsAre(md5Line, "INFO " + c.text));
        } else {
            EXPECT_EQ(statusMessage(), c.text);
            EXPECT_THAT(logEntries(), ElementsAre(md5Line, "ERROR " + c.text));
        }
        const std::vector<RecordedRequest> requests = server_.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/pkg.minisig");
    }
}

TEST_F(SignatureTest, WithoutKeysNoSignatureIsAskedForAndWithABadKeyNothingPasses) {
    const Signatures& s = *s_;
    const std::string md5Line = "INFO md5 check succ, digest: " + md5Hex(s.package);
    settings_.packageKeys = {};
    EXPECT_EQ(check(s.package, std::string("garbage")), 0);
    EXPECT_THAT(logEntries(), ElementsAre(md5Line));
    EXPECT_EQ(server_.requests().size(), 1u);

    // A good key beside a bad one refuses even the good key's signature, before
    // the package is read.
    const std::string text = "signature check error: no valid key configured.";
    settings_.packageKeys = parsePackageKeys(s.a.publicKey + "," + s.b.publicKey.substr(1));
    server_.clearRequests();
    EXPECT_EQ(check(s.package, s.byA), -1);
    EXPECT_EQ(statusMessage(), text);
    EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
    EXPECT_FALSE(packageFileExists());
    EXPECT_EQ(server_.requests().size(), 1u);
}
