#pragma once
// SendLogs: reports one module's status and the current StatusMessage text to the
// control server. Its outcomes go to the log.

#include <cstdint>
#include <string>

#include "client/client_settings.h"
#include "client/exchange.h"
#include "model/module_info.h"

// Posts moduleId, fileId, status and the StatusMessage text with the host identity
// to reportUrl. Nothing is returned or retried: a failed report is logged and lost.
// Ends the process (status 1) when the instance uuid cannot be had.
// The outcome, when asked for, is also stored in *outcome.
void sendLogs(const ClientSettings& settings, const ModuleInfo& module, int32_t status,
              ExchangeOutcome* outcome = nullptr);

// The SendLogs texts, one log entry per outcome.
class SendLogsReporter : public ExchangeReporter {
public:
    void initFailure() override;
    void transferFailure(const std::string& loggedBody, const char* error) override;
    void noAnswer() override;
    void refusal(int returnCode, const std::string& returnMsg) override;
    void exception(const std::string& body, const char* what) override;
    void success(const std::string& loggedBody) override;
};
