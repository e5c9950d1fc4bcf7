#pragma once
// Compact JSON writing and parsing with the JSON library's classic writer and reader,
// whose exact output and acceptance the control server has always seen.

#include <json/value.h>

#include <string>

// The value as the compact writer produces it with its default settings: no blanks
// or line breaks between tokens, object members in byte order of their names, and
// one line feed at the end.
std::string toCompactJson(const Json::Value& value);

// A copy of value in which every text, member names included, is valid UTF-8
// (platform::repairUtf8), for writing back a document whose texts came from outside:
// the writer would otherwise read a stray byte as the start of a sequence and
// swallow the characters after it.
Json::Value withValidUtf8(const Json::Value& value);

// A copy of value with every text, member names included, passed through convert.
Json::Value withConvertedTexts(const Json::Value& value, std::string (*convert)(const std::string&));

// Parses text with comment collection off. 0 with the document stored in value,
// -1 when the reader does not accept the text (value is then unspecified).
int parseJson(const std::string& text, Json::Value& value);

// The same for the bytes [begin, end), read in place: the reader keeps no copy of them.
int parseJson(const char* begin, const char* end, Json::Value& value);
