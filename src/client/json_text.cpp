#include "client/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include "platform/text_encoding.h"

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
    return parseJson(text.data(), text.data() + text.size(), value);
}

int parseJson(const char* begin, const char* end, Json::Value& value) {
    Json::Reader reader;
    return reader.parse(begin, end, value, false) ? 0 : -1;
}

#pragma GCC diagnostic pop

Json::Value withValidUtf8(const Json::Value& value) { return withConvertedTexts(value, platform::repairUtf8); }

Json::Value withConvertedTexts(const Json::Value& value, std::string (*convert)(const std::string&)) {
    switch (value.type()) {
        case Json::stringValue:
            return Json::Value(convert(value.asString()));
        case Json::arrayValue: {
            Json::Value copy(Json::arrayValue);
            for (const Json::Value& element : value) copy.append(withConvertedTexts(element, convert));
            return copy;
        }
        case Json::objectValue: {
            Json::Value copy(Json::objectValue);
            for (const std::string& name : value.getMemberNames()) {
                copy[convert(name)] = withConvertedTexts(value[name], convert);
            }
            return copy;
        }
        default:
            return value;
    }
}
