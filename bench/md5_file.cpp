// Prints the MD5 digest of one file, read the way the package check reads it:
// one Md5 object fed by fread calls of 4096 single bytes into a zeroed buffer.
// Exists to time our digest on a whole file beside other programs.

#include <cstdio>

#include "deploy/md5.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "md5_file: cannot open %s\n", argv[1]);
        return 1;
    }
    unsigned char buffer[4096] = {};
    Md5 md5;
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        md5.update(buffer, static_cast<uint32_t>(read));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "md5_file: read error in %s\n", argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", md5.finish().hexDigest().c_str(), argv[1]);
    return 0;
}
