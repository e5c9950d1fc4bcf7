#pragma once
// The first two steps of an install: fetching a module's package into the package
// file and checking it against the digest the control server sent. Each returns 0
// or -1; a failure leaves its text in StatusMessage and logs it at ERROR.

#include <string>

#include "deploy/deploy_settings.h"

// The one package file, relative to the working directory.
inline constexpr const char* kPackageFile = ".\\installer.exe";

// GET of the uri into the package file (created anew, readable and writable by the
// agent's user alone), streamed to disk as it arrives. Only an http or https uri is
// fetched and only status 200 succeeds; redirects are not followed. A failed
// download removes the package file. An "https://" uri verifies the server's
// certificate, against caPath when useCA is nonzero. The whole transfer is bounded
// by settings.timeout seconds.
int downloadPackage(const DeploySettings& settings, const std::string& uri);

// 0 when the package file's MD5 digest, 32 lowercase hexadecimal characters, is
// exactly md5 (case-sensitive, nothing trimmed). The file is read in blocks of
// 4096 bytes; it is left in place after a match and removed after a mismatch.
int verifyPackage(const std::string& md5);
