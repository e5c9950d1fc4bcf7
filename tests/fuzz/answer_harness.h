#pragma once
// What the answer harnesses share: one input fed as a collected answer body through
// handleAnswer, with the checks every exchange owes its caller.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "client/exchange.h"
#include "fuzz_check.h"

namespace fuzz {

// The password of the harnesses' envelopes: it must never reach a reported text.
inline constexpr const char* kPassword = "fuzz-secret";

enum class Outcome { none, initFailure, transferFailure, noAnswer, refusal, exception, success };

// Counts the outcomes it is given and passes each on to the exchange's own reporter,
// when there is one, so that its texts are formatted as in production.
class CountingReporter : public ExchangeReporter {
public:
    explicit CountingReporter(ExchangeReporter* inner) : inner_(inner) {}

    void initFailure() override {
        record(Outcome::initFailure);
        if (inner_ != nullptr) inner_->initFailure();
    }
    void transferFailure(const std::string& loggedBody, const char* error) override {
        record(Outcome::transferFailure);
        if (inner_ != nullptr) inner_->transferFailure(loggedBody, error);
    }
    void noAnswer() override {
        record(Outcome::noAnswer);
        if (inner_ != nullptr) inner_->noAnswer();
    }
    void refusal(int returnCode, const std::string& returnMsg) override {
        record(Outcome::refusal);
        check(returnCode != 0, "a refusal carries a nonzero returnCode");
        if (inner_ != nullptr) inner_->refusal(returnCode, returnMsg);
    }
    void exception(const std::string& body, const char* what) override {
        record(Outcome::exception);
        exceptionBody = body;
        check(what != nullptr, "an exception outcome has a description");
        if (inner_ != nullptr) inner_->exception(body, what);
    }
    void success(const std::string& loggedBody) override {
        record(Outcome::success);
        check(loggedBody.find(kPassword) == std::string::npos, "the logged body carries no password");
        if (inner_ != nullptr) inner_->success(loggedBody);
    }

    Outcome outcome = Outcome::none;
    int count = 0;
    std::string exceptionBody;

private:
    void record(Outcome o) {
        outcome = o;
        ++count;
    }
    ExchangeReporter* inner_;
};

// Runs handleAnswer on the input as the body a transfer collected (no body for an
// empty input) and checks: exactly one outcome, never one of the transfer's own,
// 0 exactly for success, and an exception outcome quoting the body up to its first
// NUL. exchange.reporter is replaced by a CountingReporter around inner.
inline Outcome feedAnswer(const uint8_t* data, size_t size, const Json::Value& envelope, ExchangeSpec exchange,
                          ExchangeReporter* inner) {
    // std::string keeps a NUL after its bytes, so c_str() is the collected block.
    const std::string collected(reinterpret_cast<const char*>(data), size);
    const char* body = size == 0 ? nullptr : collected.c_str();

    CountingReporter reporter(inner);
    exchange.reporter = &reporter;
    int result = handleAnswer(body, envelope, exchange);

    check(reporter.count == 1, "exactly one outcome is reported");
    check(reporter.outcome != Outcome::initFailure && reporter.outcome != Outcome::transferFailure,
          "the answer half reports no transfer outcome");
    check((result == 0) == (reporter.outcome == Outcome::success), "the result is 0 exactly for success");
    check(result == 0 || result == -1, "the result is 0 or -1");
    if (size == 0) check(reporter.outcome == Outcome::noAnswer, "no body is no answer");
    if (reporter.outcome == Outcome::exception) {
        check(reporter.exceptionBody == std::string(collected.c_str()),
              "the exception outcome quotes the body up to its first NUL");
    }
    return reporter.outcome;
}

}  // namespace fuzz
