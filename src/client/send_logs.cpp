#include "client/send_logs.h"

#include "client/envelope.h"
#include "client/host_identity.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"

void sendLogs(const ClientSettings& settings, const ModuleInfo& module, int32_t status, ExchangeOutcome* outcome) {
    SendLogsReporter reporter;
    ExchangeSpec exchange;
    exchange.interfaceName = "SendLogs";
    exchange.url = settings.reportUrl;
    exchange.applyTls = settings.isHttps;
    exchange.reporter = &reporter;
    exchange.outcome = outcome;
    exchange.maxAnswerSize = kMaxReportAnswerSize;
    exchange.buildPayload = [&settings, &module, status] {
        Json::Value payload(Json::nullValue);
        // The identity comes first, so StatusMessage is read after any text it may leave.
        payload["uuid"] = getInstanceUuid(settings.metadataHost, settings.transfer);
        payload["mac"] = getMacAddress();
        payload["moduleId"] = static_cast<Json::Int>(module.moduleId);
        payload["osType"] = static_cast<Json::Int>(settings.osType);
        payload["fileId"] = static_cast<Json::Int>(module.fileId);
        payload["status"] = static_cast<Json::Int>(status);
        payload["msg"] = statusMessage();
        payload["timestamp"] = currentTimeValue();
        return payload;
    };
    postEnvelope(settings, exchange);
}

void SendLogsReporter::initFailure() { getLogger().logLine(kError, "send logs error: curl_easy_init() fail.\n"); }

void SendLogsReporter::transferFailure(const std::string& loggedBody, const char* error) {
    getLogger().logLine(kError, "send logs fail, data: %s, error: %s.\n", loggedBody.c_str(), error);
}

void SendLogsReporter::noAnswer() { getLogger().logLine(kError, "send logs error: received from http fail.\n"); }

void SendLogsReporter::refusal(int returnCode, const std::string& returnMsg) {
    getLogger().logLine(kError, "send logs error, retcode : %d, msg : %s.\n", returnCode,
                        quotedText(returnMsg).c_str());
}

void SendLogsReporter::exception(const std::string& body, const char* what) {
    getLogger().logLine(kError, "send logs error, got a invalid response: %s, exception: %s.\n",
                        quotedText(body).c_str(), what);
}

void SendLogsReporter::success(const std::string& loggedBody) {
    getLogger().logLine(kInfo, "send logs succ, data: %s.\n", loggedBody.c_str());
}
