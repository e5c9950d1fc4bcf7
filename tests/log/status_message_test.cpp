#include "log/status_message.h"
#include "log/secret.h"

#include <gtest/gtest.h>

#include <string>

TEST(StatusMessageTest, EveryWriteReplacesTheWholeText) {
    setStatusMessage("install succ.");
    EXPECT_STREQ(statusMessage(), "install succ.");
    formatStatusMessage("execute %s, ret = %d.", ".\\installer.exe", 5);
    EXPECT_STREQ(statusMessage(), "execute .\\installer.exe, ret = 5.");
    setStatusMessage("");
    EXPECT_STREQ(statusMessage(), "");
}

TEST(StatusMessageTest, LongTextsAreCutTo4095Characters) {
    const std::string longText(5000, 'a');
    formatStatusMessage("%s", longText.c_str());
    EXPECT_EQ(std::string(statusMessage()), longText.substr(0, 4095));
    setStatusMessage(longText.c_str());
    EXPECT_EQ(std::string(statusMessage()), longText.substr(0, 4095));
}

TEST(StatusMessageTest, TheAgentsOwnWordsStayWhateverThePassword) {
    setSecret("a");
    setStatusMessage("blagent starting.");
    EXPECT_STREQ(statusMessage(), "blagent starting.");
    setSecret("1");
    formatStatusMessage("execute %s, ret = %d.", maskSecret("C:\\m1\\x.bat").c_str(), 1);
    EXPECT_STREQ(statusMessage(), "execute C:\\m***\\x.bat, ret = 1.");
    setSecret("");
}
