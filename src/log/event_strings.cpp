#include "log/event_strings.h"

const std::vector<std::string>& eventFieldNames() {
    static const std::vector<std::string> names = {"BRIMLOCK_MODULE_ID", "BRIMLOCK_MODULE",
                                                   "BRIMLOCK_STATUS",    "BRIMLOCK_OUTCOME",
                                                   "BRIMLOCK_VERSION",   "BRIMLOCK_PREVIOUS_VERSION"};
    return names;
}

std::vector<std::string> eventInsertionStrings(const std::string& message,
                                               const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> strings = {message};
    for (const std::string& name : eventFieldNames()) {
        std::string value;
        for (const auto& field : fields) {
            if (field.first == name) value = field.second;
        }
        strings.push_back(value);
    }
    return strings;
}
