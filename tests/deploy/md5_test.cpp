// Md5 against the RFC 1321 test suite, known digests at the padding edges, and
// OpenSSL's MD5 over random messages fed in random pieces.

#include "deploy/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// OpenSSL's MD5 of the same pieces, as lowercase hexadecimal text.
class ReferenceMd5 {
public:
    ReferenceMd5() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr);
    }
    void update(const void* data, size_t length) { EVP_DigestUpdate(context_.get(), data, length); }
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 0x0F];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

std::string referenceHex(const std::string& message) {
    ReferenceMd5 reference;
    reference.update(message.data(), message.size());
    return reference.hexDigest();
}

std::string randomBytes(std::mt19937& random, size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(random));
    }
    return bytes;
}

// Feeds the message in pieces of the given sizes, repeated until it is used up;
// zero-length pieces are passed with a null pointer.
std::string hexInPieces(const std::string& message, const std::vector<uint32_t>& pieces) {
    Md5 md5;
    size_t offset = 0;
    for (size_t n = 0; offset < message.size(); ++n) {
        const uint32_t want = pieces[n % pieces.size()];
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(want, message.size() - offset));
        md5.update(piece == 0 ? nullptr : message.data() + offset, piece);
        offset += piece;
    }
    return md5.finish().hexDigest();
}

struct KnownDigest {
    std::string message;
    const char* hex;
};

TEST(Md5Test, Rfc1321TestSuite) {
    const KnownDigest cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},  // leading zero byte: "%02x"
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const KnownDigest& known : cases) {
        SCOPED_TRACE("message: \"" + known.message + "\"");
        Md5 streamed;
        streamed.update(known.message.data(), static_cast<uint32_t>(known.message.size()));
        EXPECT_EQ(streamed.finish().hexDigest(), known.hex);
        EXPECT_EQ(Md5(known.message).hexDigest(), known.hex);
        EXPECT_EQ(md5Hex(known.message), known.hex);
    }
}

TEST(Md5Test, PaddingEdges) {
    // n times 'a': 55 bytes still fit the length into the last block, 56 need another.
    const struct {
        size_t length;
        const char* hex;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& known : cases) {
        SCOPED_TRACE("length " + std::to_string(known.length));
        const std::string message(known.length, 'a');
        EXPECT_EQ(md5Hex(message), known.hex);
        // The same edge reached with a partial block already buffered.
        EXPECT_EQ(hexInPieces(message, {1}), known.hex);
        EXPECT_EQ(hexInPieces(message, {7, 0, 50}), known.hex);
    }
}

TEST(Md5Test, PiecesOfAnySizeGiveTheWholeMessagesDigest) {
    std::mt19937 random(1321);
    const std::string message = randomBytes(random, 3 * 4096 + 129);
    const std::string whole = md5Hex(message);
    ASSERT_EQ(whole, referenceHex(message));

    const std::vector<std::vector<uint32_t>> patterns = {
        {1}, {63}, {64}, {65}, {4096}, {0, 1, 0, 63, 64, 65, 4096, 0, 127, 128, 129},
    };
    for (const std::vector<uint32_t>& pattern : patterns) {
        SCOPED_TRACE("first piece " + std::to_string(pattern[0]) + ", " + std::to_string(pattern.size()) + " sizes");
        EXPECT_EQ(hexInPieces(message, pattern), whole);
    }
}

TEST(Md5Test, Lifecycle) {
    Md5 md5;
    EXPECT_EQ(md5.hexDigest(), "") << "a new object shows no digest";

    md5.update("abc", 3);
    EXPECT_EQ(md5.hexDigest(), "") << "an open object shows no digest";
    Md5& finished = md5.finish();
    EXPECT_EQ(&finished, &md5);
    const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(md5.hexDigest(), abc);

    EXPECT_EQ(md5.finish().hexDigest(), abc) << "a second finish changes nothing";
    md5.update("more data", 9);
    EXPECT_EQ(md5.hexDigest(), abc) << "update after finish never reaches the digest";
    EXPECT_EQ(md5.finish().hexDigest(), abc);

    md5.reset();
    EXPECT_EQ(md5.hexDigest(), "") << "reset hides the old digest";
    md5.update("message digest", 14);
    EXPECT_EQ(md5.finish().hexDigest(), "f96b697d7cb7938d525a2f31aaf161d0") << "after reset only the new data counts";

    Md5 fresh;
    fresh.reset();
    EXPECT_EQ(fresh.hexDigest(), "");
    EXPECT_EQ(fresh.finish().hexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, CopyCarriesThePartialMessage) {
    const std::string message(100, 'a');
    Md5 original;
    original.update(message.data(), 70);  // one block transformed, 6 bytes buffered
    Md5 copy = original;
    original.update(message.data() + 70, 30);
    copy.update(message.data() + 70, 30);
    EXPECT_EQ(copy.finish().hexDigest(), md5Hex(message));
    EXPECT_EQ(original.finish().hexDigest(), md5Hex(message));
}

TEST(Md5Test, TextsAreHashedToTheirLengthNulBytesIncluded) {
    const std::string withNul("a\0b", 3);
    const std::string expected = "70350f6027bce3713f6b76473084309b";
    EXPECT_EQ(md5Hex(withNul), expected);
    EXPECT_EQ(Md5(withNul).hexDigest(), expected);
    EXPECT_EQ(md5Hex(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
    EXPECT_NE(md5Hex(withNul), md5Hex("a"));

    // A text longer than one internal piece of the one-call form.
    std::mt19937 random(7);
    const std::string large = randomBytes(random, (3u << 20) + 5);
    EXPECT_EQ(md5Hex(large), referenceHex(large));
}

TEST(Md5Test, StreamInsertionWritesTheHexDigest) {
    std::ostringstream finished;
    finished << Md5("abc");
    EXPECT_EQ(finished.str(), "900150983cd24fb0d6963f7d28e17f72");

    std::ostringstream open;
    open << Md5() << "|";
    EXPECT_EQ(open.str(), "|");
}

TEST(Md5Test, MatchesOpenSslOnRandomMessagesInRandomPieces) {
    const uint32_t seed = 20240229;
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> messageLength(0, 3000);
    std::uniform_int_distribution<int> pieceKind(0, 9);
    std::uniform_int_distribution<uint32_t> smallPiece(1, 70);
    std::uniform_int_distribution<uint32_t> largePiece(64, 5000);

    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const std::string message = randomBytes(random, messageLength(random));
        Md5 ours;
        ReferenceMd5 reference;
        size_t offset = 0;
        while (offset < message.size()) {
            const int kind = pieceKind(random);
            uint32_t piece = kind == 0 ? 0 : kind < 7 ? smallPiece(random) : largePiece(random);
            piece = static_cast<uint32_t>(std::min<size_t>(piece, message.size() - offset));
            ours.update(message.data() + offset, piece);
            reference.update(message.data() + offset, piece);
            offset += piece;
        }
        ASSERT_EQ(ours.finish().hexDigest(), reference.hexDigest());
    }
}

TEST(Md5Test, BitCountCarriesIntoTheHighWord) {
    // 2^29 bytes are 2^32 bits: the low count word wraps and the high word takes
    // the carry; a lost carry would pad with a length 2^32 bits short. The pieces
    // leave a partial block buffered across the wrap. The expected digest is
    // OpenSSL's for the same 536871032 bytes, fixed here to keep the test quick.
    constexpr uint32_t kPieceSize = 1u << 20;
    std::string piece(kPieceSize, '\0');
    for (uint32_t i = 0; i < kPieceSize; ++i) {
        piece[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    }
    Md5 md5;
    md5.update(piece.data(), 100);
    for (uint32_t i = 0; i < (1u << 29) / kPieceSize; ++i) {
        md5.update(piece.data(), kPieceSize);
    }
    md5.update(piece.data(), 20);
    EXPECT_EQ(md5.finish().hexDigest(), "21d79c2b9906ca1bfe85a3538bd8803a");
}

}  // namespace
