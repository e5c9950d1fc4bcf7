#include "support/faketime_share.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

// libfaketime's layout of the shared memory: two counters, then the start time by
// CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW and CLOCK_BOOTTIME. A start
// time whose real part has tv_nsec -1 is unset: the first process sets it to its
// own start, as when libfaketime makes the memory itself.
struct SharedState {
    uint64_t ticks;
    uint64_t fileIndex;
    timespec real;
    timespec monotonic;
    timespec monotonicRaw;
    timespec boot;
};

// Far below SEM_VALUE_MAX, far above the kills of any test.
constexpr unsigned kSemaphoreCount = 1u << 30;

std::atomic<int> made{0};

}  // namespace

FaketimeShare::FaketimeShare() {
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(made++);
    semaphore_ = "/brimlock-faketime-sem-" + id;
    memory_ = "/brimlock-faketime-shm-" + id;
    sem_t* semaphore = sem_open(semaphore_.c_str(), O_CREAT | O_EXCL, 0600, kSemaphoreCount);
    if (semaphore == SEM_FAILED) return;
    sem_close(semaphore);
    const int fd = shm_open(memory_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) {
        sem_unlink(semaphore_.c_str());
        return;
    }
    SharedState state{};
    state.real.tv_nsec = -1;
    state.monotonic.tv_nsec = -1;
    state.monotonicRaw.tv_nsec = -1;
    state.boot.tv_nsec = -1;
    const bool written = write(fd, &state, sizeof state) == static_cast<ssize_t>(sizeof state);
    close(fd);
    if (!written) {
        shm_unlink(memory_.c_str());
        sem_unlink(semaphore_.c_str());
        return;
    }
    made_ = true;
}

FaketimeShare::~FaketimeShare() {
    if (!made_) return;
    // Processes that still have them open keep them until they end.
    shm_unlink(memory_.c_str());
    sem_unlink(semaphore_.c_str());
}

std::string FaketimeShare::environmentEntry() const {
    return made_ ? "FAKETIME_SHARED=" + semaphore_ + " " + memory_ : std::string();
}
