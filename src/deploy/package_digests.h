#pragma once
// The digests of the package file from one read of it: its MD5 and, when a
// signature is to be checked, its BLAKE2b-512. Portable C++17; no OS header.

#include <string>

#include "deploy/signature.h"

struct PackageDigests {
    std::string md5;       // 32 lowercase hexadecimal characters
    FileHashBytes hash{};  // BLAKE2b-512, when asked for
};

// Reads the file once from start to end in 64 KiB blocks. With withHash the
// BLAKE2b hash is taken of the same blocks, and the MD5 on a second thread meanwhile
// (a few blocks ahead of it at most; one thread when a thread cannot be started).
// False when the file cannot be opened. A read error ends the reading like the end
// of the file; the digests then cannot match.
bool digestPackageFile(const std::string& path, bool withHash, PackageDigests& digests);
