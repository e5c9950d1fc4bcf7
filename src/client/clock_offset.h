#pragma once
// The host's clock against the control server's, from the Date header of an
// accepted answer: the server's time minus the host's at the exchange's midpoint.

#include <cstdint>
#include <optional>

// Seconds the server's clock is ahead of the host's (negative: behind), from an
// HTTP date (RFC 7231, or the older forms libcurl reads) and the host's clock when
// the request was sent and when the answer arrived. Nothing when there is no date
// or it does not read as one.
std::optional<int64_t> clockOffsetFrom(const char* date, int64_t sentAt, int64_t answeredAt);
