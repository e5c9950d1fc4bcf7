#pragma once
// Compact JSON writing and parsing with the JSON library's classic writer and reader,
// whose exact output and acceptance the control server has always seen.

#include <json/value.h>

#include <string>

// The value as the compact writer produces it with its default settings: no blanks
// or line breaks between tokens, object members in byte order of their names, and
// one line feed at the end.
std::string toCompactJson(const Json::Value& value);

// Parses text with comment collection off. 0 with the document stored in value,
// -1 when the reader does not accept the text (value is then unspecified).
int parseJson(const std::string& text, Json::Value& value);
