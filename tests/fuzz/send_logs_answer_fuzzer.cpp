// The SendLogs answer, from the body text to the outcome, reported with the real
// SendLogs texts into the log.

#include <cstddef>
#include <cstdint>

#include "answer_harness.h"
#include "client/envelope.h"
#include "client/send_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Json::Value envelope = [] {
        Json::Value payload(Json::objectValue);
        payload["msg"] = "install succ.";
        return makeEnvelope("SendLogs", payload, fuzz::kPassword);
    }();
    SendLogsReporter texts;
    ExchangeSpec exchange;
    exchange.interfaceName = "SendLogs";
    fuzz::feedAnswer(data, size, envelope, exchange, &texts);
    return 0;
}
