// The Windows message table follows the table of lifecycle kinds: one message a
// kind with its event id, the severity of its priority and its text, and the
// insertion strings at the places that text names.

#include <gtest/gtest.h>

#include <string>

#include "log/event_strings.h"
#include "log/lifecycle_events.h"
#include "support/temp_dir.h"

namespace {

const char* severityName(int priority) {
    if (priority <= 3) return "Error";
    if (priority == 4) return "Warning";
    return "Informational";
}

// A message text's '%' starts an insertion.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// The message table's source after its opening comment, as the kinds give it.
std::string expectedMessages() {
    std::string text =
        "MessageIdTypedef=DWORD\n"
        "SeverityNames=(Informational=0x1 Warning=0x2 Error=0x3)\n"
        "LanguageNames=(English=0x409:MSG00409)\n";
    for (const LifecycleKind& kind : lifecycleKinds()) {
        std::string symbol = "BRIMLOCK_";
        for (const char* c = kind.outcome; *c != '\0'; ++c) symbol += static_cast<char>(std::toupper(*c));
        text += "\nMessageId=" + std::to_string(kind.eventId) + "\nSeverity=" + severityName(kind.priority) +
                "\nSymbolicName=" + symbol + "\nLanguage=English\n%1%n%n" + escaped(kind.meaning) + "%n";
        int place = 2;
        for (const std::string& name : eventFieldNames()) text += "%n" + name + "=%" + std::to_string(place++);
        text += "%0\n.\n";
    }
    return text;
}

TEST(EventMessagesTest, MessageTableFollowsTheKinds) {
    const std::string source = readFile(BRIMLOCK_MESSAGE_TABLE);
    const size_t start = source.find("MessageIdTypedef=");
    ASSERT_NE(std::string::npos, start) << BRIMLOCK_MESSAGE_TABLE;
    EXPECT_EQ(expectedMessages(), source.substr(start))
        << "src/platform/win32/lifecycle_messages.mc must follow src/log/lifecycle_events.cpp";
}

TEST(EventMessagesTest, EveryFieldHasItsPlace) {
    LifecycleFields all;
    all.moduleId = 101;
    all.module = "sample";
    all.status = 0;
    all.version = "2";
    all.previousVersion = "1";
    const auto fields = systemLogFields(Lifecycle::ModuleInstalled, all);
    ASSERT_EQ(eventFieldNames().size(), fields.size()) << "a field of systemLogFields has no insertion string";
    EXPECT_EQ((std::vector<std::string>{"installed sample.", "101", "sample", "0", "installed", "2", "1"}),
              eventInsertionStrings("installed sample.", fields));

    // An outcome without a module or versions: its fields stay at their places.
    EXPECT_EQ((std::vector<std::string>{"blagent starting.", "", "", "", "agent_started", "", ""}),
              eventInsertionStrings("blagent starting.", systemLogFields(Lifecycle::AgentStarted, {})));
}

}  // namespace
