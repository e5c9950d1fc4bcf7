// A batch file's path with '%' or '!': cmd expands %name% and !name! even inside
// the quotes, so such a path could run a script other than the one whose existence
// (and trust) was checked. Two scripts show it: C:\m%OS%\... and the folder that
// cmd reads it as, mWindows_NT.
#include <gtest/gtest.h>

#include "../platform_test.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

TEST(BatchPathTest, APathThatCmdWouldExpandIsRefused) {
    TempDir dir;
    const std::string named = agentPath(dir.write("m%OS%\\admin\\trystart.bat", "exit 3\r\n"));
    dir.write("mWindows_NT\\admin\\trystart.bat", "exit 5\r\n");
    const std::string bang = agentPath(dir.write("m!OS!\\admin\\trystart.bat", "exit 3\r\n"));
    const std::string plain = agentPath(dir.write("plain\\admin\\trystart.bat", "exit 3\r\n"));

    for (const std::string& script : {named, bang}) {
        SCOPED_TRACE(script);
        const platform::ProgramRun run = platform::runHidden(script, "", 60);
        EXPECT_EQ(platform::ProgramRun::StartFailed, run.outcome) << "exit code " << run.exitCode;
        EXPECT_EQ(123, run.errorCode);  // ERROR_INVALID_NAME
    }
    const platform::ProgramRun run = platform::runHidden(plain, "", 60);
    EXPECT_EQ(platform::ProgramRun::Exited, run.outcome);
    EXPECT_EQ(3u, run.exitCode);
}

}  // namespace
