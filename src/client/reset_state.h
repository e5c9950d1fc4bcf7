#pragma once
// ResetState: the exchange behind the reset command. It sends only the host identity
// and a timestamp, and writes its outcome to standard output.

#include <string>

#include "client/client_settings.h"
#include "client/exchange.h"

// Posts uuid, mac and timestamp to reportUrl and prints one outcome line. Returns
// whatever the outcome; ends the process (status 1) when the instance uuid cannot
// be had.
void resetState(const ClientSettings& settings);

// The ResetState texts, one line on standard output per outcome, flushed at once.
class ResetStateReporter : public ExchangeReporter {
public:
    void initFailure() override;
    void transferFailure(const std::string& loggedBody, const char* error) override;
    void noAnswer() override;
    void refusal(int returnCode, const std::string& returnMsg) override;
    void exception(const std::string& body, const char* what) override;
    void success(const std::string& loggedBody) override;
};
