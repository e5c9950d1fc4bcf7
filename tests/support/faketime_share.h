#pragma once
// The state that libfaketime shares across a tree of processes (their common
// start time, so that an agent, its watcher and their scripts agree on the sped-up
// clock), made by the test instead of by the tree's first process.
//
// libfaketime guards that state with a named semaphore that every process of the
// tree takes at its start and around each stat(). One killed while holding it (the
// tests kill agents, watchers and installers) leaves it taken, and every other
// process of the tree then waits for ever at its next stat(). The semaphore made
// here starts with a count that no tree uses up, so a kill takes one away and
// nobody waits; nothing behind it needs the exclusion once the first process has
// written the start time.

#include <string>

class FaketimeShare {
public:
    FaketimeShare();
    ~FaketimeShare();
    FaketimeShare(const FaketimeShare&) = delete;
    FaketimeShare& operator=(const FaketimeShare&) = delete;

    // "FAKETIME_SHARED=<semaphore> <memory>" for the tree's first process; empty
    // when either could not be made (libfaketime then makes its own).
    std::string environmentEntry() const;
    // The semaphore's name ("/brimlock-faketime-sem-..."), for a test of the lock.
    const std::string& semaphore() const { return semaphore_; }

private:
    std::string semaphore_;
    std::string memory_;
    bool made_ = false;
};
