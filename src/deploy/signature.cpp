#include "deploy/signature.h"

#include <sodium.h>

#include <cstring>

namespace {

static_assert(sizeof(crypto_generichash_blake2b_state) <= 384, "FileHash keeps libsodium's state in 384 bytes");
static_assert(alignof(crypto_generichash_blake2b_state) <= 64, "FileHash aligns libsodium's state to 64");

const char kUntrustedPrefix[] = "untrusted comment: ";
const char kTrustedPrefix[] = "trusted comment: ";

// "ED" or "Ed", the key id and the Ed25519 signature.
constexpr size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;

crypto_generichash_blake2b_state* stateOf(unsigned char* bytes) {
    return reinterpret_cast<crypto_generichash_blake2b_state*>(bytes);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Splits off the next line at `at` (its "\n" or "\r\n" removed). False at the end.
bool nextLine(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    return true;
}

// The whole line must be base64 of exactly `size` bytes.
bool decodeExactly(const std::string& line, unsigned char* out, size_t size) {
    size_t length = 0;
    return sodium_base642bin(out, size, line.data(), line.size(), nullptr, &length, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == size;
}

// Picks the fastest implementation for this processor; safe to call again. The
// hashes and signatures work without it too, only slower, so its result is not
// needed.
void initSodium() {
    const int ignored = sodium_init();
    static_cast<void>(ignored);
}

}  // namespace

FileHash::FileHash() {
    initSodium();
    crypto_generichash_blake2b_init(stateOf(state_), nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void FileHash::update(const unsigned char* data, size_t length) {
    if (length > 0) crypto_generichash_blake2b_update(stateOf(state_), data, length);
}

FileHashBytes FileHash::finish() {
    FileHashBytes hash{};
    crypto_generichash_blake2b_final(stateOf(state_), hash.data(), hash.size());
    return hash;
}

SignatureCheck checkSignature(const std::string& text, const FileHashBytes& fileHash,
                              const std::vector<PackageKey>& keys) {
    initSodium();
    SignatureCheck check;
    size_t at = 0;
    std::string untrusted, signatureLine, trusted, globalLine;
    if (!nextLine(text, at, untrusted) || !nextLine(text, at, signatureLine) || !nextLine(text, at, trusted) ||
        !nextLine(text, at, globalLine)) {
        return check;
    }
    unsigned char signature[kSignatureLineBytes];
    unsigned char global[crypto_sign_BYTES];
    if (!startsWith(untrusted, kUntrustedPrefix) || !startsWith(trusted, kTrustedPrefix) ||
        !decodeExactly(signatureLine, signature, sizeof signature) ||
        !decodeExactly(globalLine, global, sizeof global) || signature[0] != 'E' ||
        (signature[1] != 'D' && signature[1] != 'd')) {
        return check;
    }
    std::memcpy(check.keyId.data(), signature + 2, check.keyId.size());
    check.trustedComment = trusted.substr(std::strlen(kTrustedPrefix));
    if (signature[1] == 'd') {
        check.fault = SignatureFault::Legacy;
        return check;
    }
    const PackageKey* key = nullptr;
    for (const PackageKey& candidate : keys) {
        if (candidate.id == check.keyId) key = &candidate;
    }
    if (key == nullptr) {
        check.fault = SignatureFault::UnknownKey;
        return check;
    }
    const unsigned char* fileSignature = signature + 10;
    if (crypto_sign_verify_detached(fileSignature, fileHash.data(), fileHash.size(), key->publicKey.data()) != 0) {
        check.fault = SignatureFault::NoMatch;
        return check;
    }
    // The global signature covers the file's signature followed by the comment.
    std::string signed_(reinterpret_cast<const char*>(fileSignature), crypto_sign_BYTES);
    signed_ += check.trustedComment;
    if (crypto_sign_verify_detached(global, reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(),
                                    key->publicKey.data()) != 0) {
        check.fault = SignatureFault::TrustedCommentNoMatch;
        return check;
    }
    check.fault = SignatureFault::None;
    return check;
}

std::string signatureFaultText(const SignatureCheck& check) {
    switch (check.fault) {
        case SignatureFault::None:
            return "";
        case SignatureFault::NotMinisign:
            return "not a minisign signature";
        case SignatureFault::Legacy:
            return "legacy signature, only prehashed signatures are accepted";
        case SignatureFault::UnknownKey:
            return "unknown key id " + keyIdText(check.keyId);
        case SignatureFault::NoMatch:
            return "signature does not match";
        case SignatureFault::TrustedCommentNoMatch:
            return "trusted comment does not match";
    }
    return "";
}
