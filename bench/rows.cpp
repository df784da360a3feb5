// Timing and the rows of the report: what every benchmark reports through.
#include "bench/support.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/parallel.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"

namespace bench {

// ---- runs and rows ----------------------------------------------------------

bool quick() {
    const char* q = std::getenv("BENCH_QUICK");
    // Unset, empty and exactly "0" mean a full run; any other value, even "false", means quick.
    return q && *q && std::string(q) != "0";
}

// Takes a copy because the sort reorders it. An even count averages the middle pair: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and gives 2.5. Empty input gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Gives 0 both when the file can't be opened and when no line matches, so callers must read 0 as
// unknown.
double available_bytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1) break;
    std::fclose(f);
    // The kernel's kB here is 1024 bytes.
    return kb * 1024;
}

// The field must include its colon, as in "VmRSS:": atof starts right after the prefix, skips
// blanks and stops at the unit, but would return 0 on a leading colon.
double status_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0) return std::atof(line.c_str() + len);
    return 0;
}

void report(benchmark::State& state, const Row& row) {
    double ratio = 0;
    // Above 1 means worse than the floor either way: a cost of 30 over a floor of 10 gives 3, a
    // rate of 50 under a floor of 100 gives 2. It stays 0 unless both are positive.
    if (row.figure > 0 && row.floor > 0) ratio = row.rate ? row.floor / row.figure : row.figure / row.floor;
    // The report splits the label on '|': title, unit, whether more is better.
    state.SetLabel(row.title + "|" + row.unit + "|" + (row.rate ? "rate" : "cost"));
    state.counters["figure"] = row.figure;
    state.counters["floor"] = row.floor;
    state.counters["ratio"] = ratio;
    state.counters["goal"] = static_cast<double>(row.goal);
    state.counters["target"] = row.target;
}

std::string count_text(double n) {
    char text[32];
    // 1234567 becomes "1.23M" and 64000 "64k", but 999999 rounds up to "1000k".
    if (n >= 1e6) std::snprintf(text, sizeof text, "%.3gM", n / 1e6);
    else if (n >= 1e3) std::snprintf(text, sizeof text, "%.0fk", n / 1e3);
    else std::snprintf(text, sizeof text, "%.0f", n);
    return text;
}

void describe_run(bool with_gl) {
    benchmark::AddCustomContext("bench_mode", quick() ? "quick" : "full");
    benchmark::AddCustomContext("engine_threads", std::to_string(engine::parallel_threads()));
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this thread may run on, which taskset can make fewer than the machine has; 0
    // means the call failed.
    int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    benchmark::AddCustomContext("usable_cores", std::to_string(usable));
    const char* lp = std::getenv("LP_NUM_THREADS");
    benchmark::AddCustomContext("lp_num_threads", lp ? lp : "default");
    if (!with_gl) return;
    std::string error;
    headless::EglContext* egl = headless::egl_open(error);
    if (egl) {
        benchmark::AddCustomContext("gl_renderer", gl::renderer_name());
        headless::egl_close(egl);
    } else {
        benchmark::AddCustomContext("gl_renderer", "none: " + error);
    }
}

}  // namespace bench
