// The real pvBrimlock.exe refuses its own folder and entries as install paths,
// for a module and for its own update (moduleId 6), whatever the spelling: the
// short name, another drive letter for the same folder (a drive of the prefix made
// for the test), and the stream syntax, which names a folder's index. A share
// (\\127.0.0.1\C$\...) cannot be shown here: Wine opens no share. The system's
// places are refused in any spelling too.

#include <cstdlib>
#include <string>

#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

class WineRefusalTest : public WineAgentTest {
protected:
    void TearDown() override {
        if (!drive_.empty()) fs::remove(drive_);
        WineAgentTest::TearDown();
    }

    // The folder as drive Y: of the prefix; empty when the letter is taken.
    std::string throughOtherDrive(const fs::path& folder) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) return std::string();
        const fs::path drive = fs::path(prefix) / "dosdevices" / "y:";
        std::error_code error;
        fs::create_directory_symlink(folder.parent_path(), drive, error);
        if (error) return std::string();
        drive_ = drive;
        return "Y:\\" + folder.filename().string();
    }

    // The folder's short name as Wine's cmd gives it.
    std::string shortName(const fs::path& folder) const {
        const std::string command = "for %I in (" + windowsPath(folder) + ") do @echo %~sI";
        std::string out = runWine("cmd /c " + shellQuote(command)).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
        return out;
    }

    fs::path drive_;
};

TEST_F(WineRefusalTest, OtherSpellingsOfTheAgentsFolderAreRefused) {
    const std::string folder = windowsPath(instance());
    const std::string shortForm = shortName(instance());
    const std::string otherDrive = throughOtherDrive(instance());
    ASSERT_FALSE(shortForm.empty());
    ASSERT_NE(folder, shortForm);
    ASSERT_FALSE(otherDrive.empty());
    struct Row {
        int moduleId;
        std::string installPath;
        std::string reason;
    };
    const Row rows[] = {
        {301, shortForm, "it is the agent's folder"},
        {302, shortForm + "\\ETC\\conf", "it is the agent's own entry etc or inside it"},
        // Wine names a program through the drive whose folder holds it most
        // closely: once Y: exists the agent is Y:\instance\pvBrimlock.exe to itself,
        // and Z: is the other drive.
        {303, otherDrive, "it is the agent's folder"},
        {304, otherDrive + "\\journal", "it is the agent's own entry journal or inside it"},
        {306, folder, "it is the agent's folder"},
        {307, folder + "\\logs\\old", "it is the agent's own entry logs or inside it"},
        {305, folder + "\\etc::$INDEX_ALLOCATION", "it names a stream of a file (a ':' after the drive)"},
        // The agent's own update, whose installPath is moved aside like a module's.
        {6, shortForm + "\\JOURNAL", "it is the agent's own entry journal or inside it"},
    };
    writeInstallerPackage("sample.exe", {});
    std::vector<Json::Value> entries;
    for (const Row& row : rows) {
        entries.push_back(
            stateEntry(1, row.moduleId, 1, "m" + std::to_string(row.moduleId), row.installPath, "sample.exe"));
    }
    writeState(entries);
    ASSERT_NO_FATAL_FAILURE(startAgent());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.installPath);
        // Module 6's first report is the agent's own start.
        const size_t count = row.moduleId == 6 ? 2 : 1;
        ASSERT_TRUE(waitForReports(row.moduleId, count)) << diagnostics();
        const std::string message = para(reports(row.moduleId)[count - 1])["msg"].asString();
        EXPECT_EQ("refused installPath " + row.installPath + ": " + row.reason + ".", message);
    }
    EXPECT_TRUE(fs::is_regular_file(instance() / "etc" / "base.conf"));
    EXPECT_FALSE(fs::exists(instance().string() + ".BRIMLOCK"));
}

// The entries give no package: an install that got past the refusals would stop at
// its download. Wine names its folders C:\windows and C:\users.
TEST_F(WineRefusalTest, TheSystemsPlacesAreRefusedInAnySpelling) {
    struct Row {
        int moduleId;
        std::string installPath;
        std::string reason;
    };
    const std::string is = "it is the system's folder ";
    const std::string inside = "it lies inside the system's folder ";
    // The same folders through drive Z:, which Wine maps to the Linux root.
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    const std::string driveC = shortName(fs::path(prefix) / "drive_c");
    ASSERT_EQ(0u, driveC.rfind("Z:\\", 0)) << driveC;
    const std::string programFiles = driveC + "\\program files";
    const std::string windows = windowsPath(fs::path(prefix) / "drive_c" / "windows");
    const Row rows[] = {
        {341, "C:\\windows", is + "C:\\windows"},
        {342, "c:\\WINDOWS\\System32\\drivers\\etc", inside + "C:\\windows"},
        {343, windows + "\\system32", inside + "C:\\windows"},
        // Through another drive, with short names and in another case.
        {344, programFiles, is + "C:\\Program Files"},
        {345, "C:\\Program Files (x86)", is + "C:\\Program Files (x86)"},
        {346, "C:\\ProgramData\\", is + "C:\\ProgramData"},
        {347, "C:\\Users", is + "C:\\users"},
        {6, "C:\\windows\\brimlock", inside + "C:\\windows"},
    };
    std::vector<Json::Value> entries;
    for (const Row& row : rows) {
        entries.push_back(stateEntry(1, row.moduleId, 1, "m" + std::to_string(row.moduleId), row.installPath));
    }
    // Inside a folder of other software's a module may live: this one reaches its
    // download. (Named as the system names it: only 344 names its folder, in
    // another spelling, which the check of overlapping modules compares as text.)
    entries.push_back(stateEntry(1, 349, 1, "m349", "C:\\Program Files\\m349"));
    writeState(entries);
    ASSERT_NO_FATAL_FAILURE(startAgent());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.installPath);
        const size_t count = row.moduleId == 6 ? 2 : 1;
        ASSERT_TRUE(waitForReports(row.moduleId, count)) << diagnostics();
        const std::string message = para(reports(row.moduleId)[count - 1])["msg"].asString();
        EXPECT_EQ("refused installPath " + row.installPath + ": " + row.reason + ".", message);
    }
    ASSERT_TRUE(waitForReports(349, 1)) << diagnostics();
    EXPECT_EQ(0u, para(reports(349)[0])["msg"].asString().rfind("download file error", 0))
        << para(reports(349)[0])["msg"].asString();
}

}  // namespace
