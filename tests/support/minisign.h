#pragma once
// Signing keys and signatures made at test time with Debian's minisign command.

#include <filesystem>
#include <string>

struct MinisignKey {
    std::string publicKey;             // the base64 line of the public key file ("RW...")
    std::string id;                    // the key id as the public key file's comment shows it
    std::filesystem::path secretFile;  // the secret key, without a password
};

// A new key pair in the folder, named name.pub and name.sec. Fails the test (and
// returns an empty key) when minisign does not run.
MinisignKey makeMinisignKey(const std::filesystem::path& folder, const std::string& name);

// Signs the file with minisign -S, writing the signature to `signature` (the file
// with ".minisig" added when empty). prehashed unless legacy (-l); the trusted
// comment is minisign's default when empty. False when minisign fails.
bool signFile(const MinisignKey& key, const std::filesystem::path& file, const std::string& trustedComment = "",
              bool legacy = false, const std::filesystem::path& signature = {});
