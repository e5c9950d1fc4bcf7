// Where a signed program's own bytes end: the security directory of its headers,
// PE32 and PE32+, and the headers that name no table ending the file.

#include "update/signed_file_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void put(std::string& bytes, size_t offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Headers of a program whose security directory names `start` and `size`.
std::string headers(uint32_t magic, uint32_t directories, uint32_t start, uint32_t size) {
    std::string head(1024, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    const size_t pe = 0x80;
    put(head, 0x3c, pe, 4);
    head.replace(pe, 4, std::string("PE\0\0", 4));
    const size_t optional = pe + 24;
    put(head, optional, magic, 2);
    const size_t count = optional + (magic == 0x10b ? 92 : 108);
    put(head, count, directories, 4);
    put(head, count + 4 + 8 * 4, start, 4);
    put(head, count + 4 + 8 * 4 + 4, size, 4);
    return head;
}

TEST(SignedFileEndTest, TheSignatureTableIsFoundOnlyWhereItEndsTheFile) {
    const uint64_t fileSize = 100000;
    struct Case {
        const char* name;
        std::string head;
        uint64_t expected;
    } cases[] = {
        {"PE32+ signed", headers(0x20b, 16, 96000, 4000), 96000},
        {"PE32 signed", headers(0x10b, 16, 99000, 1000), 99000},
        {"not signed", headers(0x20b, 16, 0, 0), fileSize},
        {"a table that does not end the file (data appended after signing)", headers(0x20b, 16, 90000, 4000), fileSize},
        {"a table beyond the file", headers(0x20b, 16, 200000, 4000), fileSize},
        {"too few directories to hold it", headers(0x20b, 4, 96000, 4000), fileSize},
        {"an unknown optional header", headers(0x107, 16, 96000, 4000), fileSize},
        {"not a program", std::string(1024, 'x'), fileSize},
        {"headers cut short", headers(0x20b, 16, 96000, 4000).substr(0, 0x90), fileSize},
        {"empty", std::string(), fileSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, signatureTableStart(c.head, fileSize));
    }
    // A header offset far past what was read is no program either.
    std::string farOff = headers(0x20b, 16, 96000, 4000);
    put(farOff, 0x3c, 0xfffffff0u, 4);
    EXPECT_EQ(fileSize, signatureTableStart(farOff, fileSize));
}

}  // namespace
