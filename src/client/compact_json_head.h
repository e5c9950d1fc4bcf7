#pragma once
// The beginning of a document's compact JSON and its exact length, without writing
// the whole: a log line shows only the first few KiB of an entry from outside, and the
// whole text of a large one (each control byte is six bytes of JSON) would cost many
// times the entry for that moment.

#include <json/value.h>

#include <cstddef>
#include <string>

// toCompactJson(withValidUtf8(value)) without the writer's final line feed: its first
// `keep` bytes are appended to head, and the result is its whole length. Texts are
// repaired and written piece by piece with the same writer, so the bytes are the
// writer's own; the memory used is bounded by keep and the piece size, not by the
// texts of value.
size_t compactJsonHead(const Json::Value& value, size_t keep, std::string& head);
