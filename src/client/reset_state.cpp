#include "client/reset_state.h"

#include <cstdint>
#include <cstdio>

#include "client/host_identity.h"
#include "platform/clock.h"

namespace {

void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void resetState(const ClientSettings& settings) {
    ResetStateReporter reporter;
    ExchangeSpec exchange;
    exchange.interfaceName = "ResetState";
    exchange.url = settings.reportUrl;
    exchange.applyTls = settings.isHttps;
    exchange.reporter = &reporter;
    exchange.buildPayload = [&settings] {
        Json::Value payload(Json::nullValue);
        payload["uuid"] = getInstanceUuid(settings.metadataHost, settings.timeout);
        payload["mac"] = getMacAddress();
        payload["timestamp"] = static_cast<Json::Int>(static_cast<int32_t>(platform::currentTime()));
        return payload;
    };
    postEnvelope(settings, exchange);
}

void ResetStateReporter::initFailure() { printLine("reset state error: curl_easy_init() fail."); }

void ResetStateReporter::transferFailure(const std::string&, const char* error) {
    std::printf("reset state fail, error: %s.\n", error);
    std::fflush(stdout);
}

void ResetStateReporter::noAnswer() { printLine("reset state error: received from http fail."); }

void ResetStateReporter::refusal(int returnCode, const std::string& returnMsg) {
    std::printf("reset state error, retcode : %d, msg : %s.\n", returnCode, returnMsg.c_str());
    std::fflush(stdout);
}

void ResetStateReporter::exception(const std::string& body, const char* what) {
    std::printf("reset state error, got a invalid response: %s, exception: %s.\n", body.c_str(), what);
    std::fflush(stdout);
}

void ResetStateReporter::success(const std::string&) { printLine("reset state succ."); }
