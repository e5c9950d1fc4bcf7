#pragma once
// Md5: the streaming MD5 message digest of RFC 1321 with lowercase hexadecimal
// output. The package check feeds a file to one object in pieces, so the message
// never has to be held in memory. Depends on nothing else in the agent.

#include <cstdint>
#include <ostream>
#include <string>

class Md5 {
public:
    // A new, open object with nothing absorbed yet.
    Md5();

    // Hashes every byte of the text (its length, NUL bytes included) and finishes.
    explicit Md5(const std::string& text);

    // Opens the object for a new message: nothing absorbed, not finished. The old
    // digest is no longer shown by hexDigest until the next finish.
    void reset();

    // Absorbs `length` bytes at `data`, which must hold at least that many (it may
    // be null when `length` is 0). Accepted after finish too, but a finished
    // object's digest never changes until reset.
    void update(const unsigned char* data, uint32_t length);
    void update(const char* data, uint32_t length);

    // Pads the message and fixes the digest. A second call does nothing.
    Md5& finish();

    // 32 lowercase hexadecimal characters once finished; empty while open.
    std::string hexDigest() const;

private:
    // One 64-byte block into `state`; reads it where it lies.
    void transform(const unsigned char* block);
    // Words to bytes and bytes to words, least significant byte first; `length`
    // counts bytes and is a multiple of 4.
    static void encode(unsigned char* output, const uint32_t* input, uint32_t length);
    static void decode(uint32_t* output, const unsigned char* input, uint32_t length);

    bool finished;
    unsigned char buffer[64] = {};  // the bytes of the partial block not yet transformed
    uint32_t count[2];              // message length in bits mod 2^64, low word first
    uint32_t state[4];              // chaining words A, B, C, D
    unsigned char digest[16] = {};  // written by finish
};

// Writes the object's hexDigest text.
std::ostream& operator<<(std::ostream& out, const Md5& md5);

// The lowercase hexadecimal MD5 digest of the text's bytes (its whole length).
std::string md5Hex(const std::string& text);
