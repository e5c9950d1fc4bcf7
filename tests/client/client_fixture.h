#pragma once
// A fixture for the client tests: a temporary working directory with logs/ so the
// log can be read back, the replaced clock and exit, a metadata server and a control
// server on loopback, and fresh host-identity caches.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/client_settings.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

inline constexpr const char* kTestPassword = "S3cr3t-Pw0d";
inline constexpr const char* kTestUuid = "i-0123456789abcdef\n";

// AddressSanitizer's realloc always copies, so collecting a body of 64 MiB in
// exactly growing blocks takes minutes there instead of a fraction of a second.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kReallocCopiesAlways = true;
#else
inline constexpr bool kReallocCopiesAlways = false;
#endif

// Streams a body of about 80 MiB in 1 MiB chunks, stopping early when the client
// stops reading.
void streamEndlessBody(httplib::Response& response, const std::shared_ptr<size_t>& sent);

// Fails the test when the text holds the password.
void expectNoPassword(const std::string& text, const std::string& where);

// The entries of a log text as (level, text after the header), in order.
std::vector<std::pair<std::string, std::string>> logEntries(const std::string& log);

class ClientTest : public ::testing::Test {
protected:
    ClientTest();
    ~ClientTest() override;

    // Settings that post to the control server over plain HTTP and ask the metadata
    // server for the uuid.
    ClientSettings httpSettings() const;
    // Settings for an https url served by tlsServer, trusting the test CA (useCA 1).
    ClientSettings httpsSettings(const LoopbackServer& tlsServer) const;

    std::string logText() const;
    // The bodies of the POST requests the control server received.
    std::vector<RecordedRequest> posts(const LoopbackServer& server) const;

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
    LoopbackServer metadata_;
    LoopbackServer control_;
};

// An answer of the control server and the outcome it makes of an exchange: one
// table for the exchanges in process and for the reset command of the real binary.
enum class Outcome { kSuccess, kNoAnswer, kRefusal, kException };

struct AnswerCase {
    const char* name;
    std::string body;
    int status;
    Outcome outcome;
};

extern const std::vector<AnswerCase> kAnswers;

// What the JSON library says when the answer cannot be read.
std::string readingError(const std::string& body);

// The line a ResetState exchange prints for the answer.
std::string resetStateOutput(const AnswerCase& answer);

// Starts an HTTPS server with the test certificate for 127.0.0.1.
std::unique_ptr<LoopbackServer> startTlsServer();
