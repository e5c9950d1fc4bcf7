// The agent binary against the development server: what the answers of the poll do
// to the watch list. The modules here are laid out by the test, not installed, so
// the runs need no start supervision.

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kRunningProbe =
    "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\necho probe >> \"$here/probes\"\nexit 1\n";

std::vector<int> installedOf(const Json::Value& poll) {
    std::vector<int> out;
    for (const Json::Value& id : poll["installed"]) out.push_back(id.asInt());
    return out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST_F(AgentE2eTest, RunsTheUninstallScriptReportsMinusTwoAndSkipsAnUnknownStatus) {
    const std::string gone = modulePath("gone");
    const std::string kept = modulePath("kept");
    writeModuleFile("gone", "admin/uninstall.bat", "echo removed >> \"$(dirname \"$0\")/../uninstalled\"\nexit 3\n");
    writeModuleFile("kept", "admin/trystart.bat", kRunningProbe);
    writeState({stateEntry(2, 201, 1, "odd", modulePath("odd")), stateEntry(-1, 202, 2, "gone", gone),
                stateEntry(0, 203, 3, "kept", kept)});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();

    const std::vector<Json::Value> uninstalls = reports(202);
    ASSERT_FALSE(uninstalls.empty()) << diagnostics();
    EXPECT_EQ(-2, para(uninstalls[0])["status"].asInt());
    EXPECT_EQ(2, para(uninstalls[0])["fileId"].asInt());
    EXPECT_EQ("execute " + gone + "\\admin\\uninstall.bat, ret = 3.", para(uninstalls[0])["msg"].asString());
    EXPECT_NE("", readFile(fs::path(gone) / "uninstalled"));
    EXPECT_TRUE(reports(201).empty()) << "an unknown status is not reported";

    const std::string log = agentLog();
    EXPECT_TRUE(containsInOrder(log, {"unknow status: 2, data: {", "\"moduleId\":201", "check modules succ."}))
        << diagnostics();
    EXPECT_TRUE(containsInOrder(log, {"check modules succ.", "execute " + kept + "\\admin\\trystart.bat, ret = 1."}))
        << diagnostics();
    EXPECT_EQ(std::string::npos, log.find(modulePath("odd") + "\\admin"));

    // Only the watched module is named; the removed and the skipped ones are not.
    const Json::Value& poll = para(requests("CheckModules")[1]);
    EXPECT_EQ(std::vector<int>{203}, installedOf(poll));
    EXPECT_FALSE(poll.isMember("uninstalled"));
    // An uninstall removes no marker; none was ever made here.
    EXPECT_FALSE(fs::exists(instance() / "modules"));
}

TEST_F(AgentE2eTest, KeepsItsWatchListThroughARefusalAndATransferFailureAndSkipsAMalformedEntry) {
    for (const char* name : {"steady", "first", "late"}) writeModuleFile(name, "admin/trystart.bat", kRunningProbe);
    writeModuleFile("fraction", "admin/uninstall.bat", "echo removed >> \"$(dirname \"$0\")/../uninstalled\"\n");
    writeState({stateEntry(0, 401, 1, "steady", modulePath("steady"))});
    ASSERT_NO_FATAL_FAILURE(startAgent());

    // Each fault is switched on after the poll before it, half a cycle of five
    // iterations ahead of the poll it is meant for.
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    ASSERT_TRUE(control(R"({"faults":{"CheckModules":"refuse:go away"}})"));
    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();
    ASSERT_TRUE(control(R"({"faults":{"CheckModules":"close"}})"));
    ASSERT_TRUE(waitForRequests("CheckModules", 3)) << diagnostics();
    // Malformed entries first and between the good ones: none may end the answer,
    // and none is taken for an install or an uninstall.
    Json::Value wideId = stateEntry(0, 0, 5, "wide", modulePath("wide"));
    wideId["moduleId"] = Json::UInt(3000000000u);
    Json::Value stringId = stateEntry(0, 0, 5, "bad", modulePath("bad"));
    stringId["moduleId"] = "x";
    Json::Value fraction = stateEntry(0, 405, 5, "fraction", modulePath("fraction"));
    fraction["status"] = -1.9;
    Json::Value boolean = stateEntry(0, 406, 6, "boolean", modulePath("boolean"), "sample-module.sh");
    boolean["status"] = true;
    writeState({wideId, stateEntry(0, 403, 3, "first", modulePath("first")), stringId, fraction, boolean,
                stateEntry(0, 402, 2, "late", modulePath("late"))});
    ASSERT_TRUE(control(R"({"clear":true})"));
    ASSERT_TRUE(waitForRequests("CheckModules", 5)) << diagnostics();

    const std::vector<Json::Value> polls = requests("CheckModules");
    EXPECT_EQ(std::vector<int>{401}, installedOf(para(polls[1])));
    EXPECT_EQ(std::vector<int>{401}, installedOf(para(polls[2]))) << "the refusal changed the watch list";
    EXPECT_EQ(std::vector<int>{401}, installedOf(para(polls[3]))) << "the transfer failure changed the watch list";
    // The list is rebuilt from the well-formed entries, before and after the others.
    EXPECT_EQ((std::vector<int>{403, 402}), installedOf(para(polls[4])));

    const std::string log = agentLog();
    EXPECT_TRUE(containsInOrder(log, {"check modules succ.", "check modules error, retcode : 1, msg : go away.",
                                      "check modules error: Server returned nothing (no headers, no data).",
                                      "skip entry 0 of returnData: moduleId is a number, not a 32-bit integer",
                                      "skip entry 2 of returnData: moduleId is a string, not a 32-bit integer",
                                      "skip entry 3 of returnData: status is a number, not a 32-bit integer",
                                      "skip entry 4 of returnData: status is a boolean, not a 32-bit integer",
                                      "check modules succ."}))
        << diagnostics();
    EXPECT_EQ(std::string::npos, log.find("exception")) << diagnostics();
    // Probed in each of the fifteen iterations up to the fourth poll, the failed polls
    // included, and never after it.
    const std::string steady = "execute " + modulePath("steady") + "\\admin\\trystart.bat, ret = 1.";
    EXPECT_EQ(15u, count(log, steady));
    EXPECT_TRUE(containsInOrder(log, {"skip entry 4", "execute " + modulePath("late") + "\\admin\\trystart.bat"}));
    EXPECT_FALSE(fs::exists(fs::path(modulePath("fraction")) / "uninstalled")) << "status -1.9 ran the uninstall";
    EXPECT_TRUE(requests("package").empty()) << "status true installed";
    EXPECT_TRUE(reports(405).empty() && reports(406).empty());
}
