#pragma once
// What the Windows checks need to know of the host they run on: Wine or real
// Windows, an administrator or SYSTEM. Rows that only real Windows, an
// administrator or SYSTEM can show skip elsewhere and say why, so the check kit's
// report tells an operator what was not proven on their host.

#include <gtest/gtest.h>

#include <string>

// True under Wine (its ntdll exports wine_get_version).
bool underWine();
// True when the process holds the Administrators group in its token (elevated).
bool runsElevated();
// True when the process runs as LocalSystem.
bool runsAsSystem();
// The value of an environment variable, empty when unset.
std::string environmentText(const char* name);

#define SKIP_UNDER_WINE(why) \
    if (underWine()) GTEST_SKIP() << "needs real Windows (" << (why) << ")"
#define SKIP_UNLESS_ELEVATED() \
    if (!runsElevated()) GTEST_SKIP() << "needs an administrator: run run-checks.cmd as Administrator"
#define SKIP_UNLESS_SYSTEM() \
    if (!runsAsSystem()) GTEST_SKIP() << "needs SYSTEM: run-checks.cmd runs it through a scheduled task"
