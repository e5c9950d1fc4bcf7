// Writes the base.conf files that ship from the settings table:
//   brimlock_settings_files <packaging/base.conf> <etc/base.conf.example>
// Run by the build target settings-files after a change of the table.
#include <cstdio>
#include <fstream>
#include <string>

#include "agent/settings_file.h"

namespace {

bool writeText(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "brimlock_settings_files: %s cannot be written\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brimlock_settings_files <base.conf> <base.conf.example>\n");
        return 2;
    }
    return writeText(argv[1], shippedSettingsFile()) && writeText(argv[2], exampleSettingsFile()) ? 0 : 1;
}
