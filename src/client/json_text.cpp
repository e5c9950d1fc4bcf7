#include "client/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

// The classic writer and reader are deprecated in favour of the builder classes,
// but their output and leniency are what the wire format is defined by, so the
// deprecation is silenced here and only here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::string toCompactJson(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

int parseJson(const std::string& text, Json::Value& value) {
    Json::Reader reader;
    return reader.parse(text, value, false) ? 0 : -1;
}

#pragma GCC diagnostic pop
