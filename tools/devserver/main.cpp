// brimlock-devserver: a control server on loopback for trying and testing the
// agent. See README.md in this folder for its options and files.

#include "dev_server.h"
#include "faults.h"
#include "options.h"
#include "recorder.h"
#include "stop_signals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int failStart(const std::string& message) {
    std::fprintf(stderr, "brimlock-devserver: %s\n", message.c_str());
    return 1;
}

// Written beside the target and renamed into place, so a reader polling for the
// file never sees it half written.
bool writePortFile(const std::string& path, int port) {
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << port << "\n";
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    OptionsResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!parsed.ok) {
        std::fprintf(stderr, "brimlock-devserver: %s\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    const ServerOptions& options = parsed.options;

    FaultTable faults;
    for (const std::string& assignment : options.faults) {
        std::string error;
        if (!faults.apply(assignment, error)) {
            std::fprintf(stderr, "brimlock-devserver: %s\n", error.c_str());
            return 2;
        }
    }
    Recorder recorder;
    if (!options.recordFile.empty()) {
        std::string error;
        if (!recorder.openRecord(options.recordFile, error)) return failStart(error);
    }

    DevServer server(options, faults, recorder);
    StopSignals signals([&server] { server.stop(); });

    std::string error;
    if (!server.bind(error)) return failStart(error);
    recorder.printPlain("listening on " + server.hostAndPort());
    if (!options.portFile.empty() && !writePortFile(options.portFile, server.port())) {
        return failStart("cannot write the port file " + options.portFile);
    }
    if (!server.serve()) return failStart("listening on " + server.hostAndPort() + " failed");
    std::fprintf(stderr, "brimlock-devserver: stopped\n");
    return 0;
}
