#include "client/response_buffer.h"

#include <cstdlib>
#include <cstring>

size_t collectResponse(char* bytes, size_t elementSize, size_t elementCount, void* userData) {
    ResponseBuffer* buffer = static_cast<ResponseBuffer*>(userData);
    if (elementCount != 0 && elementSize > kMaxResponseSize / elementCount) return 0;
    const size_t n = elementSize * elementCount;
    // Without this bound an endless body would wrap the 32-bit size and the copy
    // below would write past the block.
    if (n > kMaxResponseSize - buffer->size) return 0;

    char* grown = static_cast<char*>(std::realloc(buffer->data, buffer->size + n + 1));
    if (grown == nullptr) {
        releaseResponse(*buffer);
        return 0;
    }
    buffer->data = grown;
    std::memcpy(buffer->data + buffer->size, bytes, n);
    buffer->size += static_cast<uint32_t>(n);
    buffer->data[buffer->size] = '\0';
    return n;
}

void releaseResponse(ResponseBuffer& buffer) {
    std::free(buffer.data);
    buffer.data = nullptr;
    buffer.size = 0;
}
