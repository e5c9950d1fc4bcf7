#pragma once
// Checking a minisign signature of a package against pinned keys: the streaming
// BLAKE2b-512 hash of the file, and the four lines of a signature file (untrusted
// comment, signature line, trusted comment, global signature). Only the prehashed
// algorithm "ED" is accepted. Portable over libsodium; no OS header.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "deploy/package_keys.h"

using FileHashBytes = std::array<unsigned char, 64>;

// BLAKE2b with a 64-byte output and no key, fed in pieces: the hash a prehashed
// minisign signature signs.
class FileHash {
public:
    FileHash();
    // Absorbs `length` bytes at `data` (null allowed when `length` is 0).
    void update(const unsigned char* data, size_t length);
    // The hash of everything absorbed. Call once.
    FileHashBytes finish();

private:
    // libsodium's state, 384 bytes aligned to 64 (checked where it is used).
    alignas(64) unsigned char state_[384];
};

enum class SignatureFault {
    None,
    NotMinisign,            // not the four lines of a minisign signature
    Legacy,                 // algorithm "Ed": the signature is over the whole file
    UnknownKey,             // its key id is none of the pinned keys
    NoMatch,                // the signature does not verify over the file's hash
    TrustedCommentNoMatch,  // the global signature does not verify
};

struct SignatureCheck {
    SignatureFault fault = SignatureFault::NotMinisign;
    PackageKeyId keyId{};        // set from the signature line once it decoded
    std::string trustedComment;  // the text after "trusted comment: ", once read
};

// Checks, in this order: the format (lines end with "\n" or "\r\n"; the last
// line's end may be missing; anything after the fourth line is ignored), the
// algorithm, the key id among `keys`, the signature over `fileHash`, the global
// signature over the signature and the trusted comment.
SignatureCheck checkSignature(const std::string& text, const FileHashBytes& fileHash,
                              const std::vector<PackageKey>& keys);

// The short reason of a failed check, without a final period ("unknown key id
// A76F7C1BCC8019C", "signature does not match"); empty for SignatureFault::None.
std::string signatureFaultText(const SignatureCheck& check);
