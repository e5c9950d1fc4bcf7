#include "options.h"

#include <fstream>

namespace {

bool readPasswordFile(const std::string& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

// An integer of at most ten digits with an optional sign.
bool parseSeconds(const std::string& text, long long& seconds) {
    const size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.size() - digits > 10) return false;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    seconds = std::stoll(text);
    return true;
}

}  // namespace

std::string usageText() {
    return "usage: brimlock-devserver [options]\n"
           "  --host ADDR            127.0.0.1 (default) or ::1; no other address is accepted\n"
           "  --port N               port to listen on; 0 (default) picks a free one\n"
           "  --port-file FILE       write the chosen port (digits and a line feed) to FILE\n"
           "  --state FILE           desired-state JSON, re-read on every CheckModules\n"
           "  --packages DIR         folder served at /packages/ (default: the state file's folder)\n"
           "  --package-base URL     scheme://host:port put in front of package uris\n"
           "                         (default: this server's own address)\n"
           "  --uuid TEXT            instance uuid served at /latest/meta-data/uuid\n"
           "  --uuid-newline         end the uuid answer with a line feed\n"
           "  --password TEXT        password that envelopes must carry (default: any)\n"
           "  --password-file FILE   the same, read from the first line of FILE\n"
           "  --record FILE          append every request to FILE as one JSON line\n"
           "  --tls-cert FILE        certificate chain (PEM) for TLS; needs --tls-key\n"
           "  --tls-key FILE         private key (PEM) for TLS\n"
           "  --client-ca FILE       TLS clients must present a certificate signed by a CA of\n"
           "                         FILE (PEM); its subject is recorded with each request\n"
           "  --fault TARGET=MODE    misbehave; repeatable. TARGET: all, CheckModules, SendLogs,\n"
           "                         ResetState, metadata, package. MODE: ok, refuse[:TEXT],\n"
           "                         garbage, empty, error500, slow:MS, close, huge:MIB,\n"
           "                         notfound, redirect, truncated\n"
           "  --date-offset SECONDS  envelope answers carry a Date header: this server's clock\n"
           "                         plus SECONDS (may be negative); without it, no Date\n"
           "  --help                 this text\n";
}

OptionsResult parseOptions(const std::vector<std::string>& arguments) {
    OptionsResult result;
    ServerOptions& o = result.options;
    auto fail = [&result](const std::string& message) {
        result.error = message;
        return result;
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool hasValue = false;
        size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        };
        auto isFlag = [&](const char* flag) { return name == flag; };

        if (isFlag("--help") || isFlag("-h")) {
            result.help = true;
            return result;
        }
        if (isFlag("--uuid-newline")) {
            if (hasValue) return fail("--uuid-newline takes no value");
            o.uuidNewline = true;
            continue;
        }
        static const char* const withValue[] = {"--host",          "--port",         "--port-file",  "--state",
                                                "--packages",      "--package-base", "--uuid",       "--password",
                                                "--password-file", "--record",       "--tls-cert",   "--tls-key",
                                                "--client-ca",     "--fault",        "--date-offset"};
        bool known = false;
        for (const char* option : withValue) known = known || isFlag(option);
        if (!known) return fail("unknown option: " + name);
        if (!takeValue()) return fail(name + " needs a value");

        if (isFlag("--host")) {
            o.host = value;
        } else if (isFlag("--port")) {
            if (!parsePort(value, o.port)) return fail("--port wants a number from 0 to 65535: " + value);
        } else if (isFlag("--port-file")) {
            o.portFile = value;
        } else if (isFlag("--state")) {
            o.stateFile = value;
        } else if (isFlag("--packages")) {
            o.packagesDir = value;
        } else if (isFlag("--package-base")) {
            while (!value.empty() && value.back() == '/') value.pop_back();
            o.packageBase = value;
        } else if (isFlag("--uuid")) {
            o.uuid = value;
        } else if (isFlag("--password")) {
            o.checkPassword = true;
            o.password = value;
        } else if (isFlag("--password-file")) {
            if (!readPasswordFile(value, o.password)) return fail("cannot read the password file " + value);
            o.checkPassword = true;
        } else if (isFlag("--record")) {
            o.recordFile = value;
        } else if (isFlag("--tls-cert")) {
            o.tlsCert = value;
        } else if (isFlag("--tls-key")) {
            o.tlsKey = value;
        } else if (isFlag("--client-ca")) {
            o.clientCa = value;
        } else if (isFlag("--fault")) {
            o.faults.push_back(value);
        } else if (isFlag("--date-offset")) {
            if (!parseSeconds(value, o.dateOffset)) return fail("--date-offset wants a number of seconds: " + value);
            o.sendDate = true;
        }
    }

    // A development server with fault switches and no authentication of its own
    // must not be reachable from other machines.
    if (o.host != "127.0.0.1" && o.host != "::1") {
        return fail("refusing to listen on " + o.host + ": only 127.0.0.1 and ::1 are allowed");
    }
    if (o.tlsCert.empty() != o.tlsKey.empty()) return fail("--tls-cert and --tls-key go together");
    if (!o.clientCa.empty() && o.tlsCert.empty()) return fail("--client-ca needs --tls-cert and --tls-key");
    result.ok = true;
    return result;
}
