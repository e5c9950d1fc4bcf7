#pragma once
// Module packages as the server hands them out: the files of the packages
// folder, optionally with the module's install path baked in, and their MD5.

#include <string>

// A package that contains this text gets the module's install path in its place
// (see tools/devserver/README.md): the agent starts an installer with no
// arguments, so a package has no other way to learn where to install.
extern const char* const kInstallPathPlaceholder;

// A name that stays inside the packages folder and needs no escaping in a URL:
// letters, digits, '.', '_', '-' and '+', not starting with a dot.
bool isPackageName(const std::string& name);

// An install path that may be baked into a package: non-empty, made of letters,
// digits, blanks and / \ . _ - + , : @ = only, so it is safe inside a quoted
// shell word and in a URL query once percent-encoded.
bool isBakeableInstallPath(const std::string& path);

struct Package {
    bool ok = false;
    std::string error;            // when !ok
    std::string bytes;            // the content as served
    bool hasPlaceholder = false;  // the file contains kInstallPathPlaceholder
};

// Reads `name` from `folder`. When `installPath` is not empty it replaces every
// occurrence of the placeholder. Fails for a bad name, a missing or unreadable
// file, anything that is not a regular file, and a package with the placeholder
// whose install path may not be baked in.
Package loadPackage(const std::string& folder, const std::string& name, const std::string& installPath);

// Lowercase hexadecimal MD5 of the bytes (OpenSSL's implementation, so the
// agent's own digest is checked against an independent one).
std::string md5Hex(const std::string& bytes);

// Percent-encodes everything except unreserved URL characters.
std::string percentEncode(const std::string& text);
