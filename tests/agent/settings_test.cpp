#include "agent/settings.h"
#include "agent/agent.h"
#include "agent/setting_table.h"
#include "agent/settings_file.h"

#include "log/logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Loaded {
    AgentSettings settings;
    std::string log;
};

// Loads the settings from a base.conf with the given text (none when null), in a
// working directory with a logs folder so that the bound messages can be read.
Loaded load(const char* conf) {
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    fs::create_directory(dir.path() / "logs");
    if (conf != nullptr) dir.write("etc/base.conf", conf);
    Loaded loaded{loadSettings(kConfigFile), ""};
    loaded.log = readFile(dir.path() / "logs" / "brimlock.log");
    return loaded;
}

// The log text after each entry's "[date time][LEVEL] " header.
std::string withoutHeaders(const std::string& log) {
    std::string out;
    size_t pos = 0;
    while ((pos = log.find("] ", log.find("][", pos))) != std::string::npos) {
        size_t next = log.find("\n[", pos);
        out += log.substr(pos + 2, next == std::string::npos ? std::string::npos : next + 1 - pos - 2);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return out;
}

}  // namespace

// Every row of the table, as a file sets it: an integer's default when unset, its
// lowest and highest values as given, one below the lowest and one above the
// highest with their messages; a text's default when unset.
TEST(SettingsTest, EachRowsDefaultAndBoundsComeFromTheTable) {
    const Loaded unset = load("[All]\n");
    EXPECT_EQ(unset.log, "");
    for (const SettingRow& row : kSettingRows) {
        SCOPED_TRACE(row.name);
        if (row.text.isSet()) {
            EXPECT_EQ(row.text.of(unset.settings), row.defaultText);
            continue;
        }
        EXPECT_EQ(row.integer.of(unset.settings), row.defaultNumber * row.scale);
        const bool hasLowest = row.lowest != std::numeric_limits<int32_t>::min();
        const bool hasHighest = row.highest != std::numeric_limits<int32_t>::max();
        const int64_t belowLowest = int64_t(row.lowest) - 1;
        const int64_t aboveHighest = int64_t(row.highest) + 1;
        const std::string label = std::string("invalid ") + row.label + ": ";
        const struct {
            bool applies;
            int64_t value;  // as the file gives it
            int32_t read;   // as the reader takes it, before the scale
            std::string messages;
        } cases[] = {
            {hasLowest, row.lowest, row.lowest, ""},
            {hasLowest, belowLowest, row.belowLowest,
             label + std::to_string(belowLowest) + ", use default: " + std::to_string(row.belowLowest) + "\n"},
            {hasHighest, row.highest, row.highest, ""},
            {hasHighest, aboveHighest, row.highest,
             label + std::to_string(aboveHighest) + ", use maximum: " + std::to_string(row.highest) + "\n"},
        };
        for (const auto& c : cases) {
            if (!c.applies) continue;
            SCOPED_TRACE(c.value);
            const Loaded l = load(("[All]\n" + std::string(row.name) + "=" + std::to_string(c.value) + "\n").c_str());
            EXPECT_EQ(row.integer.of(l.settings), c.read * row.scale);
            EXPECT_EQ(withoutHeaders(l.log), c.messages);
        }
    }
    // Settings made in code start from the same defaults, and the derived fields are
    // those of no url.
    EXPECT_EQ(describeSettings(AgentSettings()), describeSettings(unset.settings));
    EXPECT_EQ(unset.settings.client.reportUrl, "");
    EXPECT_FALSE(unset.settings.client.isHttps);
    EXPECT_EQ(unset.settings.client.metadataHost, kDefaultMetadataHost);
    EXPECT_FALSE(unset.settings.deploy.packageKeys.required());
    EXPECT_EQ(load(nullptr).log, "");
}

// What the walk of the table does not show: the messages' exact words, values far
// outside and inside the bounds, the messages of two settings in the table's
// order, the reader's 32-bit wrap and a section of another name.
TEST(SettingsTest, BoundMessagesAsTheyAreLogged) {
    const struct {
        const char* conf;
        const char* name;  // the row whose value is checked
        int32_t value;     // as the field holds it
        const char* messages;
    } cases[] = {
        {"[All]\nchecktime=4\n", "checktime", 5, "invalid check time: 4, use default: 5\n"},
        {"[All]\ninterval=2147484\n", "interval", 2147483000, "invalid interval: 2147484, use maximum: 2147483\n"},
        {"[All]\ninterval=90\n", "interval", 90000, ""},
        {"[All]\nchecktime=-3\ninterval=-1\n", "interval", 60000,
         "invalid check time: -3, use default: 5\ninvalid interval: -1, use default: 60\n"},
        {"[All]\ninterval=4000000000\n", "interval", 60000, "invalid interval: -294967296, use default: 60\n"},
        {"[Other]\nchecktime=4\n", "checktime", 10, ""},
        // libcurl takes 0 as no limit at all, so 0 and below are bound like the others.
        {"[All]\ntimeout=-7\n", "timeout", 30, "invalid timeout: -7, use default: 30\n"},
        {"[All]\nscriptTimeout=-5\npassword=s3cret-Pass\n", "scriptTimeout", 1800,
         "invalid script timeout: -5, use default: 1800\n"},
        {"[All]\nstartSplay=60\n", "startSplay", 60, ""},
        {"[All]\nupdateDeadline=0\n", "updateDeadline", 900, "invalid update deadline: 0, use default: 900\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        const Loaded l = load(c.conf);
        const SettingRow* row = nullptr;
        for (const SettingRow& candidate : kSettingRows) {
            if (std::string(candidate.name) == c.name) row = &candidate;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->integer.of(l.settings), c.value);
        EXPECT_EQ(withoutHeaders(l.log), c.messages);
    }
}

TEST(SettingsTest, UrlSchemeDecidesTheTlsSettingsAndTheReportUrl) {
    struct Case {
        const char* conf;
        bool isHttps;
        int useCA;
        const char* caPath;
        const char* reportUrl;
    };
    const Case cases[] = {
        {"[All]\nurl=https://ctl.example:8443/agent/api\nuseCA=1\ncaPath=C:\\ca.pem\n", true, 1, "C:\\ca.pem",
         "https://ctl.example:8443/agent/api"},
        {"[All]\nurl=https://ctl.example/\nuseCA=2\ncaPath=C:\\ca.pem\n", true, 2, "", "https://ctl.example/"},
        {"[All]\nurl=https://ctl.example/\n", true, 0, "", "https://ctl.example/"},
        {"[All]\nurl=http://ctl.example/x\nuseCA=1\ncaPath=C:\\ca.pem\n", false, 0, "", "http://ctl.example/x"},
        {"[All]\nurl=HTTPS://ctl.example/\nuseCA=1\ncaPath=C:\\ca.pem\n", false, 0, "", "HTTPS://ctl.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        Loaded l = load(c.conf);
        EXPECT_EQ(l.settings.client.isHttps, c.isHttps);
        EXPECT_EQ(l.settings.client.transfer.useCA, c.useCA);
        EXPECT_EQ(l.settings.client.transfer.caPath, c.caPath);
        EXPECT_EQ(l.settings.client.reportUrl, c.reportUrl);
        // The downloads go with the exchanges' transfer settings.
        const DeploySettings deploy = Agent(l.settings).deploySettings();
        EXPECT_EQ(deploy.transfer.useCA, c.useCA);
        EXPECT_EQ(deploy.transfer.caPath, c.caPath);
    }
}

// Keys and sections in any case, blanks around them, quotes around a value, and a
// value cut at 1023 bytes; the password never reaches the log.
TEST(SettingsTest, TextValuesAreReadAsTheProfileReaderGivesThem) {
    const std::string longUrl = "http://h/" + std::string(2000, 'p');
    Loaded l = load(("[all]\n URL = " + longUrl +
                     "\nPassword=\"s3cret-Pass\"\ntimeout=7\nmetadataHost=127.0.0.1:8080\nscriptTimeout=0\n"
                     "proxy=http://proxy.internal:3128\nnoProxy=.internal, 10.0.0.0/8\n")
                        .c_str());
    EXPECT_EQ(l.settings.client.url, longUrl.substr(0, 1023));
    EXPECT_EQ(l.settings.client.password, "s3cret-Pass");
    EXPECT_EQ(l.settings.client.transfer.timeout, 7);
    EXPECT_EQ(l.settings.client.metadataHost, "127.0.0.1:8080");
    EXPECT_EQ(l.settings.deploy.scriptTimeout, 0);
    EXPECT_EQ(l.settings.client.transfer.proxy, "http://proxy.internal:3128");
    EXPECT_EQ(l.settings.client.transfer.noProxy, ".internal, 10.0.0.0/8");
    EXPECT_EQ(l.log.find("s3cret-Pass"), std::string::npos);
}

// Off unless set: the settings line of an agent without it stays as it was.
TEST(SettingsTest, MaxPackageSizeIsOptInAndBounded) {
    const struct {
        const char* conf;
        int maxPackageSize;
        const char* messages;
        const char* shown;  // on the settings line after timeout=30; empty: left off
    } cases[] = {
        {"[All]\n", 0, "", ""},
        {"[All]\nmaxPackageSize=0\n", 0, "", ""},
        {"[All]\nmaxPackageSize=512\n", 512, "", " maxPackageSize=512"},
        {"[All]\nmaxPackageSize=-1\n", 0, "invalid max package size: -1, use default: 0\n", ""},
        {"[All]\nmaxPackageSize=1048577\n", 1048576, "invalid max package size: 1048577, use maximum: 1048576\n",
         " maxPackageSize=1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        Loaded l = load(c.conf);
        EXPECT_EQ(l.settings.maxPackageSize, c.maxPackageSize);
        EXPECT_EQ(withoutHeaders(l.log), c.messages);
        const std::string line = describeSettings(l.settings);
        EXPECT_NE(line.find(std::string(" timeout=30") + c.shown + " url=\""), std::string::npos) << line;
        // Deployment takes it in bytes.
        EXPECT_EQ(Agent(l.settings).deploySettings().maxPackageSize, uint64_t(c.maxPackageSize) << 20);
    }
}

// The file the agent reads, whether it exists, and the settings it runs with;
// the password never shows, nor a URL's credentials.
TEST(SettingsTest, TheAgentLogsItsSettingsFileAndTheEffectiveSettings) {
    struct Case {
        const char* conf;
        std::string expected;
    };
    const std::string defaults =
        std::string("settings: checktime=10 interval=60 timeout=30 url=\"\" useCA=0 caPath=\"\" ") +
        "password=\"\" metadataHost=\"" + kDefaultMetadataHost +
        "\" scriptTimeout=1800 proxy=\"\" noProxy=\"\" startSplay=0 updateDeadline=900 agentUpdates=1\n";
    const Case cases[] = {
        {nullptr, "settings file {dir}/etc/base.conf not found, every setting has its default\n" + defaults},
        {"[Al]\nchecktime=20\n", "settings file {dir}/etc/base.conf found\n" + defaults},
        {"[All]\nchecktime=3\ninterval=120\nurl=https://agent:s3cret-Pass@ctl.example:8443/api\nuseCA=1\n"
         "caPath=/etc/ca.pem\npassword=s3cret-Pass\nmetadataHost=127.0.0.1:9\nproxy=http://u:s3cret-Pass@proxy:3128\n"
         "noProxy=.internal,10.0.0.0/8\nstartSplay=600\n",
         "settings file {dir}/etc/base.conf found\ninvalid check time: 3, use default: 5\n"
         "settings: checktime=5 interval=120 timeout=30 url=\"https://***@ctl.example:8443/api\" useCA=1 "
         "caPath=\"/etc/ca.pem\" password=\"***\" metadataHost=\"127.0.0.1:9\" scriptTimeout=1800 "
         "proxy=\"http://***@proxy:3128\" noProxy=\".internal,10.0.0.0/8\" startSplay=600 updateDeadline=900 agentUpdates=1\n"},
        // The client certificate's settings show only when set, its key's password as ***;
        // with an http url they are dropped, as no TLS would carry the certificate.
        {"[All]\nurl=https://ctl.example/api\nclientCert=/etc/host.pem\nclientKey=/etc/host.key\n"
         "clientKeyPassword=s3cret-Pass\n",
         "settings file {dir}/etc/base.conf found\n"
         "settings: checktime=10 interval=60 timeout=30 url=\"https://ctl.example/api\" useCA=0 caPath=\"\" "
         "password=\"\" clientCert=\"/etc/host.pem\" clientKey=\"/etc/host.key\" clientKeyPassword=\"***\" "
         "metadataHost=\"" +
             std::string(kDefaultMetadataHost) +
             "\" scriptTimeout=1800 proxy=\"\" noProxy=\"\" startSplay=0 updateDeadline=900 agentUpdates=1\n"},
        {"[All]\nurl=http://ctl.example/api\nclientCert=/etc/host.pem\nclientKeyPassword=s3cret-Pass\n",
         "settings file {dir}/etc/base.conf found\n"
         "settings: checktime=10 interval=60 timeout=30 url=\"http://ctl.example/api\" useCA=0 caPath=\"\" "
         "password=\"\" metadataHost=\"" +
             std::string(kDefaultMetadataHost) +
             "\" scriptTimeout=1800 proxy=\"\" noProxy=\"\" startSplay=0 updateDeadline=900 agentUpdates=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());
        fs::create_directory(dir.path() / "logs");
        if (c.conf != nullptr) dir.write("etc/base.conf", c.conf);
        logSettingsFile(kConfigFile);
        const AgentSettings loaded = loadSettings(kConfigFile);  // its bound messages come between
        getLogger().logLine(kInfo, "%s\n", describeSettings(loaded).c_str());
        std::string expected = c.expected;
        const std::string here = fs::current_path().string();
        const size_t at = expected.find("{dir}");
        expected.replace(at, 5, here);
        const std::string log = readFile(dir.path() / "logs" / "brimlock.log");
        EXPECT_EQ(withoutHeaders(log), expected);
        EXPECT_EQ(log.find("s3cret-Pass"), std::string::npos);
    }
}

TEST(SettingsTest, ProxyValuesThatNoTransferCouldUseFallBackToNone) {
    struct Case {
        const char* value;
        const char* proxy;
        const char* messages;
    };
    const Case cases[] = {
        {"proxy.internal:3128", "proxy.internal:3128", ""},
        {"HTTP://proxy.internal:3128", "HTTP://proxy.internal:3128", ""},
        {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080", ""},
        {"ftp://proxy.internal:21", "", "invalid proxy: ftp://proxy.internal:21, use default: none\n"},
        {"http://", "", "invalid proxy: http://, use default: none\n"},
        {"http://u:s3cret-Pass@proxy:3128/x y", "", "invalid proxy: http://***@proxy:3128/x y, use default: none\n"},
        {"u:s3cret-Pass@proxy:3128 x", "", "invalid proxy: ***@proxy:3128 x, use default: none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Loaded l = load((std::string("[All]\nproxy=") + c.value + "\n").c_str());
        EXPECT_EQ(l.settings.client.transfer.proxy, c.proxy);
        EXPECT_EQ(withoutHeaders(l.log), c.messages);
    }
}

// libcurl sends a proxy's user and password in each form the setting takes; the
// settings line shows neither.
TEST(SettingsTest, ProxyCredentialsAreMaskedInEveryForm) {
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {"alice:Pr0xySecret@127.0.0.1:3128", "proxy=\"***@127.0.0.1:3128\""},
        {"http://alice:Pr0xySecret@127.0.0.1:3128", "proxy=\"http://***@127.0.0.1:3128\""},
        {"socks5h://alice:Pr0xySecret@127.0.0.1:1080", "proxy=\"socks5h://***@127.0.0.1:1080\""},
        {"alice:Pr0x#Secret@127.0.0.1:3128", "proxy=\"***@127.0.0.1:3128\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Loaded l = load((std::string("[All]\nproxy=") + c.value + "\n").c_str());
        EXPECT_EQ(l.settings.client.transfer.proxy, c.value);
        const std::string line = describeSettings(l.settings);
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        EXPECT_EQ(line.find("Pr0x"), std::string::npos) << line;
    }
}

// The shipped base.conf and its example are the settings table's text. After a
// change of the table, `cmake --build --preset ci --target settings-files` writes
// them again.
TEST(SettingsFileTest, TheShippedFilesAreTheTablesText) {
    const struct {
        const char* file;
        std::string text;
    } files[] = {
        {"packaging/base.conf", shippedSettingsFile()},
        {"etc/base.conf.example", exampleSettingsFile()},
    };
    for (const auto& f : files) {
        EXPECT_EQ(readFile(fs::path(BRIMLOCK_SOURCE_DIR) / f.file), f.text)
            << f.file << " differs from the settings table: cmake --build --preset ci --target settings-files";
    }
}

// Each commented line gives the default that the reader takes without it: the
// shipped file with every ';' of a setting removed runs as no file does.
TEST(SettingsFileTest, UncommentingTheShippedDefaultsChangesNothing) {
    std::istringstream shipped(shippedSettingsFile());
    std::string text;
    for (std::string line; std::getline(shipped, line);) {
        const bool setting = line.size() > 1 && line[0] == ';' && line[1] != ' ';
        text += (setting ? line.substr(1) : line) + "\n";
    }
    ASSERT_NE(text.find("\nupdateDeadline=900\n"), std::string::npos) << text;
    const Loaded uncommented = load(text.c_str());
    EXPECT_EQ(describeSettings(uncommented.settings), describeSettings(load(nullptr).settings));
    EXPECT_EQ(uncommented.log, "");
    // The example's settings are read as it gives them.
    const Loaded example = load(exampleSettingsFile().c_str());
    EXPECT_EQ(example.settings.checktime, 5);
    EXPECT_EQ(example.settings.client.url, "http://127.0.0.1:8600/");
    EXPECT_EQ(example.settings.client.password, "dev-password");
    EXPECT_EQ(example.settings.client.metadataHost, "127.0.0.1:8600");
    EXPECT_EQ(example.log, "");
}
