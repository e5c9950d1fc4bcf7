#pragma once
// postEnvelope: the one procedure behind every exchange with the control server.
// An exchange supplies its name, payload, address, success step and the texts of
// its six outcomes; the procedure posts the envelope and classifies the answer.

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/client_settings.h"
#include "client/response_buffer.h"

// The largest SendLogs or ResetState answer taken: those answers carry no more
// than returnCode and returnMsg.
inline constexpr uint32_t kMaxReportAnswerSize = 1024u * 1024u;

// Receives exactly one of the six outcomes of an exchange.
class ExchangeReporter {
public:
    virtual ~ExchangeReporter() = default;
    // curl_easy_init returned no handle; nothing was built or sent.
    virtual void initFailure() = 0;
    // curl_easy_perform failed; error is libcurl's text for the code. loggedBody is
    // the request body with the password member empty.
    virtual void transferFailure(const std::string& loggedBody, const char* error) = 0;
    // The body was empty, or the JSON reader did not accept it.
    virtual void noAnswer() = 0;
    // The answer's returnCode was not 0.
    virtual void refusal(int returnCode, const std::string& returnMsg) = 0;
    // A std::exception while reading the answer or in the success step; body is the
    // collected body text (up to its first NUL byte).
    virtual void exception(const std::string& body, const char* what) = 0;
    // returnCode was 0 and the success step finished.
    virtual void success(const std::string& loggedBody) = 0;
};

// The outcome of one exchange as the agent's status file shows it.
struct ExchangeOutcome {
    std::string result;  // "success", "init failure", "transfer failure", "no answer", "refusal", "exception"
    std::string text;    // libcurl's text, "retcode N, msg M", the exception's description; else empty
    // Of a success only: the seconds the server's clock is ahead of the host's, from
    // the answer's Date header at the exchange's midpoint; nothing without a Date.
    std::optional<int64_t> clockOffset;
};

// What one exchange brings to postEnvelope.
struct ExchangeSpec {
    std::string interfaceName;                  // "CheckModules", "SendLogs", "ResetState"
    std::function<Json::Value()> buildPayload;  // called once a handle exists
    std::string url;                            // used exactly as given
    bool applyTls = false;                      // set the TLS settings of the client settings
    // The largest answer body taken; a longer one fails the transfer (the write
    // callback refuses it) before it is held or parsed.
    uint32_t maxAnswerSize = kMaxResponseSize;
    // Run with the parsed answer when returnCode is 0; may be empty. A std::exception
    // it throws becomes the exception outcome.
    std::function<void(const Json::Value& answer)> onSuccess;
    ExchangeReporter* reporter = nullptr;  // required
    ExchangeOutcome* outcome = nullptr;    // optional: also receives the outcome
};

// Posts one envelope with the settings' password and timeout (the whole-transfer
// limit) and reports its outcome once to exchange.reporter. No redirect is followed
// and the HTTP status is not examined: only the body decides. Returns 0 on success, -1
// on every other outcome. The handle, header list and buffer are released on every
// path. Nothing escapes it: an exception while the request is built (the payload
// builder's, or memory exhaustion) is the exception outcome with an empty body.
int postEnvelope(const ClientSettings& settings, const ExchangeSpec& exchange);

// The answer half of postEnvelope, from the collected body to the reported outcome:
// no body (null) or a text the JSON reader refuses is no answer; a nonzero returnCode
// is a refusal with returnMsg; otherwise the success step runs and success is
// reported with envelope's loggable body. A body that would parse into more than
// kMaxAnswerValues values is not parsed: it is the exception outcome, as is any
// exception on the way. body is NUL-terminated and counts up to its first NUL.
// Reports once to exchange.reporter; returns 0 on success, -1 otherwise.
int handleAnswer(const char* body, const Json::Value& envelope, const ExchangeSpec& exchange);
