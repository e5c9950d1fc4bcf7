#pragma once
// ResponseBuffer: the NUL-terminated heap block into which one transfer collects
// its answer body, and collectResponse, its libcurl write callback.

#include <cstddef>
#include <cstdint>

// The largest body any buffer accepts. The size is 32-bit, and no answer of the
// control server or the metadata service comes near this.
inline constexpr uint32_t kMaxResponseSize = 64u * 1024u * 1024u;

struct ResponseBuffer {
    char* data = nullptr;  // size + 1 bytes, the last one NUL; null until a byte arrives
    uint32_t size = 0;     // bytes received, the NUL not counted
    // The largest body this transfer accepts, at most kMaxResponseSize; set before
    // the transfer starts.
    uint32_t limit = kMaxResponseSize;
    // Set when a chunk was refused because the body would have grown past limit.
    bool overLimit = false;
};

// CURLOPT_WRITEFUNCTION with the buffer as CURLOPT_WRITEDATA: appends the bytes,
// growing the block by exactly what arrives. Returns the number of bytes taken, or
// 0 (libcurl then fails the transfer with CURLE_WRITE_ERROR) when the body would
// grow past the buffer's limit, leaving the buffer as it was and overLimit set, or
// when memory runs out, leaving the buffer empty.
size_t collectResponse(char* bytes, size_t elementSize, size_t elementCount, void* userData);

// Frees the block, if any, and leaves the buffer empty.
void releaseResponse(ResponseBuffer& buffer);
