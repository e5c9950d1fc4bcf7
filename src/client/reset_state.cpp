#include "client/reset_state.h"

#include "client/envelope.h"
#include "client/host_identity.h"
#include "log/console_log.h"
#include "log/quoted_text.h"

namespace {

void printLine(const char* text) { printOutput("%s\n", text); }

}  // namespace

void resetState(const ClientSettings& settings) {
    ResetStateReporter reporter;
    ExchangeSpec exchange;
    exchange.interfaceName = "ResetState";
    exchange.url = settings.reportUrl;
    exchange.applyTls = settings.isHttps;
    exchange.reporter = &reporter;
    exchange.maxAnswerSize = kMaxReportAnswerSize;
    exchange.buildPayload = [&settings] {
        Json::Value payload(Json::nullValue);
        payload["uuid"] = getInstanceUuid(settings.metadataHost, settings.transfer);
        payload["mac"] = getMacAddress();
        payload["timestamp"] = currentTimeValue();
        return payload;
    };
    postEnvelope(settings, exchange);
}

void ResetStateReporter::initFailure() { printLine("reset state error: curl_easy_init() fail."); }

void ResetStateReporter::transferFailure(const std::string&, const char* error) {
    printOutput("reset state fail, error: %s.\n", error);
}

void ResetStateReporter::noAnswer() { printLine("reset state error: received from http fail."); }

void ResetStateReporter::refusal(int returnCode, const std::string& returnMsg) {
    printOutput("reset state error, retcode : %d, msg : %s.\n", returnCode, quotedText(returnMsg).c_str());
}

void ResetStateReporter::exception(const std::string& body, const char* what) {
    printOutput("reset state error, got a invalid response: %s, exception: %s.\n", quotedText(body).c_str(), what);
}

void ResetStateReporter::success(const std::string&) { printLine("reset state succ."); }
