#include "client/check_modules.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>

#include "client/client_fixture.h"
#include "client/json_text.h"
#include "log/quoted_text.h"

namespace {

// Records what the answer made the agent do; markers are set by the test.
class RecordingActions : public ModuleActions {
public:
    int hasMarker(const std::string& name) override {
        if (!markerDirectory) return -1;
        return markers.count(name) ? 1 : 0;
    }
    int installModule(const ModuleInfo& module, const std::vector<ModulePlace>& others) override {
        calls.push_back("install " + std::to_string(module.moduleId));
        std::string given;
        for (const ModulePlace& place : others) given += (given.empty() ? "" : " ") + std::to_string(place.moduleId);
        places.push_back(given);
        int result = installResults.count(module.moduleId) ? installResults[module.moduleId] : 0;
        if (result == 0) markers[module.name] = true;
        return result;
    }
    int uninstallModule(const std::string& installPath) override {
        calls.push_back("uninstall " + installPath);
        return 127;
    }
    void sendLogs(const ModuleInfo& module, int32_t status) override {
        calls.push_back("report " + std::to_string(module.moduleId) + " " + std::to_string(status));
    }

    bool markerDirectory = true;
    std::map<std::string, bool> markers;
    std::map<int, int> installResults;
    std::vector<std::string> calls;
    // For each install, the moduleIds of the places it was given.
    std::vector<std::string> places;
};

ModuleInfo watched(int32_t moduleId, const std::string& name, int32_t failCount = 0) {
    ModuleInfo module;
    module.moduleId = moduleId;
    module.name = name;
    module.installPath = "C:\\modules\\" + name;
    module.failCount = failCount;
    return module;
}

std::vector<int32_t> ids(const std::vector<ModuleInfo>& list) {
    std::vector<int32_t> result;
    for (const ModuleInfo& m : list) result.push_back(m.moduleId);
    return result;
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    EXPECT_EQ(parseJson(text, value), 0) << text;
    return value;
}

class CheckModulesTest : public ClientTest {};

}  // namespace

TEST_F(CheckModulesTest, PayloadListsWatchedModulesByMarker) {
    struct Case {
        bool markerDirectory;
        std::vector<std::string> markers;
        const char* expected;
    };
    const Case cases[] = {
        {true, {"a", "b"}, R"({"installed":[1,2],"mac":"M","osType":8,"uuid":"U"})"},
        {true, {}, R"({"mac":"M","osType":8,"uninstalled":[1,2],"uuid":"U"})"},
        {true, {"b"}, R"({"installed":[2],"mac":"M","osType":8,"uninstalled":[1],"uuid":"U"})"},
        // Without a marker directory every watched module counts as installed.
        {false, {}, R"({"installed":[1,2],"mac":"M","osType":8,"uuid":"U"})"},
    };
    const std::vector<ModuleInfo> list = {watched(1, "a"), watched(2, "b")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        RecordingActions actions;
        actions.markerDirectory = c.markerDirectory;
        for (const std::string& m : c.markers) actions.markers[m] = true;
        EXPECT_EQ(toCompactJson(checkModulesPayload("U", "M", 8, list, actions)), std::string(c.expected) + "\n");
    }
    RecordingActions actions;
    EXPECT_EQ(toCompactJson(checkModulesPayload("U", "M", 8, {}, actions)),
              "{\"mac\":\"M\",\"osType\":8,\"uuid\":\"U\"}\n");
}

TEST_F(CheckModulesTest, AnswerEntriesAreCarriedOutInOrderAndRebuildTheWatchList) {
    struct Case {
        const char* answer;
        std::vector<int32_t> watchList;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {R"({})", {}, {}},
        {R"({"returnData":[]})", {}, {}},
        {R"({"returnData":5})", {}, {}},
        {R"({"returnData":"text"})", {}, {}},
        {R"({"returnData":[{"status":0,"moduleId":3},{"status":0,"moduleId":6},{"status":0,"moduleId":3}]})",
         {3, 3},
         {}},
        {R"({"returnData":[{"status":1,"moduleId":6,"name":"agent"}]})", {6}, {"install 6", "report 6 0"}},
        // A failed install is still watched when an earlier install left its marker.
        {R"({"returnData":[{"status":1,"moduleId":7,"name":"old"},{"status":1,"moduleId":8,"name":"new"}]})",
         {7},
         {"install 7", "report 7 5", "install 8", "report 8 5"}},
        {R"({"returnData":[{"status":-1,"moduleId":4,"installPath":"C:\\m4"},{"status":2,"moduleId":5},
             {"status":0,"moduleId":9}]})",
         {9},
         {"uninstall C:\\m4", "report 4 -2"}},
        // Only objects name modules; the others are skipped and the list goes on.
        {R"({"returnData":[null,0,"x",[{"status":1}],true,{"status":0,"moduleId":9}]})", {9}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        RecordingActions actions;
        actions.markers["old"] = true;
        actions.installResults = {{7, 5}, {8, 5}};
        std::vector<ModuleInfo> list = {watched(1, "was-watched", 2)};
        applyCheckModulesAnswer(parse(c.answer), list, actions);
        EXPECT_EQ(ids(list), c.watchList);
        EXPECT_EQ(actions.calls, c.calls);
        for (const ModuleInfo& m : list) EXPECT_EQ(m.failCount, 0);
    }
}

TEST_F(CheckModulesTest, AnEntryThatIsNotAnObjectIsSkippedWithALine) {
    RecordingActions actions;
    std::vector<ModuleInfo> list;
    applyCheckModulesAnswer(parse(R"({"returnData":[{"status":0,"moduleId":3},null,-1.5,"a",[],false]})"), list,
                            actions);
    EXPECT_EQ(ids(list), std::vector<int32_t>{3});
    std::vector<std::string> lines;
    for (const auto& entry : logEntries(logText())) lines.push_back(entry.first + " " + entry.second);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ERROR skip entry 1 of returnData: null is not an object\n",
                         "ERROR skip entry 2 of returnData: a number is not an object\n",
                         "ERROR skip entry 3 of returnData: a string is not an object\n",
                         "ERROR skip entry 4 of returnData: an array is not an object\n",
                         "ERROR skip entry 5 of returnData: a boolean is not an object\n",
                     }));
}

TEST_F(CheckModulesTest, AnEntryWithAMalformedMemberIsSkippedWithALineAndTheRestGoesOn) {
    const struct {
        const char* entry;
        const char* line;  // the end of the skip line; null for an entry that is read
    } cases[] = {
        {R"({"status":0,"moduleId":3000000000})", "moduleId is a number, not a 32-bit integer"},
        {R"({"status":0,"moduleId":-2147483649})", "moduleId is a number, not a 32-bit integer"},
        {R"({"status":-1.9,"moduleId":21,"installPath":"/m21"})", "status is a number, not a 32-bit integer"},
        {R"({"status":true,"moduleId":22})", "status is a boolean, not a 32-bit integer"},
        {R"({"status":"1","moduleId":23})", "status is a string, not a 32-bit integer"},
        {R"({"status":1,"moduleId":24,"fileId":[1]})", "fileId is an array, not a 32-bit integer"},
        {R"({"status":1,"moduleId":25,"name":{"a":1}})", "name is an object, not a text"},
        {R"({"status":-1,"moduleId":26,"installPath":["/m26"]})", "installPath is an array, not a text"},
        {R"({"status":1,"moduleId":27,"uri":[],"md5":"d"})", "uri is an array, not a text"},
        {R"({"status":1,"moduleId":28,"md5":{}})", "md5 is an object, not a text"},
        // Whole numbers of 32 bits in any JSON spelling, and null members, are read.
        {R"({"status":1.0,"moduleId":2147483647,"fileId":-2147483648,"name":"edge"})", nullptr},
        {R"({"status":0,"moduleId":9,"fileId":null,"name":null})", nullptr},
    };
    std::string answer = R"({"returnData":[)";
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        answer += (i == 0 ? "" : ",") + std::string(cases[i].entry);
        if (cases[i].line != nullptr) {
            expected.push_back("ERROR skip entry " + std::to_string(i) + " of returnData: " + cases[i].line + "\n");
        }
    }
    RecordingActions actions;
    std::vector<ModuleInfo> list = {watched(1, "was-watched", 2)};
    applyCheckModulesAnswer(parse(answer + "]}"), list, actions);

    EXPECT_EQ(ids(list), (std::vector<int32_t>{2147483647, 9}));
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"install 2147483647", "report 2147483647 0"}));
    std::vector<std::string> lines;
    for (const auto& entry : logEntries(logText())) lines.push_back(entry.first + " " + entry.second);
    EXPECT_EQ(lines, expected);
}

TEST_F(CheckModulesTest, EachInstallIsGivenThePlacesOfTheReplacedListAndOfTheEntriesBeforeIt) {
    RecordingActions actions;
    std::vector<ModuleInfo> list = {watched(1, "a"), watched(2, "b")};
    // Uninstalled, unknown and skipped entries hold no place; installed ones do,
    // whatever their result.
    applyCheckModulesAnswer(parse(R"({"returnData":[{"status":0,"moduleId":3},{"status":-1,"moduleId":4},
        {"status":2,"moduleId":5},{"status":1,"moduleId":7,"name":"seven"},{"status":"x","moduleId":8},
        {"status":0,"moduleId":6},{"status":1,"moduleId":9,"name":"nine"}]})"),
                            list, actions);
    EXPECT_EQ(actions.places, (std::vector<std::string>{"1 2 3", "1 2 3 7 6"}));
}

TEST_F(CheckModulesTest, EntryFieldsAreCopiedIntoTheWatchedRecord) {
    RecordingActions actions;
    std::vector<ModuleInfo> list;
    applyCheckModulesAnswer(parse(R"({"returnData":[{"status":0,"moduleId":11,"fileId":22,"name":"n",
        "uri":"http://h/p","md5":"d41d8cd98f00b204e9800998ecf8427e","installPath":"C:\\x"}]})"),
                            list, actions);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fileId, 22);
    EXPECT_EQ(list[0].name, "n");
    EXPECT_EQ(list[0].uri, "http://h/p");
    EXPECT_EQ(list[0].md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(list[0].installPath, "C:\\x");
}

TEST_F(CheckModulesTest, UnknownStatusIsLoggedWithTheEntryAndSkipped) {
    const std::string longName(100000, 'n');
    const std::string longShown = "{\"name\":\"" + longName.substr(0, kQuotedTextLimit - 9) + "...[" +
                                  std::to_string(longName.size() - (kQuotedTextLimit - 9) + 13) + " more bytes]";
    const struct {
        const char* name;
        std::string answer;
        std::string data;  // the entry as the line shows it
    } cases[] = {
        {"entry", R"({"returnData":[{"status":2,"moduleId":5}]})", R"({"moduleId":5,"status":2})"},
        // A stray byte of another code page is one U+FFFD; the letters after it stay.
        {"not UTF-8", "{\"returnData\":[{\"status\":2,\"name\":\"Caf\xE9 ab\"}]}",
         R"({"name":"Caf\ufffd ab","status":2})"},
        {"the password quoted", std::string(R"({"returnData":[{"status":2,"name":")") + kTestPassword + "\"}]}",
         R"({"name":"***","status":2})"},
        {"long entry", R"({"returnData":[{"status":2,"name":")" + longName + "\"}]}", longShown},
        {"a presigned package address",
         R"({"returnData":[{"status":2,"uri":"https://u:p@b.example/pkg?X-Amz-Signature=9f86&sig=c2ln"}]})",
         R"({"status":2,"uri":"https://***@b.example/pkg?X-Amz-Signature=***&sig=***"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_.path() / "logs" / "brimlock.log");
        RecordingActions actions;
        std::vector<ModuleInfo> list;
        applyCheckModulesAnswer(parse(c.answer), list, actions);
        auto entries = logEntries(logText());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, "ERROR");
        EXPECT_EQ(entries[0].second, "unknow status: 2, data: " + c.data + "\n\n");
    }
}

TEST_F(CheckModulesTest, ExchangeOutcomesAndWhatTheyLeaveOfTheWatchList) {
    struct Case {
        std::string body;
        int result;
        std::vector<int32_t> watchList;
        const char* logged;
        const char* exception = nullptr;  // the end of the exception line, when logged is null
    };
    // Bounds on the work an answer causes: 20,001 entries, or a text of more values
    // than are ever parsed, are refused whole before anything is done.
    std::string tooManyEntries = R"({"returnCode":0,"returnData":[{})";
    for (int i = 1; i < 20001; ++i) tooManyEntries += ",{}";
    tooManyEntries += "]}";
    std::string tooManyValues = R"({"returnCode":0,"returnData":[0)";
    for (int i = 0; i < 250000; ++i) tooManyValues += ",0";
    tooManyValues += "]}";
    const Case cases[] = {
        {R"({"returnCode":0,"returnData":[{"status":0,"moduleId":3}]})", 0, {3}, "check modules succ.\n"},
        {R"({"returnCode":1,"returnMsg":"no such host"})",
         -1,
         {1, 2},
         "check modules error, retcode : 1, msg : no such host.\n"},
        {"<html>busy</html>", -1, {1, 2}, "check modules error: received from http fail.\n"},
        {"", -1, {1, 2}, "check modules error: received from http fail.\n"},
        {R"({"returnCode":"0"})", -1, {1, 2}, nullptr},
        // A malformed entry is skipped; the ones after it are still carried out.
        {R"({"returnCode":0,"returnData":[{"status":0,"moduleId":3},{"status":0,"moduleId":"4"},
            {"status":0,"moduleId":5}]})",
         0,
         {3, 5},
         "check modules succ.\n"},
        {tooManyEntries, -1, {1, 2}, nullptr, "exception: returnData holds 20001 entries, more than 20000.\n"},
        {tooManyValues, -1, {1, 2}, nullptr, "exception: answer holds more than 250000 JSON values.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 200));
        control_.answer("POST", "/brimlock", c.body);
        std::filesystem::remove(dir_.path() / "logs" / "brimlock.log");
        RecordingActions actions;
        std::vector<ModuleInfo> list = {watched(1, "a", 2), watched(2, "b", 1)};
        EXPECT_EQ(checkModules(httpSettings(), list, actions), c.result);
        EXPECT_EQ(ids(list), c.watchList);
        if (c.result != 0 && c.watchList.size() == 2) {
            EXPECT_EQ(list[0].failCount, 2);
            EXPECT_EQ(list[1].failCount, 1);
        }
        auto entries = logEntries(logText());
        ASSERT_FALSE(entries.empty());
        if (c.logged != nullptr) {
            EXPECT_EQ(entries.back().second, c.logged);
        } else {
            EXPECT_EQ(entries.back().second.rfind("check modules error, response: ", 0), 0u) << entries.back().second;
            EXPECT_NE(entries.back().second.find(", exception: "), std::string::npos);
            if (c.exception != nullptr) {
                const std::string& line = entries.back().second;
                const std::string end = c.exception;
                EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end);
            }
        }
    }
}

TEST_F(CheckModulesTest, AnswersAreTakenUpTo16MiB) {
    if (kReallocCopiesAlways) GTEST_SKIP() << "too slow under AddressSanitizer";
    std::string body = R"({"returnCode":0,"returnData":[{"status":0,"moduleId":3}]})";
    body.resize(kMaxCheckModulesAnswerSize, ' ');
    control_.answer("POST", "/brimlock", body);
    RecordingActions actions;
    std::vector<ModuleInfo> list = {watched(1, "a", 2)};
    EXPECT_EQ(checkModules(httpSettings(), list, actions), 0);
    EXPECT_EQ(ids(list), std::vector<int32_t>{3});

    control_.answer("POST", "/brimlock", body + " ");
    EXPECT_EQ(checkModules(httpSettings(), list, actions), -1);
    EXPECT_EQ(ids(list), std::vector<int32_t>{3});
    auto entries = logEntries(logText());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().second,
              std::string("check modules error: ") + curl_easy_strerror(CURLE_WRITE_ERROR) + ".\n");
}

TEST_F(CheckModulesTest, UnreachableServerIsATransferFailure) {
    ClientSettings settings = httpSettings();
    settings.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/brimlock";
    RecordingActions actions;
    std::vector<ModuleInfo> list = {watched(1, "a", 2)};
    EXPECT_EQ(checkModules(settings, list, actions), -1);
    EXPECT_EQ(ids(list), std::vector<int32_t>{1});
    auto entries = logEntries(logText());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().second, "check modules error: Couldn't connect to server.\n");
}

TEST_F(CheckModulesTest, RequestCarriesTheEnvelopeWithThePayload) {
    control_.answer("POST", "/brimlock", "{}");
    RecordingActions actions;
    std::vector<ModuleInfo> list = {watched(12, "a")};
    actions.markers["a"] = true;
    ASSERT_EQ(checkModules(httpSettings(), list, actions), 0);
    auto requests = posts(control_);
    ASSERT_EQ(requests.size(), 1u);
    Json::Value envelope = parse(requests[0].body);
    EXPECT_EQ(envelope["interface"]["interfaceName"].asString(), "CheckModules");
    EXPECT_EQ(envelope["interface"]["para"]["installed"][0].asInt(), 12);
    EXPECT_EQ(envelope["interface"]["para"]["uuid"].asString(), kTestUuid);
    EXPECT_TRUE(list.empty());
}
