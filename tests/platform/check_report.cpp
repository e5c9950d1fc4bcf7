#include "check_report.h"

#include <cstdio>

namespace {

class CheckReport : public testing::EmptyTestEventListener {
public:
    CheckReport(std::string path, std::string label) : path_(std::move(path)), label_(std::move(label)) {}

    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult& result = *test.result();
        std::string line;
        if (result.Skipped()) {
            line = "skipped " + name(test) + ": " + oneLine(firstMessage(result, true));
        } else if (result.Failed()) {
            line = "FAIL " + name(test) + ": " + oneLine(firstMessage(result, false));
        } else {
            line = "pass " + name(test);
        }
        // Appended and closed at once: a run cut short keeps what it reported.
        if (FILE* report = std::fopen(path_.c_str(), "ab")) {
            std::fprintf(report, "%s\r\n", line.c_str());
            std::fclose(report);
        }
    }

private:
    std::string name(const testing::TestInfo& test) const {
        std::string text = std::string(test.test_suite_name()) + "." + test.name();
        if (!label_.empty()) text += " [" + label_ + "]";
        return text;
    }

    static std::string firstMessage(const testing::TestResult& result, bool skip) {
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (skip ? part.skipped() : part.failed()) {
                const char* file = part.file_name();
                const std::string where =
                    skip || file == nullptr ? "" : std::string(file) + ":" + std::to_string(part.line_number()) + ": ";
                return where + part.message();
            }
        }
        return skip ? "no reason given" : "no message";
    }

    std::string path_;
    std::string label_;
};

}  // namespace

std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool blank = c == '\r' || c == '\n' || c == '\t' || c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > 300) line = line.substr(0, 297) + "...";
    return line;
}

testing::TestEventListener* newCheckReport(const std::string& path, const std::string& label) {
    return new CheckReport(path, label);
}
