#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {

bool readFileUpTo(const std::string& path, size_t limit, std::string& text) {
    FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    const size_t start = text.size();
    char block[4096];
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, file)) > 0 && text.size() - start <= limit) text.append(block, got);
    const bool whole = ferror(file) == 0 && text.size() - start <= limit;
    (void)fclose(file);
    return whole;
}

}  // namespace platform
