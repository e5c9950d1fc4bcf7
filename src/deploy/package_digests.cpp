#include "deploy/package_digests.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "deploy/md5.h"
#include "platform/files.h"

namespace {

// 64 KiB reads hash a large package fastest (1 MiB reads were a quarter slower).
constexpr size_t kBlock = 64 * 1024;
// Blocks read ahead of the MD5 thread at most.
constexpr size_t kBlocks = 8;

// The blocks between the reading thread, which hashes each with BLAKE2b, and the MD5
// thread. Block i lives in slot i % kBlocks; the reader fills a slot only while
// fewer than kBlocks are waiting, so it never writes one the MD5 thread reads.
struct BlockQueue {
    std::mutex mutex;
    std::condition_variable changed;
    size_t waiting = 0;  // blocks read but not yet through MD5
    bool ended = false;  // no block follows
    unsigned char* slots = nullptr;
    size_t lengths[kBlocks] = {};
};

void md5Blocks(BlockQueue& queue, Md5& digest) {
    for (size_t next = 0;; ++next) {
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.waiting > 0 || queue.ended; });
            if (queue.waiting == 0) return;
        }
        const size_t slot = next % kBlocks;
        digest.update(queue.slots + slot * kBlock, static_cast<uint32_t>(queue.lengths[slot]));
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            --queue.waiting;
        }
        queue.changed.notify_all();
    }
}

// Both digests, the MD5 on a second thread. False when no thread or no memory for
// the blocks can be had; nothing has been read then.
bool digestOnTwoThreads(FILE* file, Md5& digest, FileHash& hash) {
    std::unique_ptr<unsigned char[]> slots(new (std::nothrow) unsigned char[kBlocks * kBlock]);
    if (!slots) return false;
    BlockQueue queue;
    queue.slots = slots.get();
    std::thread md5Thread;
    try {
        md5Thread = std::thread(md5Blocks, std::ref(queue), std::ref(digest));
    } catch (const std::system_error&) {
        return false;
    }
    for (size_t next = 0;; ++next) {
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.waiting < kBlocks; });
        }
        const size_t slot = next % kBlocks;
        unsigned char* block = queue.slots + slot * kBlock;
        const size_t got = fread(block, 1, kBlock, file);
        if (got == 0) break;
        hash.update(block, got);
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.lengths[slot] = got;
            ++queue.waiting;
        }
        queue.changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.ended = true;
    }
    queue.changed.notify_all();
    md5Thread.join();
    return true;
}

void digestOnOneThread(FILE* file, Md5& digest, FileHash* hash) {
    // Without memory for the large block a small one on the stack does the same.
    std::unique_ptr<unsigned char[]> large(new (std::nothrow) unsigned char[kBlock]);
    unsigned char small[4096];
    unsigned char* block = large ? large.get() : small;
    const size_t size = large ? kBlock : sizeof small;
    size_t got;
    while ((got = fread(block, 1, size, file)) > 0) {
        digest.update(block, static_cast<uint32_t>(got));
        if (hash != nullptr) hash->update(block, got);
    }
}

}  // namespace

bool digestPackageFile(const std::string& path, bool withHash, PackageDigests& digests) {
    FILE* file = platform::openFile(path, "rb");
    if (file == nullptr) return false;
    Md5 digest;
    if (withHash) {
        FileHash hash;
        if (!digestOnTwoThreads(file, digest, hash)) digestOnOneThread(file, digest, &hash);
        digests.hash = hash.finish();
    } else {
        digestOnOneThread(file, digest, nullptr);
    }
    (void)fclose(file);
    digest.finish();
    digests.md5 = digest.hexDigest();
    return true;
}
