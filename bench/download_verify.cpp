// The first two steps of an install as the agent runs them: downloadPackage of a
// uri into the package file of the working directory, then verifyPackage against
// the expected digest (and, given packageKeys, the package's signature). Exists to
// time the pair as a whole process beside `curl -o` followed by `openssl md5` (and
// `minisign -V`).
//
// usage: download_verify URI MD5 [WORKDIR [PACKAGE_KEYS]]
// Exits 0 when both steps succeed, 1 when one fails, 2 on bad usage.

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "deploy/package.h"
#include "deploy/package_keys.h"
#include "platform/files.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s URI MD5 [WORKDIR [PACKAGE_KEYS]]\n", argv[0]);
        return 2;
    }
    if (argc >= 4 && !platform::setWorkingDirectory(argv[3])) {
        std::fprintf(stderr, "download_verify: cannot enter %s\n", argv[3]);
        return 2;
    }
    // The agent logs into .\logs\ of its directory; so does this program.
    platform::createDirectory(".\\logs");
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fprintf(stderr, "download_verify: curl_global_init failed\n");
        return 1;
    }
    DeploySettings settings;
    settings.transfer.timeout = 600;  // a slow machine must not fail the measurement
    if (argc == 5) settings.packageKeys = parsePackageKeys(argv[4]);
    int result = downloadPackage(settings, argv[1]);
    if (result == 0) result = verifyPackage(settings, argv[1], argv[2]);
    curl_global_cleanup();
    return result == 0 ? 0 : 1;
}
