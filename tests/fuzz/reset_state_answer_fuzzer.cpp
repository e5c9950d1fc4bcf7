// The ResetState answer, from the body text to the outcome, printed with the real
// ResetState texts on standard output.

#include <cstddef>
#include <cstdint>

#include "answer_harness.h"
#include "client/envelope.h"
#include "client/reset_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Json::Value envelope = makeEnvelope("ResetState", Json::Value(Json::objectValue), fuzz::kPassword);
    ResetStateReporter texts;
    ExchangeSpec exchange;
    exchange.interfaceName = "ResetState";
    fuzz::feedAnswer(data, size, envelope, exchange, &texts);
    return 0;
}
