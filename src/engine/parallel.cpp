#include "engine/parallel.h"

#if !defined(__EMSCRIPTEN__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// A worker that has just helped spins this long for the frame's next loop,
// then sleeps; a thread is worth waking for this much work (ns), not less.
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr double kShareNs = 100'000;
// Every kProbe-th call of a site runs on a count next to its fastest.
constexpr unsigned kProbe = 16;
// A count is taken over a smaller one only if it is faster by this much.
constexpr double kGain = 0.97;
// A loop cut into kStreamingChunks or fewer streams memory (see
// streaming_chunk), and its data moves to the caches of the threads that
// run it, so the loops after it pay for more threads on it: at 1k particles
// the pattern's clear took 356 us after the copy to the screen had run on
// one thread, 580-800 after two, 1200-1400 after three or four, while the
// copy itself gained 10%. Such a loop must win more than half of what its
// extra threads could at best (1 - fewer / more).
constexpr double kStreamingShare = 0.6;
// A count's cost is the median of its last kKeep calls, so that one call
// slowed by a preemption does not move it.
constexpr unsigned kKeep = 5;

#if defined(__x86_64__) || defined(__i386__)
void cpu_relax() { __builtin_ia32_pause(); }
#else
void cpu_relax() {}
#endif

// Workers sleep on one futex word, and a loop wakes as many as it needs; a
// system without futexes puts its own calls here (std::atomic's wait, say).
#if defined(__EMSCRIPTEN__)
// The browser's workers: std::atomic's own wait, so that only src/web includes Emscripten's headers.
void word_wait(std::atomic<uint32_t>& w, uint32_t seen) { w.wait(seen); }
void word_wake(std::atomic<uint32_t>& w, int count) {
    if (count == 1) w.notify_one();
    else w.notify_all();
}
#else
void word_wait(std::atomic<uint32_t>& w, uint32_t seen) {
    syscall(SYS_futex, &w, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void word_wake(std::atomic<uint32_t>& w, int count) {
    syscall(SYS_futex, &w, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
#endif

// One loop: lives on the stack of the thread that runs parallel_for_chunks,
// which does not return before every worker has let go of it.
struct Job {
    ChunkFn fn;
    void* context;
    size_t n, chunk_size, chunks;
    unsigned helpers;  // workers that may join
    // Written by every thread on every chunk: a line of their own, apart
    // from what each chunk reads.
    alignas(64) std::atomic<size_t> next{0}, finished{0};
    std::atomic<unsigned> joined{0};
    std::atomic<int64_t> busy_ns{0};  // every thread's time in chunks

    void run() {
        Clock::time_point t0 = Clock::now();
        for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            fn(context, c * chunk_size, std::min(c * chunk_size + chunk_size, n), c);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
        busy_ns.fetch_add((Clock::now() - t0) / std::chrono::nanoseconds(1), std::memory_order_relaxed);
    }
};

// The cores this process may run on, not the machine's: a container or
// taskset that allows two gets two threads.
unsigned cores() {
#if !defined(__EMSCRIPTEN__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// A loop's wall time per item on one thread count, over its last kKeep calls.
struct Cost {
    float ns[kKeep] = {};  // a ring
    size_t count = 0;      // calls measured: 0, never run on this count

    void add(double v) { ns[count++ % kKeep] = static_cast<float>(v); }
    double median() const {
        size_t k = std::min<size_t>(count, kKeep);
        float v[kKeep];
        std::copy(ns, ns + k, v);
        std::nth_element(v, v + k / 2, v + k);
        return v[k / 2];
    }
};

// A loop's measured costs. `item_ns` is every thread's time in its chunks
// per item: it says how many threads the work could keep busy. It cannot say
// what they gain: a loop that streams memory, or whose workers wake late on
// a busy machine, may finish later on more threads than on fewer. So the
// loop's wall time per item is kept for each count it ran on, and the loop
// runs on the count that has been fastest, now and then trying one more or
// one fewer to follow what the machine does.
struct Site {
    ChunkFn fn;
    double item_ns = 0;      // 0: not measured yet
    std::vector<Cost> wall;  // by thread count; none in: never run on it
    size_t wall_n = 0;       // the size `wall` was measured at: another cache, other costs
    unsigned calls = 0;
};

struct Pool {
    std::vector<std::thread> workers;  // only ever grows: spare ones sleep
    // What each call site's loop has cost, by its parallel_for's trampoline,
    // one function per site; touched only by the thread that holds `busy`.
    std::vector<Site> sites;
    unsigned wanted = 0;  // 0: one per core
    const unsigned allowed = cores();

    // Spinning workers read `word` over and over: it has a line of its own,
    // which the counters that change on every loop do not share.
    alignas(64) std::atomic<uint32_t> word{0};  // grows with every loop; sleepers wait on it
    alignas(64) std::atomic<Job*> current{nullptr};
    std::atomic<unsigned> inside{0};  // workers that may be looking at `current`
    std::atomic<unsigned> sleepers{0};
    std::atomic<bool> busy{false};  // a loop runs: another, nested or from elsewhere, runs alone
    std::atomic<bool> stopping{false};

    ~Pool() {
        stopping = true;
        word.fetch_add(1);
        word_wake(word, 1 << 30);
        for (std::thread& t : workers) t.join();
    }

    void worker(uint32_t seen) {
        for (Clock::time_point awake_until = Clock::now();;) {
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
            if (job && job->joined.fetch_add(1) < job->helpers) {
                job->run();
                awake_until = Clock::now() + kSpin;
            }
            inside.fetch_sub(1);
        }
    }

    unsigned target_threads() const { return wanted ? wanted : allowed; }
};

Pool& pool() {
    static Pool p;
    return p;
}

// The fastest count up to `limit` so far, a larger one only if clearly
// faster (by `share` of what its extra threads could, for one that streams),
// or on every kProbe-th call one next to it (fewer, then more, in
// turn). A limit never run on is run on first, so that a loop that grows
// takes at once the threads its work allows.
unsigned choose_threads(Site& site, unsigned limit, double share) {
    if (site.wall[limit].count == 0) return limit;
    unsigned best = 0;
    double best_ns = 0;
    for (unsigned t = 1; t <= limit; ++t) {
        if (site.wall[t].count == 0) continue;
        double ns = site.wall[t].median();
        if (best == 0 || ns < best_ns * std::min(kGain, 1 - share * (1 - static_cast<double>(best) / t))) {
            best = t;
            best_ns = ns;
        }
    }
    // Down from a count that has just been run on, one fewer at once: a
    // loop that more threads do not help comes down in a few calls.
    if (best > 1 && site.wall[best - 1].count == 0) return best - 1;
    if (++site.calls % kProbe != 0) return best;
    unsigned next = (site.calls / kProbe) % 2 ? best - 1 : best + 1;
    return next >= 1 && next <= limit ? next : best;
}

}  // namespace

void parallel_set_threads(unsigned threads) { pool().wanted = threads; }
unsigned parallel_threads() { return pool().target_threads(); }

void parallel_for_chunks(size_t n, size_t chunk_size, ChunkFn fn, void* context) {
    chunk_size = std::max<size_t>(chunk_size, 1);
    size_t chunks = chunk_count(n, chunk_size);
    Pool& p = pool();
    unsigned threads = p.target_threads();
    if (chunks <= 1 || threads == 1 || p.busy.exchange(true, std::memory_order_acquire)) {
        for (size_t c = 0; c < chunks; ++c) fn(context, c * chunk_size, std::min(c * chunk_size + chunk_size, n), c);
        return;
    }
    // At most as many threads as the loop's work keeps busy, and of those the
    // count that has finished it soonest; the chunks stay what they are, so
    // only which thread runs one changes.
    auto site = std::find_if(p.sites.begin(), p.sites.end(), [fn](const Site& s) { return s.fn == fn; });
    if (site == p.sites.end()) site = p.sites.insert(site, Site{fn, 0, {}, 0, 0});
    threads = static_cast<unsigned>(std::min<size_t>(chunks, threads));
    if (site->wall.size() <= threads) site->wall.resize(threads + 1);
    if (n > 2 * site->wall_n || 2 * n < site->wall_n) {
        std::fill(site->wall.begin(), site->wall.end(), Cost{});
        site->wall_n = n;
    }
    if (site->item_ns > 0)
        threads = static_cast<unsigned>(
            std::clamp(static_cast<double>(n) * site->item_ns / kShareNs, 1.0, static_cast<double>(threads)));
    threads = choose_threads(*site, threads, chunks <= kStreamingChunks ? kStreamingShare : 0.0);
    auto helpers = threads - 1;
    Clock::time_point start = Clock::now();
    Job job{fn, context, n, chunk_size, chunks, helpers};
    if (helpers > 0) {
        for (uint32_t seen = p.word.load(); p.workers.size() < helpers;)
            p.workers.emplace_back([&p, seen] { p.worker(seen); });
        p.current.store(&job);
        p.word.fetch_add(1);
        // The spinning workers see the loop by themselves; sleepers make up the rest.
        unsigned asleep = p.sleepers.load(), awake = static_cast<unsigned>(p.workers.size()) - asleep;
        if (helpers > awake && asleep > 0) word_wake(p.word, static_cast<int>(std::min(helpers - awake, asleep)));
    }
    job.run();
    if (helpers > 0) {
        while (job.finished.load(std::memory_order_acquire) != chunks) cpu_relax();
        // No worker may still be about to look at the job when it goes out of scope.
        p.current.store(nullptr);
        while (p.inside.load() != 0) cpu_relax();
    }
    // Every helper has let go, so every thread's time is in.
    auto per_item = [n](double ns) { return ns / static_cast<double>(n); };
    // A call counts at most twice the cost so far: one slowed by a
    // preemption must not, by itself, ask for many more threads.
    double busy = per_item(static_cast<double>(job.busy_ns.load(std::memory_order_relaxed)));
    site->item_ns = site->item_ns > 0 ? 0.5 * (site->item_ns + std::min(busy, 2 * site->item_ns)) : busy;
    site->wall[threads].add(per_item(static_cast<double>((Clock::now() - start) / std::chrono::nanoseconds(1))));
    p.busy.store(false, std::memory_order_release);
}

}  // namespace engine
