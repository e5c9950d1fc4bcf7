#include "update/signed_file_end.h"

namespace {

// Little-endian fields of the headers; 0 beyond what `head` holds.
uint32_t field(const std::string& head, uint64_t offset, int bytes) {
    if (offset + static_cast<uint64_t>(bytes) > head.size()) return 0;
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(head[static_cast<size_t>(offset) + static_cast<size_t>(i)]);
    }
    return value;
}

constexpr uint32_t kPe32 = 0x10b;
constexpr uint32_t kPe32Plus = 0x20b;
constexpr uint32_t kSecurityDirectory = 4;

}  // namespace

uint64_t signatureTableStart(const std::string& head, uint64_t fileSize) {
    if (head.compare(0, 2, "MZ") != 0) return fileSize;
    const uint64_t pe = field(head, 0x3c, 4);
    if (pe + 4 > head.size() || head.compare(static_cast<size_t>(pe), 4, std::string("PE\0\0", 4)) != 0)
        return fileSize;
    const uint64_t optional = pe + 24;  // after the signature and the file header
    const uint32_t magic = field(head, optional, 2);
    if (magic != kPe32 && magic != kPe32Plus) return fileSize;
    const uint64_t countAt = optional + (magic == kPe32 ? 92 : 108);
    if (field(head, countAt, 4) <= kSecurityDirectory) return fileSize;
    const uint64_t entry = countAt + 4 + 8 * kSecurityDirectory;
    // Unlike the other directories, the security directory names a file offset.
    const uint64_t start = field(head, entry, 4);
    const uint64_t size = field(head, entry + 4, 4);
    if (start == 0 || size == 0 || start > fileSize || fileSize - start != size) return fileSize;
    return start;
}
