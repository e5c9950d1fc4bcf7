#include "client/response_buffer.h"

#include <cstdlib>
#include <cstring>

size_t collectResponse(char* bytes, size_t elementSize, size_t elementCount, void* userData) {
    ResponseBuffer* buffer = static_cast<ResponseBuffer*>(userData);
    const uint32_t limit = buffer->limit < kMaxResponseSize ? buffer->limit : kMaxResponseSize;
    // Without this bound an endless body would wrap the 32-bit size and the copy
    // below would write past the block.
    if ((elementCount != 0 && elementSize > limit / elementCount) ||
        elementSize * elementCount > limit - buffer->size) {
        buffer->overLimit = true;
        return 0;
    }
    const size_t n = elementSize * elementCount;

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
