// The profile-file reader: the input is the text of a configuration file, read for
// the agent's own keys and a few more, and every value found read as an integer too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/profile_parser.h"

namespace {

struct Lookup {
    const char* section;
    const char* key;
};

// The agent's section and keys, the nameless section before the first header, and
// names with blanks and capitals that the reader compares trimmed and without case.
constexpr Lookup kLookups[] = {
    {"All", "checktime"},     {"All", "interval"}, {"All", "timeout"},  {"All", "url"},
    {"All", "useCA"},         {"All", "caPath"},   {"All", "password"}, {"All", "metadataHost"},
    {"All", "scriptTimeout"}, {"", "checktime"},   {" ALL ", " URL "},  {"a]b", "k=v"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const Lookup& lookup : kLookups) {
        std::optional<std::string> value = platform::findProfileValue(text, lookup.section, lookup.key);
        if (!value) continue;
        fuzz::check(value->find_first_of("\r\n") == std::string::npos, "a value lies within one line");
        fuzz::check(text.find(*value) != std::string::npos, "a value is a part of the text");
        std::optional<int> number = platform::parseProfileInt(*value);
        fuzz::check(number.has_value() == !value->empty(), "every non-empty value reads as an integer");
    }
    // The integer reading of arbitrary bytes, as a value may hold them.
    std::optional<int> number = platform::parseProfileInt(text);
    fuzz::check(number.has_value() == !text.empty(), "every non-empty text reads as an integer");
    const std::string defaultText = platform::profileDefault(text);
    fuzz::check(defaultText.empty() || defaultText.back() != ' ', "a default has no trailing blank");
    return 0;
}
