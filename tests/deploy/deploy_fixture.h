#pragma once
// The common ground of the deployment tests: a temporary agent directory that is
// the working directory and has a logs folder, recorded pauses, and helpers for
// scripts, the log and comparing directory trees.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deploy/deploy_settings.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

class DeployTest : public ::testing::Test {
protected:
    DeployTest();

    // The absolute path of a place below the agent directory, as a text.
    std::string path(const std::string& relative) const;

    // Writes a /bin/sh script (the body follows "#!/bin/sh") and returns its path.
    std::string script(const std::string& relative, const std::string& body) const;

    // The log's entries in order, each as "LEVEL text" without the time stamp and
    // without the final newline.
    std::vector<std::string> logEntries() const;
    std::string log() const;

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
    DeploySettings settings_;
};

// A digest of a directory tree: every entry's relative path, kind and content (a
// link's target), so that equal digests mean byte-for-byte equal trees. Empty when
// the path does not exist.
std::string treeChecksum(const std::filesystem::path& root);

// True once the process is gone or a zombie, waiting up to five seconds.
bool processEnds(int pid);
