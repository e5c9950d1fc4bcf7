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

TEST(SecretTest, TheSecretIsRemovedFromStatusMessageWhateverWritesIt) {
    setSecret("Pa55-w0rd");
    formatStatusMessage("server said: bad Pa55-w0rd%s", "Pa55-w0rd!");
    EXPECT_STREQ(statusMessage(), "server said: bad !");
    setStatusMessage("xPa55-w0rdPa55-w0rdy");
    EXPECT_STREQ(statusMessage(), "xy");
    setSecret("");
    setStatusMessage("Pa55-w0rd");
    EXPECT_STREQ(statusMessage(), "Pa55-w0rd");
}
