#include "engine/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine {

namespace {

// A frame runs a few dozen loops, many back to back: between loops the
// workers spin this long for the next one before they sleep. Longer spins
// cost an idle window more than they save (a loop's owner never waits for a
// sleeper to wake: it starts on the chunks itself and the others join).
constexpr auto kSpin = std::chrono::microseconds(30);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// One loop: lives on the stack of the thread that runs parallel_for_chunks,
// which does not return before every worker has let go of it.
struct Job {
    ChunkFn fn;
    void* context;
    size_t n, chunk_size, chunks;
    unsigned helpers;  // workers that may join: a loop of few chunks leaves the rest asleep
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<unsigned> joined{0};

    void run() {
        for (;;) {
            size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            size_t begin = c * chunk_size;
            size_t end = begin + chunk_size < n ? begin + chunk_size : n;
            fn(context, begin, end, c);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
    }
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> workers;
    unsigned wanted = 0;  // 0: one per core
    unsigned allowed = 0;  // the cores this process may use, read once

    std::atomic<Job*> current{nullptr};
    std::atomic<uint64_t> generation{0};  // grows with every loop
    std::atomic<unsigned> inside{0};      // workers that may be looking at `current`
    std::atomic<unsigned> sleepers{0};
    std::atomic<bool> stopping{false};

    ~Pool() { stop_workers(); }

    void stop_workers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
        stopping = false;
    }

    void worker() {
        uint64_t seen = generation.load();
        for (;;) {
            uint64_t g = generation.load();
            auto until = std::chrono::steady_clock::now() + kSpin;
            for (unsigned spins = 0; g == seen && !stopping.load(std::memory_order_relaxed); ++spins) {
                cpu_relax();
                if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
                g = generation.load();
            }
            if (g == seen) {
                std::unique_lock<std::mutex> lock(mutex);
                // Counted before the generation is read again, so a loop
                // started meanwhile either is seen here or knows to wake us.
                sleepers.fetch_add(1);
                wake.wait(lock, [&] { return stopping.load() || generation.load() != seen; });
                sleepers.fetch_sub(1);
                g = generation.load();
            }
            if (stopping.load()) return;
            seen = g;
            // Counted in before `current` is read: the loop's owner waits for
            // `inside` to reach 0 after it has cleared `current`.
            inside.fetch_add(1);
            Job* job = current.load();
            if (job && job->joined.fetch_add(1) < job->helpers) job->run();
            inside.fetch_sub(1);
        }
    }

    unsigned target_threads() {
        if (!allowed) {
            // The cores this process may run on, not the machine's: a container or
            // taskset that allows two gets two threads.
            cpu_set_t set;
            unsigned hw = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                     : std::thread::hardware_concurrency();
            allowed = hw ? hw : 1;
        }
        return wanted ? wanted : allowed;
    }

    void ensure_workers() {
        unsigned want = target_threads() - 1;
        if (workers.size() == want) return;
        stop_workers();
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
    auto helpers = static_cast<unsigned>(std::min<size_t>(chunks - 1, p.workers.size()));
    Job job{fn, context, n, chunk_size, chunks, helpers};
    p.current.store(&job);
    p.generation.fetch_add(1);
    if (unsigned asleep = p.sleepers.load()) {
        { std::lock_guard<std::mutex> lock(p.mutex); }
        if (asleep <= helpers) {
            p.wake.notify_all();
        } else {
            for (unsigned i = 0; i < helpers; ++i) p.wake.notify_one();
        }
    }
    job.run();
    while (job.finished.load(std::memory_order_acquire) != chunks) cpu_relax();
    // No worker may still be about to look at the job when it goes out of scope.
    p.current.store(nullptr);
    while (p.inside.load() != 0) cpu_relax();
}

}  // namespace engine
