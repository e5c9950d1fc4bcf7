#pragma once
// The line of `pvBrimlock status` that says whether packages must be signed.

#include <json/value.h>

#include <string>

// "package signatures: not required", "package signatures: required, N key(s)",
// or, with an invalid key in the setting or a setting that names no key or was
// cut, that every install is refused; with a line feed. Empty when the document has no packageSignatures object (a
// status file of an older version).
std::string packageSignatureLine(const Json::Value& document);
