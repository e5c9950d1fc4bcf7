#include "log/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

#include "log/secret.h"

namespace {

// Sets the secret for one test and clears it again.
class ScopedSecret {
public:
    explicit ScopedSecret(const std::string& secret) { setSecret(secret); }
    ~ScopedSecret() { setSecret(""); }
};

TEST(QuotedTextTest, EveryFormOfTheSecretIsMaskedToAFixedPoint) {
    const struct {
        const char* name;
        std::string secret;
        std::string text;
        std::string shown;
    } cases[] = {
        // A cut would have joined the halves into the secret again.
        {"nested occurrences", "s3cr3tpassw", "x s3cr3ts3cr3tpasswpassw y", "x s3cr3t***passw y"},
        {"overlapping occurrences are one run", "abab", "xabababy", "x***y"},
        {"quoted by a JSON writer", "Q\"u\\o%te'$", R"({"password": "Q\"u\\o%te'$"})", R"({"password": "***"})"},
        {"slashes escaped", "a/b/c", R"("a\/b\/c")", R"("***")"},
        {"above ASCII as \\u escapes", "Caf\xC3\xA9\xF0\x9F\x98\x80", R"("Caf\u00e9\ud83d\ude00")", R"("***")"},
        {"above ASCII as UTF-8", "Caf\xC3\xA9", "pw Caf\xC3\xA9.", "pw ***."},
        {"the marker would spell it again", "b**", "b*b**", "*****"},
        {"asterisks only", "**", "a***b", "a[masked]b"},
        {"no secret", "", "x s3cr3t y", "x s3cr3t y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSecret secret(c.secret);
        EXPECT_EQ(quotedText(c.text), c.shown);
        EXPECT_EQ(maskSecret(c.text), c.shown);
    }
}

// The client key's password is masked beside the password; the marker is one that
// shows neither ("***" would be masked again for ever with an asterisk secret).
TEST(QuotedTextTest, ASecondSecretIsMaskedAndTheMarkerShowsNeither) {
    const struct {
        const char* name;
        std::string first;
        std::string second;
        std::string text;
        std::string shown;
    } cases[] = {
        {"both masked", "s3cr3t", "k3y-pass", "a s3cr3t b k3y-pass c", "a *** b *** c"},
        {"asterisks as the second", "s3cr3t", "*", "s3cr3t*", "[masked]"},
        {"each rules out one marker", "*", "a", "* a", "### ###"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSecret secret(c.first);
        addSecret(c.second);
        EXPECT_EQ(maskSecret(c.text), c.shown);
    }
}

TEST(QuotedTextTest, ControlCharactersAndBytesThatAreNotUtf8AreEscaped) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"C0 controls and DEL",
         "a\nb\r\tc\x7F"
         "d",
         "a\\x0Ab\\x0D\\x09c\\x7Fd"},
        // A terminal's title and clear-screen sequences arrive as plain text.
        {"escape sequences", "\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"printable text stays", "C:\\x \"y\" caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "C:\\x \"y\" caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        // U+009B is the one-character form of ESC [.
        {"C1 controls",
         "\xC2\x9B"
         "2J\xC2\x80\xC2\x9F",
         "\\u009B2J\\u0080\\u009F"},
        {"direction controls", "\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", "\\u202A\\u202E\\u2066\\u2069"},
        {"their neighbours stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"a lone C1 byte",
         "a\x9B"
         "2J",
         "a\\x9B2J"},
        {"a byte of another code page", "caf\xE9!", "caf\\xE9!"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a sequence cut short", "\xE2\x80", "\\xE2\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedText(c.text), c.shown);
        EXPECT_EQ(escapedText(c.text), c.shown);
    }
}

TEST(QuotedTextTest, LongTextsAreCutAtTheLimitWithTheCountLeftOut) {
    const std::string limit(kQuotedTextLimit, 'a');
    EXPECT_EQ(quotedText(limit), limit);
    EXPECT_EQ(quotedText(limit + "bc"), limit + "...[2 more bytes]");
    // An escape that would pass the limit is left out whole.
    EXPECT_EQ(quotedText(limit.substr(1) + "\n"), limit.substr(1) + "...[1 more bytes]");
    {
        // So is a masked run: nothing of the secret shows before the cut.
        ScopedSecret secret("s3cr3tpassw");
        EXPECT_EQ(quotedText(limit.substr(2) + "s3cr3tpassw"), limit.substr(2) + "...[11 more bytes]");
        // However many occurrences, the work and the result stay bounded.
        std::string runs;
        for (int i = 0; i < 100000; ++i) runs += "s3cr3ts3cr3tpassw";
        const std::string shown = quotedText(runs);
        EXPECT_LE(shown.size(), kQuotedTextLimit + 32);
        EXPECT_EQ(shown.find("s3cr3tpassw"), std::string::npos);
    }
    const std::string flood(64u << 20, '\x01');
    const std::string shown = quotedText(flood);
    EXPECT_EQ(shown,
              [] {
                  std::string escaped;
                  for (size_t i = 0; i < kQuotedTextLimit / 4; ++i) escaped += "\\x01";
                  return escaped;
              }() +
                  "...[" + std::to_string((64u << 20) - kQuotedTextLimit / 4) + " more bytes]");
}

// A head of a text gives the text's own line, or says that it is too short.
TEST(QuotedTextTest, AHeadGivesTheWholeTextsLineOrAsksForMore) {
    const std::string limit(kQuotedTextLimit, 'a');
    std::string runs;
    for (int i = 0; i < 3000; ++i) runs += "s3cr3tpassw";
    const struct {
        const char* name;
        std::string secret;
        std::string text;
    } cases[] = {
        {"short", "", "a\nb"},
        {"cut", "", limit + "bc\x01"},
        {"control bytes", "", std::string(3 * kQuotedTextLimit, '\x01')},
        // Whether a sequence is valid, or a control, can depend on bytes after the head.
        {"characters across the cut", "", "a\xE2\x80\xAE\xC3\xA9\xF0\x9F\x98\x80\xE2\x80" + limit},
        {"the secret across the cut", "s3cr3tpassw", limit.substr(4) + "s3cr3tpassw" + limit},
        {"runs of the secret", "s3cr3tpassw", runs + "tail" + limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSecret secret(c.secret);
        const std::string whole = quotedText(c.text);
        bool enough = false;
        for (size_t size = 0; size <= c.text.size(); size += 1 + size / 3) {
            SCOPED_TRACE(size);
            std::string shown = "unchanged";
            if (quotedTextHead(c.text.substr(0, size), c.text.size(), shown)) {
                EXPECT_EQ(shown, whole);
                enough = true;
            } else {
                EXPECT_EQ(shown, "unchanged");
                EXPECT_FALSE(enough);  // a longer head never stops being enough
            }
        }
        std::string shown;
        EXPECT_TRUE(quotedTextHead(c.text, c.text.size(), shown));
        EXPECT_EQ(shown, whole);
    }
}

TEST(QuotedTextTest, UserInfoOfAUrlIsMasked) {
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"http://admin:secret@10.0.0.1:8080/brimlock", "http://***@10.0.0.1:8080/brimlock"},
        {"https://token@h/p?next=a@b", "https://***@h/p?next=***"},
        {"http://u:p@h", "http://***@h"},
        {"http://h/a@b", "http://h/a@b"},
        {"http://h:80/", "http://h:80/"},
        {"http://a:b@h/\n", "http://***@h/\\x0A"},
        // The host:port form of a proxy, which libcurl reads as http://.
        {"alice:Pr0xySecret@127.0.0.1:3128", "***@127.0.0.1:3128"},
        {"alice@proxy:3128", "***@proxy:3128"},
        {"socks5h://alice:Pr0xySecret@127.0.0.1:1080", "socks5h://***@127.0.0.1:1080"},
        {"HTTP://alice:Pr0xySecret@proxy", "HTTP://***@proxy"},
        // An "@", "#" or "?" in a password written without its percent-encoding.
        {"http://alice:p@ss#w?rd@proxy:3128", "http://***@proxy:3128"},
        {"alice:pw://x@proxy:3128", "***@proxy:3128"},
        {"proxy.internal:3128", "proxy.internal:3128"},
        // A presigned address: the query's values go, its names and the rest stay.
        {"https://b.example/pkg.exe?X-Amz-Credential=AKIA%2F1&X-Amz-Signature=9f86d0&X-Amz-Expires=300",
         "https://b.example/pkg.exe?X-Amz-Credential=***&X-Amz-Signature=***&X-Amz-Expires=***"},
        {"https://h/p?sig=abc&&empty=&token#part", "https://h/p?sig=***&&empty=&***#part"},
        {"https://h/p#frag?x=1", "https://h/p#frag?x=1"},
        {"http://h:8/p?a=b=c\n", "http://h:8/p?a=***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(quotedUrl(c.url), c.shown);
    }
}

}  // namespace
