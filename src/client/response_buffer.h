#pragma once
// ResponseBuffer: the NUL-terminated heap block into which one transfer collects
// its answer body, and collectResponse, its libcurl write callback.

#include <cstddef>
#include <cstdint>

struct ResponseBuffer {
    char* data = nullptr;  // size + 1 bytes, the last one NUL; null until a byte arrives
    uint32_t size = 0;     // bytes received, the NUL not counted
};

// The largest body a buffer accepts. The size is 32-bit, and no answer of the
// control server or the metadata service comes near this.
inline constexpr uint32_t kMaxResponseSize = 64u * 1024u * 1024u;

// CURLOPT_WRITEFUNCTION with the buffer as CURLOPT_WRITEDATA: appends the bytes,
// growing the block by exactly what arrives. Returns the number of bytes taken, or
// 0 (libcurl then fails the transfer with CURLE_WRITE_ERROR) when the body would
// grow past kMaxResponseSize, leaving the buffer as it was, or when memory runs
// out, leaving the buffer empty.
size_t collectResponse(char* bytes, size_t elementSize, size_t elementCount, void* userData);

// Frees the block, if any, and leaves the buffer empty.
void releaseResponse(ResponseBuffer& buffer);
