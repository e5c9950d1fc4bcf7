#pragma once
// Compact JSON writing and strict parsing, shared by the handlers.

#include <json/json.h>

#include <string>

// The value as compact JSON text without a line end.
std::string compactJson(const Json::Value& value);

// Parses one JSON document (trailing white space allowed, nothing else); false
// with `error` set when the text is not JSON.
bool parseJsonText(const std::string& text, Json::Value& value, std::string& error);
