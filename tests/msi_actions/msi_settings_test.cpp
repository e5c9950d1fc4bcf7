// The settings that the Windows installer writes into a new base.conf: which
// properties there are, how a given value lands in the file so that the agent
// reads it back unchanged, and the packing of a custom action's data.

#include "msi_actions/msi_settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "agent/setting_table.h"
#include "msi_actions/agent_product.h"
#include "platform/profile_parser.h"
#include "update/kept_package.h"

namespace {

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shippedDefaults() { return fileText(BRIMLOCK_DEFAULT_SETTINGS_FILE); }

// The installer takes its properties from the shipped defaults, which the settings
// table makes: every row is a property, in the table's order.
TEST(MsiSettings, EverySettingOfTheTableIsAProperty) {
    std::vector<std::string> expected;
    for (const SettingRow& row : kSettingRows) expected.push_back(row.name);
    EXPECT_EQ(expected, msi_actions::settingNames(shippedDefaults()));
    EXPECT_EQ("METADATAHOST", msi_actions::propertyName("metadataHost"));
    EXPECT_EQ("USECA", msi_actions::propertyName("useCA"));
}

// A setting that can hold a credential is hidden from the installer's log: the
// package's MsiHiddenProperties names exactly the table's hidden rows and the
// action data that carries them all.
TEST(MsiSettings, ThePackageHidesTheHiddenSettingsOfTheTable) {
    const std::string wxs = fileText(BRIMLOCK_PACKAGE_WXS_FILE);
    const std::string key = "<Property Id=\"MsiHiddenProperties\" Value=\"";
    const size_t at = wxs.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = wxs.find('"', at + key.size());
    std::set<std::string> listed;
    std::istringstream value(wxs.substr(at + key.size(), end - at - key.size()));
    for (std::string name; std::getline(value, name, ';');) listed.insert(name);
    const std::vector<std::string> hidden = msi_actions::hiddenProperties();
    std::set<std::string> expected(hidden.begin(), hidden.end());
    expected.insert("WriteSettings");
    EXPECT_EQ(expected, listed);
}

// The update installer finds the agent's product by these codes: a package whose
// upgrade code or program component differed would make every MSI host take the
// executable swap, and the update would never reach Windows' record. The removal's
// conditions read the variable that the agent's update sets for msiexec.
TEST(MsiSettings, ThePackageHasTheCodesAndTheVariableThatTheUpdateUses) {
    std::string wxs = fileText(BRIMLOCK_PACKAGE_WXS_FILE);
    for (char& c : wxs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto braceless = [](const char* code) { return std::string(code).substr(1, std::strlen(code) - 2); };
    EXPECT_NE(std::string::npos, wxs.find("UPGRADECODE=\"" + braceless(kAgentUpgradeCode) + "\""));
    EXPECT_NE(std::string::npos, wxs.find("<UPGRADE ID=\"" + braceless(kAgentUpgradeCode) + "\""));
    EXPECT_NE(std::string::npos,
              wxs.find("<COMPONENT ID=\"PROGRAM\" GUID=\"" + braceless(kAgentProgramComponent) + "\""));
    const std::string condition = std::string("NOT (%") + kAgentUpdateEnvironment + "=\"1\")";
    int conditions = 0;
    for (size_t at = wxs.find(condition); at != std::string::npos; at = wxs.find(condition, at + 1)) ++conditions;
    EXPECT_EQ(2, conditions) << "the removal's data and its action both leave the update's files";
}

// The kept packages are found by name: this version's, not another file's.
TEST(MsiSettings, KeptPackagesAreNamedByVersion) {
    const std::string suffix = keptPackageSuffix();
    const std::pair<std::string, std::string> cases[] = {
        {"brimlock-agent-package-1.0.1" + suffix, "1.0.1"},
        {"brimlock-agent-package-" + suffix, ""},
        {"brimlock-agent-package-1.0.1" + suffix + ".tmp", ""},
        {"other-package-1.0.1" + suffix, ""},
        {"brimlock-agent-package-1.0.1" + std::string(suffix == ".msi" ? ".exe" : ".msi"), ""},
    };
    for (const auto& [name, version] : cases) EXPECT_EQ(version, keptPackageVersion(name)) << name;
    EXPECT_EQ(".\\journal\\known-good\\brimlock-agent-package-2.0" + suffix, keptPackagePath("2.0"));
}

TEST(MsiSettings, OnlyCommentedSettingsOfSectionAllCount) {
    const std::string text =
        ";top=1\r\n[All]\r\n; The url=comment\r\n;url=\r\n;9x=1\r\nkept=1\r\n[Other]\r\n;other=2\r\n";
    EXPECT_EQ(std::vector<std::string>{"url"}, msi_actions::settingNames(text));
}

// Each value as the agent's reader gets it back from the written file.
TEST(MsiSettings, GivenValuesReadBackUnchanged) {
    const std::vector<std::string> values = {"https://ctl.example/api",
                                             "p;w=d#1",
                                             " leading blank",
                                             "trailing blank ",
                                             "\"quoted\"",
                                             "'single'",
                                             "\"half",
                                             "x",
                                             std::string(1023, 'a')};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        std::string error;
        const auto text =
            msi_actions::renderSettings(shippedDefaults(), {{"password", value}, {"checktime", "5"}}, error);
        ASSERT_TRUE(text.has_value()) << error;
        EXPECT_EQ(value, platform::findProfileValue(*text, "All", "password").value_or("<missing>"));
        EXPECT_EQ(5, platform::parseProfileInt(platform::findProfileValue(*text, "All", "checktime").value_or("")));
        // The other settings stay comments with their defaults.
        EXPECT_FALSE(platform::findProfileValue(*text, "All", "url").has_value());
        EXPECT_NE(std::string::npos, text->find("\r\n;interval=60\r\n"));
    }
}

TEST(MsiSettings, TheFileKeepsTheDefaultsWithWindowsLineEnds) {
    std::string error;
    const auto text = msi_actions::renderSettings(shippedDefaults(), {}, error);
    ASSERT_TRUE(text.has_value());
    std::string expected;
    std::istringstream in(shippedDefaults());
    for (std::string line; std::getline(in, line);) expected += line + "\r\n";
    EXPECT_EQ(expected, *text);
}

TEST(MsiSettings, ValuesTheFileCannotHoldAreRefused) {
    struct Case {
        std::string value;
        std::string error;
    };
    const Case cases[] = {
        {"two\nlines", "PROXY holds a line break, which base.conf cannot hold"},
        {"cr\r", "PROXY holds a line break, which base.conf cannot hold"},
        {std::string(1024, 'a'), "PROXY is longer than the 1023 characters that the agent reads"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(msi_actions::renderSettings(shippedDefaults(), {{"proxy", c.value}}, error).has_value());
        EXPECT_EQ(c.error, error);
    }
}

// The installer's verbose log shows a deferred action's data as "[data<=>...]Name"
// and takes the name after the first ']': packed data holds no character but
// [0-9a-f.], whatever the settings hold.
TEST(MsiSettings, PackedFieldsCarryAnyCharacterAndHoldNoBracket) {
    const std::vector<std::string> fields = {"C:\\Program Files\\Brimlock\\",
                                             "",
                                             "password",
                                             "ab]SECRET[x",
                                             "\"q'uo\"te\"",
                                             "%PATH%[1]",
                                             "12:3",
                                             "a\tb;c",
                                             "\xe9\xff",
                                             "."};
    const std::string packed = msi_actions::packFields(fields);
    EXPECT_EQ(std::string::npos, packed.find_first_not_of("0123456789abcdef.")) << packed;
    EXPECT_EQ(std::string::npos, packed.find("SECRET"));
    EXPECT_EQ(fields, msi_actions::unpackFields(packed));
    EXPECT_EQ(std::vector<std::string>{}, msi_actions::unpackFields(""));
    EXPECT_EQ(std::vector<std::string>{""}, msi_actions::unpackFields("."));
    for (const char* broken : {"41", "4.", "414", "4g.", "41.4", "3:ab", "41A1."}) {
        EXPECT_FALSE(msi_actions::unpackFields(broken).has_value()) << broken;
    }
}

}  // namespace
