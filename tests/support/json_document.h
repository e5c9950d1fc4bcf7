#pragma once
// Reading the JSON the agent and the development server send, in tests. The test
// target links jsoncpp itself.

#include <json/json.h>

#include <memory>
#include <string>

// The document, or a null value when the text is not JSON.
inline Json::Value parseJsonDocument(const std::string& text) {
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}
