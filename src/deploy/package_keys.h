#pragma once
// The pinned keys of signed packages: the setting packageKeys, one or more
// minisign public keys (the base64 line of a public key file) separated by
// commas. Portable over libsodium's base64 decoder; no OS header.

#include <array>
#include <string>
#include <vector>

// A minisign key id: 8 bytes, as they stand in a key or a signature.
using PackageKeyId = std::array<unsigned char, 8>;

// One minisign Ed25519 public key.
struct PackageKey {
    PackageKeyId id{};
    std::array<unsigned char, 32> publicKey{};
};

// What makes a setting unusable beyond its items.
enum class PackageKeysFault {
    None,
    NoKey,  // not empty, yet no item names a key: "," or a quoted blank
    Cut,    // longer than the settings reader takes: the keys after the cut are lost
};

struct PackageKeys {
    std::vector<PackageKey> keys;      // the keys that decoded, in the setting's order
    std::vector<std::string> invalid;  // the items that did not, blanks trimmed
    PackageKeysFault fault = PackageKeysFault::None;
    // Packages must be signed whenever the setting holds anything at all.
    bool required() const { return !keys.empty() || !invalid.empty() || fault != PackageKeysFault::None; }
    // One bad item makes the whole setting unusable: the operator meant to pin it,
    // and checking against fewer keys than meant would hide the mistake.
    bool usable() const { return !keys.empty() && invalid.empty() && fault == PackageKeysFault::None; }
};

// The key of one base64 line: 42 bytes, "Ed", the id and the public key. False
// for anything else (blanks are not trimmed here).
bool parsePackageKey(const std::string& text, PackageKey& key);

// Splits the setting at commas, trims blanks (spaces and tabs) around each item
// and skips empty items. An empty setting gives no keys, no invalid items and no
// fault; any other setting that names no key has the fault NoKey. `cut` says that
// the reader cut the setting: the fault Cut, whatever the items.
PackageKeys parsePackageKeys(const std::string& setting, bool cut = false);

// The id as minisign shows it in a key file's comment: the 8 bytes read least
// significant first, uppercase hexadecimal without leading zeros.
std::string keyIdText(const PackageKeyId& id);

// The ids of the keys joined by commas, "invalid" for each invalid item and for
// the fault NoKey, and "cut" for the fault Cut, in that order: what the settings
// line shows, never a whole key.
std::string describePackageKeys(const PackageKeys& keys);
