// The lifecycle events of the real pvBrimlock.exe under Wine: the event source that
// the installer registers and removes, the message table in the program, and the
// events the agent reports. Wine's ReportEventW keeps no log: it writes each call
// (its type and full id, on the advapi channel) and each insertion string (on the
// eventlog channel, as err, warn or trace by the event's type) to standard error,
// which the agent's console run keeps. Every event is then formatted from the
// program's own message table with its own strings, as Event Viewer would show it
// (brimlock_event_text.exe, BRIMLOCK_WINE_EVENT_TEXT).

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/event_strings.h"
#include "log/lifecycle_events.h"
#include "platform/profile_parser.h"
#include "wine/wine_msi_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kEventSourceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\pvBrimlock";

struct ReportedEvent {
    unsigned type = 0;  // EVENTLOG_ERROR_TYPE 1, WARNING 2, INFORMATION 4
    uint32_t id = 0;    // the full id, severity bits included
    std::string level;  // the debug class of its strings: err, warn, trace
    size_t count = 0;   // the strings the call passed
    std::vector<std::string> strings;
};

// A string as Wine's debugstr_w writes it, L"...", back in UTF-8.
std::string decodedDebugString(const std::string& quoted) {
    std::string text;
    const size_t end = quoted.rfind('"');
    for (size_t at = 2; at < end; ++at) {
        if (quoted[at] != '\\' || at + 1 >= end) {
            text += quoted[at];
            continue;
        }
        const char next = quoted[++at];
        if (next == 'n') text += '\n';
        else if (next == 'r') text += '\r';
        else if (next == 't') text += '\t';
        else if (next == '"' || next == '\\') text += next;
        else {
            const unsigned unit = static_cast<unsigned>(std::stoul(quoted.substr(at, 4), nullptr, 16));
            at += 3;
            if (unit < 0x800) {
                text += static_cast<char>(0xC0 | (unit >> 6));
            } else {
                text += static_cast<char>(0xE0 | (unit >> 12));
                text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            }
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// The ReportEventW calls in a Wine process's debug output, in order. A call's
// strings follow it on the same thread. The output of a running agent may end in
// a line still being written: only whole lines count.
std::vector<ReportedEvent> reportedEvents(const std::string& output) {
    std::vector<ReportedEvent> events;
    std::map<std::string, ReportedEvent> pending;
    std::istringstream lines(output.substr(0, output.rfind('\n') + 1));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string thread = line.substr(0, line.find(':'));
        const size_t call = line.find(":fixme:advapi:ReportEventW (");
        if (call != std::string::npos) {
            std::vector<std::string> arguments;
            std::istringstream list(line.substr(line.find('(', call) + 1));
            for (std::string argument; std::getline(list, argument, ',');) arguments.push_back(argument);
            if (arguments.size() < 6) continue;
            ReportedEvent event;
            event.type = static_cast<unsigned>(std::stoul(arguments[1], nullptr, 16));
            event.id = static_cast<uint32_t>(std::stoul(arguments[3], nullptr, 16));
            event.count = std::stoul(arguments[5], nullptr, 16);
            if (event.count == 0) events.push_back(event);
            else pending[thread] = event;
            continue;
        }
        const size_t text = line.find(":eventlog:ReportEventW L\"");
        auto waiting = pending.find(thread);
        if (text == std::string::npos || waiting == pending.end()) continue;
        ReportedEvent& event = waiting->second;
        event.level = line.substr(thread.size() + 1, text - thread.size() - 1);
        event.strings.push_back(decodedDebugString(line.substr(text + std::string(":eventlog:ReportEventW ").size())));
        if (event.strings.size() == event.count) {
            events.push_back(event);
            pending.erase(waiting);
        }
    }
    return events;
}

// What the message table must say for a kind with these strings: the message, what
// the kind means, and each field with its value.
std::string expectedText(const LifecycleKind& kind, const std::vector<std::string>& strings) {
    std::string text = strings.at(0) + "\r\n\r\n" + kind.meaning + "\r\n";
    for (size_t place = 0; place < eventFieldNames().size(); ++place) {
        text += "\r\n" + eventFieldNames()[place] + "=" + strings.at(place + 1);
    }
    return text;
}

struct WantedSeverity {
    uint32_t bits;
    unsigned type;
    const char* level;
};

WantedSeverity wantedSeverity(int priority) {
    if (priority <= 3) return {0xC0000000u, 1, "err"};
    if (priority == 4) return {0x80000000u, 2, "warn"};
    return {0x40000000u, 4, "trace"};
}

// The type and data of a value in reg query's answer ("REG_SZ text"), or empty.
std::string registryValue(const std::string& answer, const std::string& name) {
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string first, type, data;
        if (!(words >> first >> type) || first != name) continue;
        std::getline(words >> std::ws, data);
        return type + " " + data;
    }
    return "";
}

const LifecycleKind* kindOfEvent(uint32_t id) {
    for (const LifecycleKind& kind : lifecycleKinds()) {
        if (kind.eventId == (id & 0xFFFF)) return &kind;
    }
    return nullptr;
}

class WineEventsTest : public WineAgentTest {
protected:
    // The agent's Wine writes the event log's calls to its standard error.
    std::vector<std::string> agentEnvironment() const override {
        std::vector<std::string> environment = WineAgentTest::agentEnvironment();
        for (std::string& entry : environment) {
            if (entry.rfind("WINEDEBUG=", 0) == 0) entry = "WINEDEBUG=-all,+eventlog,fixme+advapi";
        }
        return environment;
    }

    // The texts of events (full id, insertion strings) from pvBrimlock.exe's message
    // table, one a request, through the helper run under Wine.
    std::vector<std::string> formattedTexts(const std::vector<std::pair<uint32_t, std::vector<std::string>>>& events) {
        const char* helper = std::getenv("BRIMLOCK_WINE_EVENT_TEXT");
        if (helper == nullptr || *helper == '\0') {
            ADD_FAILURE() << "needs BRIMLOCK_WINE_EVENT_TEXT (scripts/windows-tests.sh sets it)";
            return {};
        }
        std::string requests;
        for (const auto& [id, strings] : events) {
            std::ostringstream line;
            line << std::hex << id;
            for (const std::string& text : strings) line << '\t' << text;
            requests += line.str() + "\n";
        }
        writeFile(root() / "event-requests.txt", requests);
        const CommandRun run = runWine(shellQuote(std::string(helper)) + " " +
                                       shellQuote(windowsPath(instance() / agentFileName())) + " " +
                                       shellQuote(windowsPath(root() / "event-requests.txt")));
        EXPECT_EQ(0, run.status);
        std::vector<std::string> texts;
        std::istringstream out(run.out);
        for (std::string text; std::getline(out, text, '\0');) texts.push_back(text);
        return texts;
    }
};

TEST_F(WineEventsTest, EveryKindHasItsTextInTheProgram) {
    // The program laid out as the agent's start would, without starting it.
    fs::copy_file(agentSource(), instance() / agentFileName(), fs::copy_options::overwrite_existing);
    const std::vector<std::string> strings = {"the message", "101", "sample", "5", "outcome", "2", "1"};
    std::vector<std::pair<uint32_t, std::vector<std::string>>> events;
    for (const LifecycleKind& kind : lifecycleKinds()) {
        events.push_back({wantedSeverity(kind.priority).bits | kind.eventId, strings});
    }
    // Without its severity bits an id names no message: Event Viewer would show
    // only that the description is missing.
    events.push_back({lifecycleKinds().front().eventId, strings});
    const std::vector<std::string> texts = formattedTexts(events);
    ASSERT_EQ(events.size(), texts.size());
    for (size_t i = 0; i < lifecycleKinds().size(); ++i) {
        EXPECT_EQ(expectedText(lifecycleKinds()[i], strings), texts[i]) << lifecycleKinds()[i].outcome;
    }
    EXPECT_EQ("error 317", texts.back());
}

TEST_F(WineEventsTest, TheAgentsEventsHaveTheirIdsTypesAndStrings) {
    writeInstallerPackage("sample.exe", {});
    InstallerOptions broken;
    broken.exitStatus = 7;
    writeInstallerPackage("broken.exe", broken);
    writeState({stateEntry(1, 101, 1, "sample", windowsModulePath("sample"), "sample.exe"),
                stateEntry(1, 102, 1, "broken", windowsModulePath("broken"), "broken.exe"),
                stateEntry(1, 6, 13, "brimlock-agent", windowsModulePath("brimlock-agent"), "sample.exe")});
    AgentOptions options;
    options.settings = {{"agentUpdates", "0"}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    ASSERT_TRUE(waitForReports(102, 1)) << diagnostics();
    // Module 6's first report is the agent's own start.
    ASSERT_TRUE(waitForReports(6, 2)) << diagnostics();

    // The report reaches the server before the event of its outcome is written.
    const auto eventsOf = [&](const std::string& outcome, const std::string& moduleId) {
        std::vector<ReportedEvent> found;
        for (const ReportedEvent& event : reportedEvents(readFile(root() / "agent-err.txt"))) {
            if (event.strings.size() == 7 && event.strings[4] == outcome && event.strings[1] == moduleId) {
                found.push_back(event);
            }
        }
        return found;
    };
    const Json::Value broken102 = para(reports(102)[0]);
    const std::string failure = lifecycleKind(installOutcome(broken102["status"].asInt())).outcome;
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(failure, "102").empty() && !eventsOf("update_refused", "6").empty(); },
                          std::chrono::seconds(20)))
        << readFile(root() / "agent-err.txt");

    // One start and one install, each with its fields at their places; the failed
    // install and the refused update with the status and message of their report.
    const std::vector<ReportedEvent> started = eventsOf("agent_started", "6");
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ("Brimlock Agent begin to run, request url: http://" + serverAddress() + "/!", started[0].strings[0]);
    EXPECT_EQ(0x400003e8u, started[0].id);
    EXPECT_FALSE(started[0].strings[5].empty()) << "the agent's version";
    const std::vector<ReportedEvent> installed = eventsOf("installed", "101");
    ASSERT_EQ(1u, installed.size());
    EXPECT_EQ((std::vector<std::string>{para(reports(101)[0])["msg"].asString(), "101", "sample", "0", "installed", "",
                                        ""}),
              installed[0].strings);
    const ReportedEvent failed = eventsOf(failure, "102").at(0);
    EXPECT_EQ(broken102["msg"].asString(), failed.strings[0]);
    EXPECT_EQ(broken102["status"].asString(), failed.strings[3]);
    const Json::Value refusal = para(reports(6)[1]);
    const ReportedEvent refused = eventsOf("update_refused", "6").at(0);
    EXPECT_EQ(refusal["msg"].asString(), refused.strings[0]);
    EXPECT_EQ(refusal["status"].asString(), refused.strings[3]);

    // Every event the agent reported: the type and severity bits of its kind, and
    // the text of its kind from the program's message table with its own strings.
    const std::vector<ReportedEvent> events = reportedEvents(readFile(root() / "agent-err.txt"));
    std::vector<std::pair<uint32_t, std::vector<std::string>>> requests;
    for (const ReportedEvent& event : events) requests.push_back({event.id, event.strings});
    const std::vector<std::string> texts = formattedTexts(requests);
    ASSERT_EQ(events.size(), texts.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const ReportedEvent& event = events[i];
        const LifecycleKind* kind = kindOfEvent(event.id);
        ASSERT_NE(nullptr, kind) << std::hex << event.id;
        SCOPED_TRACE(kind->outcome);
        const WantedSeverity wanted = wantedSeverity(kind->priority);
        EXPECT_EQ(wanted.bits | kind->eventId, event.id);
        EXPECT_EQ(wanted.type, event.type);
        EXPECT_EQ(wanted.level, event.level);
        EXPECT_EQ(expectedText(*kind, event.strings), texts[i]);
    }
}

// The installer's event source: registered with the program as its message file,
// whatever SYSTEMLOG says (an operator may turn the events on later in base.conf),
// and gone with the package.
using WineEventSourceTest = WineMsiTest;

TEST_F(WineEventSourceTest, TheInstallRegistersTheSourceAndTheRemovalRemovesIt) {
    ASSERT_EQ(0, msiexec("/i", package(), "install.log", settingProperties() + " SYSTEMLOG=0"))
        << installerLog("install.log");
    EXPECT_EQ("0", platform::findProfileValue(readFile(settingsFile()), "All", "systemLog").value_or("<missing>"));
    const CommandRun source = runWine("reg query " + shellQuote(kEventSourceKey));
    EXPECT_EQ(0, source.status);
    EXPECT_EQ("REG_SZ " + windowsPath(program()), registryValue(source.out, "EventMessageFile")) << source.out;
    EXPECT_EQ("REG_DWORD 0x7", registryValue(source.out, "TypesSupported")) << source.out;

    ASSERT_EQ(0, msiexec("/x", package(), "remove.log")) << installerLog("remove.log");
    const CommandRun gone = runWine("reg query " + shellQuote(kEventSourceKey));
    EXPECT_NE(0, gone.status) << gone.out;
    const std::string application =
        runWine("reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application'").out;
    EXPECT_EQ(std::string::npos, application.find("\\pvBrimlock")) << application;
}

}  // namespace
