// The sped-up clock of the end-to-end tests: a process killed while it held
// libfaketime's lock on the tree's shared state (a test kills agents, watchers and
// installers at any point) must leave the other processes of its tree running;
// with libfaketime's own lock they waited for ever at their next stat().

#include <gtest/gtest.h>
#include <semaphore.h>

#include <string>

#include "support/faketime_share.h"
#include "support/run_command.h"

TEST(FakedClockTest, AProcessKilledWhileItHeldTheSharedClockStopsNoOtherOfItsTree) {
    const FaketimeShare share;
    const std::string entry = share.environmentEntry();
    ASSERT_FALSE(entry.empty()) << "no shared state could be made";
    // Taken and never given back, as by a process killed inside the lock.
    sem_t* lock = sem_open(share.semaphore().c_str(), 0);
    ASSERT_NE(SEM_FAILED, lock);
    ASSERT_EQ(0, sem_wait(lock));
    sem_close(lock);

    // Outside the faked clock, the bound is real seconds.
    const CommandRun run = runCommand("timeout -s KILL 20 env LD_PRELOAD=" + shellQuote(BRIMLOCK_LIBFAKETIME) +
                                      " 'FAKETIME=+0 x120' " + shellQuote(entry) +
                                      " /bin/sh -c 'stat / >/dev/null && [ -d / ] && sh -c \"[ -d / ]\" && echo ran'");
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("ran\n", run.out);
}
