#pragma once
// Turns SIGINT and SIGTERM into a call on a thread of its own, where it is safe
// to stop the server. Construct it before any other thread starts, so that every
// thread inherits the blocked signals and only this one receives them.

#include <functional>
#include <memory>

class StopSignals {
public:
    // Blocks SIGINT and SIGTERM, ignores SIGPIPE (a client that hangs up must not
    // end the server), and calls `onStop` once when one of the two arrives.
    explicit StopSignals(std::function<void()> onStop);
    // Ends the waiting thread; `onStop` is not called for that.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Waiter;
    std::unique_ptr<Waiter> waiter_;
};
