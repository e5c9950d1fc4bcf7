#pragma once
// The command line of brimlock-devserver: what it accepts and what it means.

#include <string>
#include <vector>

struct ServerOptions {
    std::string host = "127.0.0.1";  // 127.0.0.1 or ::1 only
    int port = 0;                    // 0 picks a free port
    std::string portFile;            // where to write the chosen port; empty: nowhere
    std::string stateFile;           // desired-state JSON; empty: no modules
    std::string packagesDir;         // served at /packages/; empty: the state file's folder
    std::string uuid = "3f6c2a1e-8b4d-4e7f-9a0c-5d1e2f3a4b5c";
    bool uuidNewline = false;    // end the metadata answer with a line feed
    bool checkPassword = false;  // false: every password is accepted
    std::string password;
    std::string recordFile;  // JSON lines of every request; empty: none
    std::string tlsCert;     // both set: TLS (and plain HTTP) on the one port
    std::string tlsKey;
    std::string clientCa;             // set: TLS clients must present a certificate of this CA
    std::string packageBase;          // scheme://host:port of package uris; empty: our own
    std::vector<std::string> faults;  // "TARGET=MODE[:ARG]", applied in order
    bool sendDate = false;            // envelope answers carry a Date header
    long long dateOffset = 0;         // seconds added to the server's clock in that Date
};

struct OptionsResult {
    bool ok = false;
    bool help = false;  // --help was given: print usageText and exit 0
    std::string error;  // when !ok and !help
    ServerOptions options;
};

// Parses the arguments after the program name. Accepts "--name value" and
// "--name=value". Refuses unknown options, a host other than the loopback
// addresses, a port outside 0..65535, a TLS certificate without its key (or the
// reverse) and an unreadable --password-file. Faults are checked later, by the
// fault table.
OptionsResult parseOptions(const std::vector<std::string>& arguments);

// The help text, one option a line.
std::string usageText();
