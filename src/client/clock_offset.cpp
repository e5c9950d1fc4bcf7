#include "client/clock_offset.h"

#include <curl/curl.h>

std::optional<int64_t> clockOffsetFrom(const char* date, int64_t sentAt, int64_t answeredAt) {
    if (date == nullptr || *date == '\0') return std::nullopt;
    const time_t server = curl_getdate(date, nullptr);
    if (server == -1) return std::nullopt;
    // The server wrote its date somewhere between the two; the midpoint is the
    // best guess, and in whole seconds its error is at most half the exchange.
    const int64_t midpoint = sentAt + (answeredAt - sentAt) / 2;
    return static_cast<int64_t>(server) - midpoint;
}
