// Runs the real brimlock-devserver binary on a free loopback port and talks to it
// with httplib's client: metadata, CheckModules from a state file, the record of a
// SendLogs, a refused password, fault switching, TLS and plain HTTP on one port.

#include "support/client_certificates.h"
#include "support/json_document.h"
#include "support/loopback_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kPassword = "S3cretPassw";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string envelope(const std::string& interfaceName, const Json::Value& para, const std::string& password) {
    Json::Value document;
    document["callee"] = "brimlock_server";
    document["caller"] = "win_brimlock_agent";
    document["interface"]["interfaceName"] = interfaceName;
    document["interface"]["para"] = para;
    document["password"] = password;
    document["version"] = "v1.0.1";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, document) + "\n";
}

// One run of the server binary in a temporary folder, stopped with SIGTERM.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("packages/hello.bin", "hello\n");
        dir_.write("packages/baked.sh", "path=@BRIMLOCK_INSTALL_PATH@\n");
        writeState(R"({"modules":[
            {"status":1,"moduleId":101,"fileId":7,"name":"hello","installPath":"/tmp/m/h","package":"hello.bin"},
            {"status":1,"moduleId":102,"fileId":8,"name":"baked","installPath":"/tmp/m/x","package":"baked.sh"},
            {"status":-1,"moduleId":103,"name":"gone","installPath":"/tmp/m/g"}]})");
    }

    void TearDown() override {
        if (!runner_.joinable()) return;
        const std::string pid = readFile(dir_.path() / "pid");
        std::system(("kill -TERM " + pid).c_str());
        for (int i = 0; i < 200 && readFile(dir_.path() / "status").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (readFile(dir_.path() / "status").empty()) std::system(("kill -KILL " + pid).c_str());
        runner_.join();
        EXPECT_EQ("0\n", readFile(dir_.path() / "status")) << "the server did not stop cleanly on SIGTERM\n"
                                                           << readFile(dir_.path() / "err");
    }

    void writeState(const std::string& text) { dir_.write("state.json", text); }

    // Starts the server and waits (at most 10 s) for its port file.
    void start(const std::vector<std::string>& extra = {}) {
        std::string command = shellQuote(BRIMLOCK_DEVSERVER_PATH) + " --port 0 --state " +
                              shellQuote((dir_.path() / "state.json").string()) + " --packages " +
                              shellQuote((dir_.path() / "packages").string()) + " --port-file " +
                              shellQuote((dir_.path() / "port").string()) + " --record " +
                              shellQuote((dir_.path() / "record.jsonl").string()) + " --password " + kPassword +
                              " --uuid test-uuid-1 --uuid-newline";
        for (const std::string& argument : extra) command += " " + shellQuote(argument);
        const std::string d = dir_.str() + "/";
        std::string shell = command + " >" + shellQuote(d + "out") + " 2>" + shellQuote(d + "err") + " & echo $! >" +
                            shellQuote(d + "pid") + "; wait $!; echo $? >" + shellQuote(d + "status");
        runner_ = std::thread([shell] { std::system(shell.c_str()); });
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string text = readFile(dir_.path() / "port");
            if (!text.empty()) port_ = std::atoi(text.c_str());
        }
        ASSERT_GT(port_, 0) << "no port file; stderr: " << readFile(dir_.path() / "err");
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        return c;
    }

    Json::Value post(const std::string& interfaceName, const Json::Value& para,
                     const std::string& password = kPassword) {
        auto result = client().Post("/", envelope(interfaceName, para, password), "application/json");
        return result ? parseJsonDocument(result->body) : Json::Value();
    }

    bool control(const std::string& body) {
        auto result = client().Post("/_control", body, "application/json");
        return result && result->status == 200;
    }

    std::string output() const { return readFile(dir_.path() / "out"); }
    std::vector<Json::Value> records() const {
        std::vector<Json::Value> out;
        for (const std::string& line : lines(readFile(dir_.path() / "record.jsonl")))
            out.push_back(parseJsonDocument(line));
        return out;
    }

    TempDir dir_;
    std::thread runner_;
    int port_ = 0;
};

TEST_F(DevServerTest, ServesTheUuidAndAnswersCheckModulesFromTheStateFile) {
    start();
    EXPECT_EQ("listening on 127.0.0.1:" + std::to_string(port_), lines(output()).at(0));

    auto uuid = client().Get("/latest/meta-data/uuid");
    ASSERT_TRUE(uuid);
    EXPECT_EQ("test-uuid-1\n", uuid->body);

    Json::Value para;
    para["installed"].append(101);
    Json::Value answer = post("CheckModules", para);
    ASSERT_EQ(0, answer["returnCode"].asInt()) << answer;
    const Json::Value& data = answer["returnData"];
    ASSERT_EQ(3u, data.size());
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ("b1946ac92492d2347c6235b4d2611184", data[0]["md5"].asString());
    EXPECT_EQ(base + "/packages/hello.bin", data[0]["uri"].asString());
    EXPECT_FALSE(data[0].isMember("package"));
    EXPECT_EQ("/tmp/m/h", data[0]["installPath"].asString());
    EXPECT_EQ(7, data[0]["fileId"].asInt());

    // The install path is baked into the package, and the digest is of what is served.
    EXPECT_EQ("f121aae5e34c56a3e04301004f7deb72", data[1]["md5"].asString());
    auto baked = client().Get(data[1]["uri"].asString().substr(base.size()));
    ASSERT_TRUE(baked);
    EXPECT_EQ(200, baked->status);
    EXPECT_EQ("path=/tmp/m/x\n", baked->body);

    EXPECT_FALSE(data[2].isMember("uri"));
    EXPECT_EQ(-1, data[2]["status"].asInt());

    // The state file is read again for every request.
    writeState(R"({"modules":[{"status":0,"moduleId":101,"name":"hello","package":"hello.bin","md5":"0"}]})");
    answer = post("CheckModules", Json::Value(Json::objectValue));
    ASSERT_EQ(1u, answer["returnData"].size());
    EXPECT_EQ("0", answer["returnData"][0]["md5"].asString());
    EXPECT_NE(std::string::npos, output().find("CheckModules installed=[101] uninstalled=[]"));
}

TEST_F(DevServerTest, RecordsSendLogsWithoutThePasswordAndRefusesAWrongOne) {
    start();
    Json::Value para;
    para["moduleId"] = 6;
    para["fileId"] = 12;
    para["status"] = 0;
    para["msg"] = "blagent starting.";
    EXPECT_EQ(0, post("SendLogs", para)["returnCode"].asInt());

    Json::Value refused = post("SendLogs", para, "wrong-password");
    EXPECT_EQ(1, refused["returnCode"].asInt());
    EXPECT_FALSE(refused["returnMsg"].asString().empty());

    EXPECT_NE(std::string::npos,
              output().find("SendLogs module=6 file=12 status=0 msg=\"blagent starting.\" -> returnCode 0"));
    std::vector<Json::Value> record = records();
    ASSERT_EQ(2u, record.size());
    EXPECT_EQ("SendLogs", record[0]["interface"].asString());
    EXPECT_EQ("/", record[0]["path"].asString());
    EXPECT_FALSE(record[0]["time"].asString().empty());
    EXPECT_EQ("", record[0]["envelope"]["password"].asString());
    EXPECT_EQ(para, record[0]["envelope"]["interface"]["para"]);
    EXPECT_EQ(1, record[1]["answer"]["returnCode"].asInt());

    const std::string everything = output() + readFile(dir_.path() / "record.jsonl");
    EXPECT_EQ(std::string::npos, everything.find(kPassword));
    EXPECT_EQ(std::string::npos, everything.find("wrong-password"));
}

TEST_F(DevServerTest, FaultsSwitchOnAndOffWhileItRuns) {
    start({"--fault", "metadata=empty"});
    auto uuid = client().Get("/latest/meta-data/uuid");
    ASSERT_TRUE(uuid);
    EXPECT_EQ("", uuid->body);

    struct Case {
        const char* fault;
        bool answered;
        int status;
        const char* bodyStart;
    };
    const Case cases[] = {
        {"close", false, 0, ""},
        {"garbage", true, 200, "<html>"},
        {"error500", true, 500, "{\"returnCode\":0"},
        {"refuse:go away", true, 200, "{\"returnCode\":1,\"returnMsg\":\"go away\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(control(std::string(R"({"faults":{"CheckModules":")") + c.fault + "\"}}"));
        auto result =
            client().Post("/", envelope("CheckModules", Json::Value(Json::objectValue), kPassword), "application/json");
        ASSERT_EQ(c.answered, static_cast<bool>(result));
        if (!c.answered) continue;
        EXPECT_EQ(c.status, result->status);
        EXPECT_EQ(0u, result->body.rfind(c.bodyStart, 0)) << result->body;
    }

    // A package cut short: a Content-Length larger than what arrives.
    ASSERT_TRUE(control(R"({"faults":{"package":"truncated"}})"));
    EXPECT_FALSE(client().Get("/packages/hello.bin"));

    EXPECT_FALSE(control(R"({"faults":{"package":"refuse"}})"));
    ASSERT_TRUE(control(R"({"clear":true})"));
    EXPECT_EQ(0, post("CheckModules", Json::Value(Json::objectValue))["returnCode"].asInt());
    auto package = client().Get("/packages/hello.bin");
    ASSERT_TRUE(package);
    EXPECT_EQ("hello\n", package->body);
}

TEST_F(DevServerTest, ServesTlsAndPlainHttpOnOnePort) {
    // The self-signed certificate for 127.0.0.1 is its own trust anchor.
    const TestCertificates& certificates = testCertificates();
    start({"--tls-cert", certificates.selfSignedCertFile, "--tls-key", certificates.selfSignedKeyFile});

    httplib::SSLClient tls("127.0.0.1", port_);
    tls.set_ca_cert_path(certificates.selfSignedCertFile);
    tls.enable_server_certificate_verification(true);
    tls.set_connection_timeout(2);
    tls.set_read_timeout(5);
    auto answer =
        tls.Post("/", envelope("CheckModules", Json::Value(Json::objectValue), kPassword), "application/json");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(port_) + "/packages/hello.bin",
              parseJsonDocument(answer->body)["returnData"][0]["uri"].asString());

    // The agent sends its reports in plain HTTP to the same host and port.
    EXPECT_EQ(0, post("SendLogs", Json::Value(Json::objectValue))["returnCode"].asInt());
}

// --client-ca: a client without a certificate of that CA fails its handshake and is
// recorded so; one with it is served and its subject recorded, also when it resumes
// its TLS session for the next request (curl given the address twice).
TEST_F(DevServerTest, RequiresAClientCertificateOfTheClientCaAndRecordsItsSubject) {
    const CertificateAuthority ca = makeAuthority(dir_.path() / "certs", "fleet-ca");
    const CertificatePair server = makeServerPair(dir_.path() / "certs", ca);
    const CertificatePair host = makeClientPair(dir_.path() / "certs", "host", "/O=Fleet/CN=host-1", ca);
    start({"--tls-cert", server.certificateFile, "--tls-key", server.keyFile, "--client-ca", ca.certificateFile});
    const std::string url = shellQuote("https://127.0.0.1:" + std::to_string(port_) + "/");
    const std::string body = shellQuote(envelope("SendLogs", Json::Value(Json::objectValue), kPassword));
    const std::string curl = "curl -s --max-time 5 --cacert " + shellQuote(ca.certificateFile) + " ";

    EXPECT_NE(0, runCommand(curl + "-d " + body + " " + url).status);
    const CommandRun withPair = runCommand(curl + "--cert " + shellQuote(host.certificateFile) + " --key " +
                                           shellQuote(host.keyFile) + " -d " + body + " " + url + " " + url);
    EXPECT_EQ(0, withPair.status) << output();

    const std::vector<Json::Value> recorded = records();
    ASSERT_EQ(3u, recorded.size()) << output();
    EXPECT_EQ("tls", recorded[0]["interface"].asString());
    EXPECT_EQ("no client certificate", recorded[0]["refusal"].asString());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ("SendLogs", recorded[i]["interface"].asString());
        EXPECT_EQ("CN=host-1,O=Fleet", recorded[i]["clientSubject"].asString());
    }
    EXPECT_NE(std::string::npos, output().find("[client CN=host-1,O=Fleet]"));
}

TEST(DevServerCommandLine, RefusesToListenBeyondLoopback) {
    TempDir dir;
    std::string status = (dir.path() / "status").string();
    std::system((shellQuote(BRIMLOCK_DEVSERVER_PATH) + " --host 0.0.0.0 --port 0 >/dev/null 2>&1; echo $? >" +
                 shellQuote(status))
                    .c_str());
    EXPECT_EQ("2\n", readFile(status));
}

}  // namespace

TEST_F(DevServerTest, ServesASignatureBesideItsPackageAsItStandsAndUnfaulted) {
    const std::string signature = "untrusted comment: x\n@BRIMLOCK_INSTALL_PATH@\n";
    dir_.write("packages/baked.sh.minisig", signature);
    start();
    ASSERT_TRUE(control(R"({"faults":{"package":"error500"}})"));
    auto served = client().Get("/packages/baked.sh.minisig?installPath=%2Ftmp%2Fm%2Fx");
    ASSERT_TRUE(served);
    EXPECT_EQ(200, served->status);
    EXPECT_EQ(signature, served->body);
    auto missing = client().Get("/packages/hello.bin.minisig");
    ASSERT_TRUE(missing);
    EXPECT_EQ(404, missing->status);
    std::vector<Json::Value> recorded;
    for (const Json::Value& record : records()) {
        if (record["interface"].asString() != "control") recorded.push_back(record);
    }
    ASSERT_EQ(2u, recorded.size());
    EXPECT_EQ("signature", recorded[0]["interface"].asString());
    EXPECT_EQ(404, recorded[1]["status"].asInt());
    EXPECT_NE(std::string::npos,
              output().find("signature baked.sh.minisig -> " + std::to_string(signature.size()) + " bytes"));
}
