#pragma once
// The insertion strings of a lifecycle event in the Windows event log. The message
// table (src/platform/win32/lifecycle_messages.mc) names them by place: %1 is the
// message, %2 on are the fields of systemLogFields in eventFieldNames' order, each
// at its place in every event (empty where the outcome has none), so that a
// description and a query by place always mean the same field.

#include <string>
#include <utility>
#include <vector>

// BRIMLOCK_MODULE_ID, BRIMLOCK_MODULE, ...: the fields at %2, %3, ...
const std::vector<std::string>& eventFieldNames();

// The message, then the value of each of eventFieldNames among the fields, or
// an empty string.
std::vector<std::string> eventInsertionStrings(const std::string& message,
                                               const std::vector<std::pair<std::string, std::string>>& fields);
