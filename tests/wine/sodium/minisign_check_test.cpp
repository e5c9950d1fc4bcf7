// The static Windows build of libsodium against signatures that Debian's minisign
// made on Linux a moment before (make_fixtures.sh): the BLAKE2b-512 of a file of a
// few MiB, hashed in pieces, and the two Ed25519 checks of a prehashed signature,
// the signature over the hash and the global one over the signature and the
// trusted comment. A build that computes BLAKE2b differently (a wrong choice of its
// vector code) fails here, and so does one that never uses its AVX2 code. Reads the
// fixtures from the folder that BRIMLOCK_SODIUM_FIXTURES names (a Windows path); the
// signature checks skip without it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string fixture(const std::string& name) {
    const char* folder = std::getenv("BRIMLOCK_SODIUM_FIXTURES");
    return std::string(folder ? folder : "") + "/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Empty when the text is not base64 of exactly that many bytes.
Bytes decode(const std::string& text, size_t size) {
    Bytes out(size);
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size) {
        return {};
    }
    return out;
}

// The BLAKE2b-512 of a file, read in 64 KiB pieces as the agent reads a package.
Bytes fileHash(const std::string& path) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(64 * 1024);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    Bytes hash(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// What checking one file against one public key and one .minisig found.
struct Check {
    bool parsed = false;        // key and signature files in minisign's format
    bool keyIdMatches = false;  // the signature names the key
    bool signatureValid = false;
    bool globalValid = false;
};

Check check(const std::string& file, const std::string& keyFile, const std::string& signatureFile) {
    Check out;
    const std::vector<std::string> key = lines(readFile(fixture(keyFile)));
    const std::vector<std::string> signature = lines(readFile(fixture(signatureFile)));
    const std::string trustedPrefix = "trusted comment: ";
    if (key.size() < 2 || signature.size() < 4 || signature[2].compare(0, trustedPrefix.size(), trustedPrefix) != 0) {
        return out;
    }
    // Key: "Ed", key id (8), public key (32). Signature: "ED" (prehashed), key id (8),
    // signature (64).
    const Bytes publicKey = decode(key[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
    const Bytes signatureLine = decode(signature[1], 2 + 8 + crypto_sign_BYTES);
    const Bytes global = decode(signature[3], crypto_sign_BYTES);
    if (publicKey.empty() || signatureLine.empty() || global.empty() || publicKey[0] != 'E' || publicKey[1] != 'd' ||
        signatureLine[0] != 'E' || signatureLine[1] != 'D') {
        return out;
    }
    out.parsed = true;
    out.keyIdMatches = std::equal(publicKey.begin() + 2, publicKey.begin() + 10, signatureLine.begin() + 2);
    const unsigned char* pk = publicKey.data() + 10;
    const unsigned char* sig = signatureLine.data() + 10;
    const Bytes hash = fileHash(fixture(file));
    out.signatureValid = crypto_sign_verify_detached(sig, hash.data(), hash.size(), pk) == 0;

    Bytes message(sig, sig + crypto_sign_BYTES);
    const std::string trusted = signature[2].substr(trustedPrefix.size());
    message.insert(message.end(), trusted.begin(), trusted.end());
    out.globalValid = crypto_sign_verify_detached(global.data(), message.data(), message.size(), pk) == 0;
    return out;
}

// libsodium picks its BLAKE2b code at sodium_init() from what the CPU and the
// system allow; without _xgetbv in its build (configure's test of it needs -mxsave)
// it never sees that the system saves the AVX registers and keeps the slower code.
TEST(SodiumBuildTest, UsesAvx2WhereTheProcessorHasIt) {
    ASSERT_GE(sodium_init(), 0);  // 1: already done
    __builtin_cpu_init();
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, sodium_runtime_has_avx2() != 0);
}

class MinisignCheckTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("BRIMLOCK_SODIUM_FIXTURES")) GTEST_SKIP() << "BRIMLOCK_SODIUM_FIXTURES is not set";
        ASSERT_GE(sodium_init(), 0);  // 1: already done
    }
};

TEST_F(MinisignCheckTest, MinisignSignaturesVerifyAndEveryChangeIsCaught) {
    struct Case {
        const char* what;
        const char* file;
        const char* key;
        const char* signature;
        Check expected;
    };
    const Case cases[] = {
        {"good", "package.bin", "first.pub", "package.bin.minisig", {true, true, true, true}},
        {"second key", "package.bin", "second.pub", "package.bin.second.minisig", {true, true, true, true}},
        {"other key's signature",
         "package.bin",
         "first.pub",
         "package.bin.second.minisig",
         {true, false, false, false}},
        {"one byte changed", "changed.bin", "first.pub", "package.bin.minisig", {true, true, false, true}},
        {"trusted comment edited", "package.bin", "first.pub", "edited.minisig", {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Check got = check(c.file, c.key, c.signature);
        EXPECT_EQ(c.expected.parsed, got.parsed);
        EXPECT_EQ(c.expected.keyIdMatches, got.keyIdMatches);
        EXPECT_EQ(c.expected.signatureValid, got.signatureValid);
        EXPECT_EQ(c.expected.globalValid, got.globalValid);
    }
}

}  // namespace
