#include "client/exchange.h"

#include <curl/curl.h>

#include <cstring>
#include <exception>
#include <string>

#include "client/client_pair.h"
#include "client/clock_offset.h"
#include "client/envelope.h"
#include "client/json_bounds.h"
#include "client/json_text.h"
#include "client/response_buffer.h"
#include "platform/clock.h"
#include "transfer/transfer_options.h"

namespace {

// Everything one exchange obtains, released in the order buffer, handle, header
// list, whichever way the exchange ends.
struct ExchangeResources {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    ResponseBuffer buffer;
    std::optional<int64_t> clockOffset;  // from the answer's Date header

    ~ExchangeResources() {
        releaseResponse(buffer);
        if (handle != nullptr) curl_easy_cleanup(handle);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

// Passes each outcome on to the exchange's reporter and keeps it in an ExchangeOutcome.
class OutcomeRecorder : public ExchangeReporter {
public:
    OutcomeRecorder(ExchangeReporter& next, ExchangeOutcome& outcome) : next_(next), outcome_(outcome) {}
    void initFailure() override {
        keep("init failure", "");
        next_.initFailure();
    }
    void transferFailure(const std::string& loggedBody, const char* error) override {
        keep("transfer failure", error);
        next_.transferFailure(loggedBody, error);
    }
    void noAnswer() override {
        keep("no answer", "");
        next_.noAnswer();
    }
    void refusal(int returnCode, const std::string& returnMsg) override {
        keep("refusal", "retcode " + std::to_string(returnCode) + ", msg " + returnMsg);
        next_.refusal(returnCode, returnMsg);
    }
    void exception(const std::string& body, const char* what) override {
        keep("exception", what);
        next_.exception(body, what);
    }
    void success(const std::string& loggedBody) override {
        keep("success", "");
        next_.success(loggedBody);
    }

private:
    void keep(const char* result, const std::string& text) {
        outcome_.result = result;
        outcome_.text = text;
    }

    ExchangeReporter& next_;
    ExchangeOutcome& outcome_;
};

// The exception outcome, which must not throw in turn: memory may be exhausted.
void reportException(ExchangeReporter& reporter, const char* body, const char* what) {
    try {
        reporter.exception(body != nullptr ? std::string(body) : std::string(), what);
    } catch (const std::exception&) {
    }
}

int runExchange(const ClientSettings& settings, const ExchangeSpec& exchange, ExchangeResources& resources) {
    ExchangeReporter& reporter = *exchange.reporter;

    resources.handle = curl_easy_init();
    if (resources.handle == nullptr) {
        reporter.initFailure();
        return -1;
    }
    CURL* handle = resources.handle;

    const Json::Value payload = exchange.buildPayload ? exchange.buildPayload() : Json::Value(Json::objectValue);
    const Json::Value envelope = makeEnvelope(exchange.interfaceName, payload, settings.password);
    // libcurl reads the body in place during the transfer.
    const std::string body = toCompactJson(envelope);

    resources.headers = curl_slist_append(nullptr, "Content-Type:application/json");

    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    setTransferOptions(handle, settings.transfer, TransferRoute::Proxied, exchange.applyTls);
    if (exchange.applyTls && settings.clientPair != nullptr) settings.clientPair->presentTo(handle);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, resources.headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectResponse);
    resources.buffer.limit = exchange.maxAnswerSize;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &resources.buffer);

    const int64_t sentAt = platform::currentTime();
    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        reporter.transferFailure(loggableBody(envelope), curl_easy_strerror(code));
        return -1;
    }
    const int64_t answeredAt = platform::currentTime();
    // The last response's Date (not that of an interim 100 Continue).
    curl_header* date = nullptr;
    if (curl_easy_header(handle, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date != nullptr) {
        resources.clockOffset = clockOffsetFrom(date->value, sentAt, answeredAt);
    }

    return handleAnswer(resources.buffer.data, envelope, exchange);
}

}  // namespace

int postEnvelope(const ClientSettings& settings, const ExchangeSpec& exchange) {
    // Building the payload and the envelope allocates as well; no error of the
    // exchange, memory exhaustion included, may end the agent. (Every error the
    // agent and its libraries raise is a std::exception.)
    try {
        ExchangeResources resources;
        if (exchange.outcome == nullptr) return runExchange(settings, exchange, resources);
        ExchangeOutcome& outcome = *exchange.outcome;
        outcome.clockOffset.reset();
        OutcomeRecorder recorder(*exchange.reporter, outcome);
        ExchangeSpec recorded = exchange;
        recorded.reporter = &recorder;
        recorded.outcome = nullptr;
        const int result = runExchange(settings, recorded, resources);
        // Only an accepted answer tells the server's time: a refusal may come from
        // something between the two.
        if (result == 0) outcome.clockOffset = resources.clockOffset;
        return result;
    } catch (const std::exception& error) {
        reportException(*exchange.reporter, nullptr, error.what());
    }
    return -1;
}

int handleAnswer(const char* body, const Json::Value& envelope, const ExchangeSpec& exchange) {
    ExchangeReporter& reporter = *exchange.reporter;
    try {
        if (body == nullptr) {
            reporter.noAnswer();
            return -1;
        }
        // The body counts only up to its first NUL byte. It is parsed in place, and
        // only once its values are known to stay within the bound.
        const size_t length = std::strlen(body);
        if (countJsonValues(body, length, kMaxAnswerValues) > kMaxAnswerValues) {
            const std::string what = "answer holds more than " + std::to_string(kMaxAnswerValues) + " JSON values";
            reportException(reporter, body, what.c_str());
            return -1;
        }
        Json::Value answer;
        if (parseJson(body, body + length, answer) != 0) {
            reporter.noAnswer();
            return -1;
        }
        int returnCode = answer["returnCode"].asInt();
        if (returnCode != 0) {
            std::string returnMsg = answer["returnMsg"].asString();
            reporter.refusal(returnCode, returnMsg);
            return -1;
        }
        if (exchange.onSuccess) exchange.onSuccess(answer);
        reporter.success(loggableBody(envelope));
        return 0;
    } catch (const std::exception& error) {
        reportException(reporter, body, error.what());
    }
    return -1;
}
