#include "support/client_certificates.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

const char* const kNewKey = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
const char* const kNewRsaKey = "openssl req -newkey rsa:2048 -nodes ";

void run(const std::string& command) {
    const CommandRun result = runCommand(command + " 2>&1");
    if (result.status != 0) throw std::runtime_error("test certificate command failed: " + command + "\n" + result.out);
}

std::string at(const fs::path& dir, const std::string& file) { return shellQuote((dir / file).string()); }

// "YYYY-MM-DD hh:mm:ss" in UTC, as libfaketime reads an absolute time.
std::string utcText(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

CertificatePair signedPair(const fs::path& dir, const std::string& name, const std::string& subject,
                           const CertificateAuthority& ca, const std::string& extensions, int days, int64_t start,
                           bool rsa) {
    run((rsa ? kNewRsaKey : kNewKey) + std::string("-subj ") + shellQuote(subject) + " -keyout " +
        at(dir, name + ".key") + " -out " + at(dir, name + ".csr"));
    std::ofstream(dir / (name + ".ext")) << extensions;
    // libfaketime preloaded directly, not through its faketime wrapper: the wrapper
    // makes a shared state named by its process id, and one that a killed process
    // left under that name makes it fail ("sem_open: File exists").
    const std::string clock = start != 0
                                  ? "TZ=UTC LD_PRELOAD=\"$(echo /usr/lib/*/faketime/libfaketime.so.1)\" FAKETIME=" +
                                        shellQuote("@" + utcText(start)) + " "
                                  : "";
    run(clock + "openssl x509 -req -in " + at(dir, name + ".csr") + " -CA " + shellQuote(ca.certificateFile) +
        " -CAkey " + shellQuote(ca.keyFile) + " -CAcreateserial -days " + std::to_string(days) + " -sha256 -extfile " +
        at(dir, name + ".ext") + " -out " + at(dir, name + ".pem"));
    ::chmod((dir / (name + ".key")).c_str(), 0600);
    return {(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
}

}  // namespace

CertificateAuthority makeAuthority(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    run(kNewKey + std::string("-x509 -days 7 -subj ") + shellQuote("/CN=" + name) + " -keyout " +
        at(dir, name + ".key") + " -out " + at(dir, name + ".pem"));
    return {(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
}

CertificatePair makeServerPair(const fs::path& dir, const CertificateAuthority& ca) {
    return signedPair(dir, "server", "/CN=127.0.0.1", ca, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", 7,
                      0, false);
}

CertificatePair makeClientPair(const fs::path& dir, const std::string& name, const std::string& subject,
                               const CertificateAuthority& ca, int days, int64_t start, bool rsa) {
    return signedPair(dir, name, subject, ca, "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n", days, start,
                      rsa);
}

std::string encryptedKey(const fs::path& dir, const std::string& name, const CertificatePair& pair,
                         const std::string& password) {
    const fs::path key = dir / (name + ".key");
    run("openssl pkey -in " + shellQuote(pair.keyFile) + " -aes256 -passout " + shellQuote("pass:" + password) +
        " -out " + shellQuote(key.string()));
    ::chmod(key.c_str(), 0600);
    return key.string();
}

std::string makeLoneKey(const fs::path& dir, const std::string& name) {
    const fs::path key = dir / (name + ".key");
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + shellQuote(key.string()));
    ::chmod(key.c_str(), 0600);
    return key.string();
}
