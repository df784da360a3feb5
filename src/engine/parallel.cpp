#include "engine/parallel.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake, done;
    std::vector<std::thread> workers;
    unsigned wanted = 0;  // 0: one per core

    // The loop in progress.
    ChunkFn fn = nullptr;
    void* context = nullptr;
    size_t n = 0, chunk_size = 1, chunks = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    unsigned generation = 0;
    unsigned busy = 0;  // workers inside the current loop
    bool stopping = false;

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    void run_chunks() {
        for (;;) {
            size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            size_t begin = c * chunk_size;
            size_t end = begin + chunk_size < n ? begin + chunk_size : n;
            fn(context, begin, end, c);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    void worker() {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            ++busy;
            lock.unlock();
            run_chunks();
            lock.lock();
            if (--busy == 0) done.notify_all();
        }
    }

    unsigned target_threads() const {
        // The cores this process may run on, not the machine's: a container or
        // taskset that allows two gets two threads.
        cpu_set_t set;
        unsigned hw = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                 : std::thread::hardware_concurrency();
        return wanted ? wanted : (hw ? hw : 1);
    }

    void ensure_workers() {
        unsigned want = target_threads() - 1;
        if (workers.size() == want) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
        stopping = false;
        for (unsigned i = 0; i < want; ++i) workers.emplace_back([this] { worker(); });
    }
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void parallel_set_threads(unsigned threads) { pool().wanted = threads; }
unsigned parallel_threads() { return pool().target_threads(); }

void parallel_for_chunks(size_t n, size_t chunk_size, ChunkFn fn, void* context) {
    if (n == 0) return;
    if (chunk_size == 0) chunk_size = 1;
    size_t chunks = chunk_count(n, chunk_size);
    Pool& p = pool();
    if (chunks == 1 || p.target_threads() == 1) {
        for (size_t c = 0; c < chunks; ++c) {
            size_t begin = c * chunk_size;
            fn(context, begin, begin + chunk_size < n ? begin + chunk_size : n, c);
        }
        return;
    }
    p.ensure_workers();
    {
        // A worker that woke late for the last loop must be out of it before
        // the loop's fields change under it.
        std::unique_lock<std::mutex> lock(p.mutex);
        p.done.wait(lock, [&] { return p.busy == 0; });
        p.fn = fn;
        p.context = context;
        p.n = n;
        p.chunk_size = chunk_size;
        p.chunks = chunks;
        p.next.store(0);
        p.finished.store(0);
        ++p.generation;
    }
    p.wake.notify_all();
    p.run_chunks();
    // Every chunk done and every worker out of the loop before the next one may start.
    std::unique_lock<std::mutex> lock(p.mutex);
    p.done.wait(lock, [&] { return p.busy == 0 && p.finished.load() == p.chunks; });
}

}  // namespace engine
