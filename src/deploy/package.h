#pragma once
// The first two steps of an install: fetching a module's package into the package
// file and checking it against the digest the control server sent. Each returns 0
// or -1; a failure leaves its text in StatusMessage and logs it at ERROR.

#include <cstdint>
#include <string>

#include "deploy/deploy_settings.h"

// The one package file, relative to the working directory.
inline constexpr const char* kPackageFile = ".\\installer.exe";

// GET of the uri into the package file (created anew, readable and writable by the
// agent's user alone), streamed to disk as it arrives. Only an http or https uri is
// fetched and only status 200 succeeds; redirects are not followed. A failed
// download removes the package file. An "https://" uri verifies the server's
// certificate, against caPath when useCA is nonzero. The whole transfer is bounded
// by settings.transfer.timeout seconds.
//
// The free-space guard: nothing is written that would leave less than kDiskReserve
// free in the working directory's file system. A Content-Length above that room is
// refused before the first byte ("download file error: not enough disk space,
// needed: <length and reserve> bytes, free: <free> bytes (...)"), a body without one
// is stopped where it passes it ("needed: more than ..."), and one above a nonzero
// settings.maxPackageSize is refused ("download file error: the package is larger
// than maxPackageSize, <bytes> bytes."); a body stopped so whose status is not 200
// fails with its http code, as any other. A write refused for want of space (ENOSPC,
// EDQUOT, ERROR_DISK_FULL) removes the partial file: "download file error: disk
// full after <bytes> bytes, the partial package is removed, free: <free> bytes.".
// After either shortage the next downloads fetch nothing, each failing with "download
// file error: not enough disk space, free: <free> bytes, no more than when a download
// last ran out of it; nothing is fetched until it grows.", until the free space is
// larger than it was then.
int downloadPackage(const DeploySettings& settings, const std::string& uri);

// The package bytes downloadPackage has stored since the process started, those of
// failed downloads included: what the agent took off the network for packages.
uint64_t packageBytesDownloaded();

// 0 when the package file's MD5 digest, 32 lowercase hexadecimal characters, is
// exactly md5 (case-sensitive, nothing trimmed). The file is read once, in blocks
// of 64 KiB; it is left in place after a match and removed after a mismatch.
int verifyPackage(const std::string& md5);

// verifyPackage(md5), and then, when settings.packageKeys requires it, the
// package's minisign signature: fetched from uri with ".minisig" added to its path
// (before any query or fragment) with the download's TLS, proxy and timeout
// settings, at most 4096 bytes, and checked against the pinned keys over the
// BLAKE2b-512 hash taken in the same read as the MD5. A setting with an invalid
// key refuses before reading. A failed check leaves "signature check error:
// <reason>." in StatusMessage, logged at ERROR, and removes the package file; a
// good one logs the key id and the quoted trusted comment, and leaves the
// signature's text in `signature` when given (untouched when none was checked).
int verifyPackage(const DeploySettings& settings, const std::string& uri, const std::string& md5,
                  std::string* signature = nullptr);
