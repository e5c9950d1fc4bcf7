#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

struct StopSignals::Waiter {
    std::function<void()> onStop;
    std::atomic<bool> closing{false};
    std::atomic<bool> woken{false};
    sigset_t signals;
    std::thread thread;
};

StopSignals::StopSignals(std::function<void()> onStop) : waiter_(std::make_unique<Waiter>()) {
    Waiter& w = *waiter_;
    w.onStop = std::move(onStop);
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&w.signals);
    sigaddset(&w.signals, SIGINT);
    sigaddset(&w.signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &w.signals, nullptr);
    w.thread = std::thread([&w] {
        int received = 0;
        sigwait(&w.signals, &received);
        w.woken = true;
        if (!w.closing) w.onStop();
    });
}

StopSignals::~StopSignals() {
    Waiter& w = *waiter_;
    w.closing = true;
    // Wakes the waiter when no signal came. Should one arrive at the same moment,
    // this second signal stays blocked and pending, and goes with the thread.
    // The waiter takes SIGTERM with sigwait: this ends its wait, not the process.
    if (!w.woken) pthread_kill(w.thread.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    w.thread.join();
}
