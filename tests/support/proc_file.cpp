#include "support/proc_file.h"

#include <cstdio>
#include <cstdlib>

std::string readProcFile(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    std::fclose(file);
    return text;
}

ProcessStat readProcessStat(int pid) {
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    ProcessStat stat;
    // The command name in parentheses may hold blanks; the fields follow the last ')'.
    const size_t name = text.rfind(')');
    if (name == std::string::npos || name + 4 >= text.size()) return stat;
    stat.state = text[name + 2];
    stat.parent = std::atoi(text.c_str() + name + 4);
    return stat;
}
