#include "app/command_line.h"
#include "app/run_agent.h"

int main(int argc, char** argv) {
    switch (parseCommand(argc, argv)) {
        case kCommandHelp:
            printHelp();
            return 1;
        case kCommandReset:
            runAgent(true);
            return 0;
        default:
            runAgent(false);
            return 0;
    }
}
