#pragma once
// A temporary folder for one test, removed with everything in it afterwards, and
// a guard that makes it the working directory while the test runs.

#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Writes a file below the folder (parents created) and returns its full path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Reads a whole file; empty when it does not exist.
std::string readFile(const std::filesystem::path& path);

// Makes a directory the working directory for its lifetime.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
    ~ScopedWorkingDirectory();

private:
    std::filesystem::path previous_;
};
