#pragma once
// The check kit's report: one line per test of this program, appended to a file as
// each test ends, so that an operator running the kit on a real host can send back
// what was seen. Lines:
//   pass <Suite.Test>
//   FAIL <Suite.Test>: <the first failure's message, on one line>
//   skipped <Suite.Test>: <why>
// `label` (empty, or "as SYSTEM", say) follows the test's name in brackets.

#include <string>

#include <gtest/gtest.h>

// A listener that appends the lines to `path`; gtest owns it once appended to its
// listeners.
testing::TestEventListener* newCheckReport(const std::string& path, const std::string& label);

// One line of text: line ends and tabs become blanks, runs of blanks one, and at
// most 300 bytes, so that a report line stays one line.
std::string oneLine(const std::string& text);
