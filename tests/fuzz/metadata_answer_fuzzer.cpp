// The instance-metadata answer: the body collected by collectResponse in chunks of
// any split, with calls that must be refused mixed in, then cut at its first NUL into
// the uuid, which every payload carries to the control server.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "client/envelope.h"
#include "client/json_text.h"
#include "client/response_buffer.h"
#include "fuzz_check.h"

namespace {

// A small generator, so that the first byte of an input picks the chunking and the
// rest of the input is the body as it is on the wire.
class Splitter {
public:
    explicit Splitter(uint8_t seed) : state_(0x9E3779B9u ^ (seed * 0x01000193u)) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

void checkBuffer(const ResponseBuffer& buffer, const std::string& accepted) {
    fuzz::check(buffer.size == accepted.size(), "size counts every accepted byte");
    fuzz::check(buffer.size <= kMaxResponseSize, "the body stays within the bound");
    if (buffer.size > 0) fuzz::check(buffer.data != nullptr, "a received byte is held in a block");
    if (buffer.data != nullptr) {
        fuzz::check(buffer.data[buffer.size] == '\0', "the block ends in a NUL");
        fuzz::check(std::memcmp(buffer.data, accepted.data(), accepted.size()) == 0,
                    "the block holds the bytes in arrival order");
    }
}

// Deliveries no transfer may grow the buffer with: each must be refused, and the
// buffer left as it was. The products wrap around or pass the 64 MiB bound; the
// bytes behind the pointer are never that many, so a wrong acceptance reads past them.
void offerTooMuch(ResponseBuffer& buffer, char* bytes, uint32_t pick) {
    constexpr size_t kHalf = std::numeric_limits<size_t>::max() / 2 + 1;
    const size_t room = kMaxResponseSize - buffer.size;
    const size_t sizes[][2] = {
        {kHalf, 2},  // the product wraps to 0
        {2, kHalf},
        {kMaxResponseSize + 1u, 1},
        {1, room + 1},  // one byte more than the bound allows
        {kMaxResponseSize / 2 + 1, 2},
    };
    const auto& s = sizes[pick % (sizeof sizes / sizeof sizes[0])];
    const ResponseBuffer before = buffer;
    fuzz::check(collectResponse(bytes, s[0], s[1], &buffer) == 0, "an oversized delivery is refused");
    fuzz::check(buffer.data == before.data && buffer.size == before.size,
                "a refused delivery leaves the buffer as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Splitter split(data[0]);
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    ResponseBuffer buffer;
    std::string accepted;
    size_t pos = 0;
    bool refusedOnce = false;
    while (pos < body.size()) {
        uint32_t r = split.next();
        size_t n = std::min<size_t>(body.size() - pos, r % 97);
        // libcurl delivers element size 1; any other factoring of n means the same.
        size_t elementSize = 1;
        size_t elementCount = n;
        if ((r >> 8) % 3 == 1) std::swap(elementSize, elementCount);
        if ((r >> 8) % 3 == 2 && n % 2 == 0 && n > 0) {
            elementSize = 2;
            elementCount = n / 2;
        }
        if (n == 0) {
            // An empty delivery, of any element size.
            elementSize = (r >> 12) % 5;
            elementCount = 0;
        }
        size_t taken = collectResponse(&body[pos], elementSize, elementCount, &buffer);
        fuzz::check(taken == n, "a delivery within the bound is taken whole");
        accepted.append(body, pos, n);
        pos += n;
        if (!refusedOnce && (r >> 20) % 4 == 0) {
            offerTooMuch(buffer, &body[pos < body.size() ? pos : 0], r >> 24);
            refusedOnce = true;
        }
        checkBuffer(buffer, accepted);
    }
    checkBuffer(buffer, accepted);

    // An empty body ends the process; any other becomes the uuid up to its first NUL.
    if (buffer.size > 0) {
        const std::string uuid = buffer.data;
        fuzz::check(uuid == accepted.substr(0, accepted.find('\0')), "the uuid is the body up to its first NUL");

        Json::Value payload(Json::objectValue);
        payload["uuid"] = uuid;
        const std::string wire = buildEnvelope("CheckModules", payload, "fuzz-secret");
        Json::Value sent;
        fuzz::check(parseJson(wire, sent) == 0, "the request body is JSON");
        bool ascii = true;
        for (char c : uuid) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // The writer replaces malformed UTF-8, so only an ASCII uuid must arrive as is.
        if (ascii) fuzz::check(sent["interface"]["para"]["uuid"].asString() == uuid, "the uuid is sent unchanged");
    }
    releaseResponse(buffer);
    fuzz::check(buffer.data == nullptr && buffer.size == 0, "a released buffer is empty");
    return 0;
}
