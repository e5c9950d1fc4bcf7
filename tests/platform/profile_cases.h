#pragma once
// Profile-file cases that both backends must read alike: the POSIX reader and the
// platform's own GetPrivateProfileStringA / GetPrivateProfileIntA.

#include <string>
#include <vector>

struct ProfileStringCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* defaultValue;
    std::string expected;
};

struct ProfileIntCase {
    const char* name;
    std::string value;  // written as "n=<value>" in section All; "<missing>" writes no key
    int defaultValue;
    int expected;
};

inline const std::string kMissingKey = "<missing>";

inline std::vector<ProfileStringCase> profileStringCases() {
    const std::string longValue = std::string(1022, 'a') + "bc" + std::string(100, 'd');
    return {
        {"plain", "[All]\nurl=http://h/p\n", "All", "url", "", "http://h/p"},
        {"names ignore case", "[all]\nURL=x\n", "ALL", "Url", "", "x"},
        {"blanks around names and value", "  [ All ]  \n\t url \t=  a b \t\n", " All ", " url ", "", "a b"},
        {"CRLF line ends", "[All]\r\nurl=x\r\n", "All", "url", "", "x"},
        {"CR alone ends a line", "[All]\rurl=x\rother=y", "All", "url", "", "x"},
        {"no newline at the end", "[All]\nurl=x", "All", "url", "", "x"},
        {"Ctrl-Z counts as a blank", "[All]\nurl=x\x1a\n", "All", "url", "", "x"},
        {"comment line is passed over", "[All]\n;url=a\nurl=b\n", "All", "url", "", "b"},
        {"comment text after a value stays", "[All]\nurl=a ; b\n", "All", "url", "", "a ; b"},
        {"double quotes removed", "[All]\nurl=\" a b \"\n", "All", "url", "", " a b "},
        {"single quotes removed", "[All]\nurl='a'\n", "All", "url", "", "a"},
        {"unmatched quote kept", "[All]\nurl=\"a\n", "All", "url", "", "\"a"},
        {"lone quote kept", "[All]\nurl=\"\n", "All", "url", "", "\""},
        {"empty quotes give empty", "[All]\nurl=\"\"\n", "All", "url", "d", ""},
        {"equals sign inside the value", "[All]\nurl=a=b\n", "All", "url", "", "a=b"},
        {"empty value is not the default", "[All]\nurl=\n", "All", "url", "d", ""},
        {"line without equals sign gives the default", "[All]\nurl\nurl=b\n", "All", "url", "d", "d"},
        {"first of two keys counts", "[All]\nurl=a\nurl=b\n", "All", "url", "", "a"},
        {"missing file", "", "All", "url", "d", "d"},
        {"missing section", "[Other]\nurl=a\n", "All", "url", "d", "d"},
        {"missing key", "[All]\nother=a\n", "All", "url", "d", "d"},
        {"key of another section", "[All]\n[Other]\nurl=a\n", "All", "url", "d", "d"},
        {"only the first section of a name", "[All]\nx=1\n[Other]\n[All]\nurl=b\n", "All", "url", "d", "d"},
        {"header needs its bracket", "[All\nurl=a\n", "All", "url", "d", "d"},
        {"header ends at its last bracket", "[A]l]\nurl=a\n", "A]l", "url", "d", "a"},
        {"text after the header", "[All] extra\nurl=a\n", "All", "url", "", "a"},
        {"keys before any header", "url=top\n[All]\nurl=a\n", "", "url", "d", "top"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[All]\nurl=a\n", "All", "url", "d", "a"},
        {"default loses trailing blanks", "[All]\n", "All", "url", "d  ", "d"},
        {"default keeps leading blanks and tabs", "[All]\n", "All", "url", "  d\t", "  d\t"},
        {"value cut to 1023 characters", "[All]\nurl=" + longValue + "\n", "All", "url", "", longValue.substr(0, 1023)},
        {"quoted long value cut after unquoting", "[All]\nurl=\"" + longValue + "\"\n", "All", "url", "",
         longValue.substr(0, 1023)},
    };
}

inline std::vector<ProfileIntCase> profileIntCases() {
    return {
        {"decimal", "42", 7, 42},
        {"trailing text", "12abc", 7, 12},
        {"negative", "-5", 7, -5},
        {"plus sign", "+5", 7, 5},
        {"leading blanks", "   9", 7, 9},
        {"hexadecimal", "0x10", 7, 16},
        {"negative hexadecimal", "-0x10", 7, -16},
        {"octal", "0o17", 7, 15},
        {"binary", "0b101", 7, 5},
        {"prefix in capitals is not one", "0X10", 7, 0},
        {"leading zero is decimal", "08", 7, 8},
        {"hexadecimal stops at a non-digit", "0xfg", 7, 15},
        {"quoted", "\"5\"", 7, 5},
        {"no digits", "abc", 7, 0},
        {"sign alone", "-", 7, 0},
        {"empty value gives the default", "", 7, 7},
        {"blank value gives the default", "   ", 7, 7},
        {"missing key gives the default", kMissingKey, 7, 7},
        {"wraps at 2^32", "4294967295", 7, -1},
        {"2^31 wraps to the lowest", "2147483648", 7, -2147483647 - 1},
        {"29 characters are read", std::string(27, '0') + "12", 7, 12},
        {"the 30th character is not", std::string(28, '0') + "12", 7, 1},
    };
}
