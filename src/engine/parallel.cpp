#include "engine/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// A frame's loops come back to back, frames 16 ms apart: a worker that has
// just helped spins this long for the next loop, then sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);
// One thread's worth of work, in nanoseconds, that pays for another thread:
// less and waking it costs more than it saves.
constexpr double kShareNs = 40'000;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Workers sleep on one word and a loop wakes only as many as it needs; on
// Linux that is the futex itself, elsewhere the standard library's wait.
void word_wait(std::atomic<uint32_t>& word, uint32_t seen) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    word.wait(seen);
#endif
}

void word_wake(std::atomic<uint32_t>& word, int count) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    if (count == 1) word.notify_one(); else word.notify_all();
#endif
}

// One loop: lives on the stack of the thread that runs parallel_for_chunks,
// which does not return before every worker has let go of it.
struct Job {
    ChunkFn fn;
    void* context;
    size_t n, chunk_size, chunks;
    unsigned helpers;  // workers that may join; the rest stay as they are
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<unsigned> joined{0};
    std::atomic<int> to_wake{0};  // sleepers still wanted: each helper wakes up to two
    std::atomic<int64_t> busy_ns{0};  // the time every thread spent in chunks

    void run() {
        Clock::time_point t0 = Clock::now();
        for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            size_t begin = c * chunk_size;
            fn(context, begin, std::min(begin + chunk_size, n), c);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
        busy_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count(),
                          std::memory_order_relaxed);
    }

    // Wakes the next sleepers here rather than on the loop's owner, so that
    // the owner pays for one wake at most.
    void wake_more(std::atomic<uint32_t>& word) {
        int t = to_wake.load(std::memory_order_relaxed);
        while (t > 0 && !to_wake.compare_exchange_weak(t, t - std::min(t, 2), std::memory_order_relaxed)) {
        }
        if (t > 0 && next.load(std::memory_order_relaxed) < chunks) word_wake(word, std::min(t, 2));
    }
};

// What a loop body costs an item, measured on the thread that runs loops,
// so that a small loop wakes few workers. The trampoline of a parallel_for
// is one function per call site, so it names the body.
struct Cost {
    ChunkFn fn = nullptr;
    double ns_per_item = 0;  // 0: not measured yet, so every thread helps
};

struct Pool {
    std::vector<std::thread> workers;  // only ever grows: spare ones sleep
    unsigned wanted = 0;               // 0: one per core
    unsigned allowed = 0;              // the cores this process may use, read once
    Cost costs[64];

    std::atomic<uint32_t> word{0};  // grows with every loop; sleepers wait on it
    std::atomic<Job*> current{nullptr};
    std::atomic<unsigned> inside{0};  // workers that may be looking at `current`
    std::atomic<unsigned> sleepers{0};
    std::atomic<bool> busy{false};  // a loop is running: another, nested or from elsewhere, runs alone
    std::atomic<bool> stopping{false};

    ~Pool() {
        stopping = true;
        word.fetch_add(1);
        word_wake(word, INT_MAX);
        for (std::thread& t : workers) t.join();
    }

    void worker(uint32_t seen) {
        Clock::time_point awake_until = Clock::now();
        for (;;) {
            uint32_t g;
            for (unsigned spins = 0; (g = word.load()) == seen; ++spins) {
                if ((spins & 63) == 0 && Clock::now() > awake_until) {
                    // Counted before the word is read again, so a loop started
                    // meanwhile either is seen here or knows to wake us.
                    sleepers.fetch_add(1);
                    while ((g = word.load()) == seen) word_wait(word, seen);
                    sleepers.fetch_sub(1);
                    break;
                }
                cpu_relax();
            }
            if (stopping.load()) return;
            seen = g;
            // Counted in before `current` is read: the loop's owner waits for
            // `inside` to reach 0 after it has cleared `current`.
            inside.fetch_add(1);
            Job* job = current.load();
            if (job && job->joined.load(std::memory_order_relaxed) < job->helpers &&
                job->joined.fetch_add(1) < job->helpers) {
                job->wake_more(word);
                job->run();
                awake_until = Clock::now() + kSpin;
            }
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

    Cost& cost_of(ChunkFn fn) {
        constexpr size_t kSlots = sizeof costs / sizeof costs[0];
        size_t h = (reinterpret_cast<uintptr_t>(fn) >> 4) % kSlots;
        for (size_t i = 0; i < kSlots; ++i) {
            Cost& c = costs[(h + i) % kSlots];
            if (c.fn == fn || !c.fn) {
                c.fn = fn;
                return c;
            }
        }
        costs[h] = Cost{fn, 0};
        return costs[h];
    }
};

Pool& pool() {
    static Pool p;
    return p;
}

void run_alone(size_t n, size_t chunk_size, ChunkFn fn, void* context) {
    for (size_t begin = 0, c = 0; begin < n; begin += chunk_size, ++c)
        fn(context, begin, std::min(begin + chunk_size, n), c);
}

}  // namespace

void parallel_set_threads(unsigned threads) { pool().wanted = threads; }
unsigned parallel_threads() { return pool().target_threads(); }

void parallel_for_chunks(size_t n, size_t chunk_size, ChunkFn fn, void* context) {
    if (n == 0) return;
    if (chunk_size == 0) chunk_size = 1;
    size_t chunks = chunk_count(n, chunk_size);
    Pool& p = pool();
    unsigned threads = p.target_threads();
    if (chunks == 1 || threads == 1 || p.busy.exchange(true, std::memory_order_acquire)) {
        run_alone(n, chunk_size, fn, context);
        return;
    }
    // As many threads as the loop's measured work keeps busy; the chunks stay
    // what they are, so only which thread runs one changes.
    Cost& cost = p.cost_of(fn);
    if (cost.ns_per_item > 0)
        threads = static_cast<unsigned>(std::clamp(static_cast<double>(n) * cost.ns_per_item / kShareNs, 1.0,
                                                   static_cast<double>(threads)));
    auto helpers = static_cast<unsigned>(std::min<size_t>(chunks, threads) - 1);
    Job job{fn, context, n, chunk_size, chunks, helpers};
    if (helpers > 0) {
        for (uint32_t seen = p.word.load(); p.workers.size() < helpers;)
            p.workers.emplace_back([&p, seen] { p.worker(seen); });
        p.current.store(&job);
        p.word.fetch_add(1);
        unsigned asleep = p.sleepers.load();
        auto awake = static_cast<unsigned>(p.workers.size()) - asleep;
        if (helpers > awake && asleep > 0) {
            job.to_wake.store(static_cast<int>(std::min(helpers - awake, asleep)) - 1, std::memory_order_relaxed);
            word_wake(p.word, 1);
        }
    }
    job.run();
    if (helpers > 0) {
        while (job.finished.load(std::memory_order_acquire) != chunks) cpu_relax();
        // No worker may still be about to look at the job when it goes out of scope.
        p.current.store(nullptr);
        while (p.inside.load() != 0) cpu_relax();
    }
    // Every helper has let go, so every thread's time is in.
    double ns = static_cast<double>(job.busy_ns.load(std::memory_order_relaxed)) / static_cast<double>(n);
    cost.ns_per_item = cost.ns_per_item > 0 ? 0.5 * (cost.ns_per_item + ns) : ns;
    p.busy.store(false, std::memory_order_release);
}

}  // namespace engine
