#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "update/update_record.h"

int parseCommand(int argc, const char* const* argv) {
    if (argc < 2) return kCommandRunAgent;
    static const char* const words[] = {"help",  "install", "uninstall", "start",         "stop",
                                        "reset", "status",  "version",   kUpdateWatchWord};
    for (int i = 0; i < 9; ++i) {
        if (std::strcmp(argv[1], words[i]) == 0) return i + 1;
    }
    return kCommandRunAgent;
}

void printHelp() {
    (void)std::fputs(
        "usage: pvBrimlock [help | install | uninstall | start | stop]\n"
        "  help           Give this help\n"
        "  install        Install the Brimlock Agent service\n"
        "  uninstall      Uninstall the Brimlock Agent service\n"
        "  start          Start the Brimlock Agent service\n"
        "  stop           Stop the Brimlock Agent service\n"
        "  reset          Reset the module state\n",
        stdout);
}
