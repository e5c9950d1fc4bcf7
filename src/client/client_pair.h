#pragma once
// The host's own certificate and key, presented at every exchange with the control
// server. The files are read again before each exchange, so that a tool that renews
// them needs no restart of the agent; a new pair that cannot be used is refused with
// one line and the last good pair stays in use. The pair in use is handed to libcurl
// from memory, so that a file replaced between the check and the handshake cannot
// slip past the check.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/client_certificate.h"

struct ClientPairFiles {
    std::string certificate;  // PEM file; Windows: PFX file or LocalMachine\MY\<thumbprint>
    std::string key;          // PEM file; empty: the key is in the certificate's file
    std::string password;     // of an encrypted key or of a PFX file; never logged
};

// The certificate in use as status.json shows it.
struct ClientCertificateState {
    bool inUse = false;  // false: the files hold no usable pair (the log says why)
    std::string store;   // a certificate of the system's store: its name, and nothing else is known
    std::string subject;
    std::string issuer;
    int64_t notAfter = 0;  // seconds since 1970 UTC
};

class ClientPair {
public:
    explicit ClientPair(ClientPairFiles files);

    // Before an exchange: reads the files again and takes a changed pair when it can
    // be used (one line either way), logs the expiry lines that are due, and sets the
    // pair in use, if any, on the handle. Without a usable pair nothing is set, and
    // the server decides whether it talks to a host without one.
    void presentTo(CURL* handle);

    // Reads the files again and takes or refuses a changed pair, as presentTo does.
    void refresh();

    // The certificate in use; inUse false when there is none.
    ClientCertificateState inUse() const;

private:
    struct Pair {
        std::string certificate;  // the files' bytes as they were checked
        std::string key;
        platform::CertificateFacts facts;
    };
    // The texts of the files and their exposure, or the fault that stops reading them.
    std::string readFiles(std::string& certificate, std::string& key) const;
    // Empty, or why the pair cannot be used now.
    std::string judge(const std::string& certificate, const std::string& key, platform::CertificateFacts& facts) const;
    void logExpiry();

    ClientPairFiles files_;
    bool storeCertificate_ = false;  // a certificate of the system's store, handed over by name
    std::optional<Pair> inUse_;
    std::string lastSeen_;  // what the files held at the last look: a pair is judged once
    int64_t lastWarning_ = 0;
    int64_t lastExpiredEvent_ = 0;  // when the expiry last went to the system's log
};

// Whether the https address `uri` names the same server (scheme, host and port,
// letter case aside) as the control server's `url`: a package download presents
// the host's certificate to the control server only.
bool sameServer(const std::string& uri, const std::string& url);

// "2027-01-04 14:42:01 UTC".
std::string utcDateText(int64_t secondsSinceEpoch);
