// Child processes: the real program run, timed and measured.
#include "bench/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

// Starts programs with posix_spawn and collects their wall time, exit code, peak memory and
// processor time through wait4. A run is either done in one call, which blocks until the child
// ends and can gather its standard output, or split in two: the caller gets a handle, may sample
// the running process through /proc, and later waits with an optional time limit. Both ways end in
// the same reaping code, so their figures are comparable. The clock starts just before the spawn,
// so process start-up counts.
extern char** environ;

namespace bench {

// ---- child processes ------------------------------------------------------------

namespace {

std::vector<char*> c_strings(const std::vector<std::string>& v) {
    // The pointers borrow the strings' own storage, so v must outlive the result and stay
    // unchanged while it is used. The closing null is the end mark that posix_spawn needs for both
    // arguments and environment.
    std::vector<char*> out;
    for (const std::string& a : v) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

ChildRun finish(pid_t pid, Clock::time_point t0, double timeout_s) {
    ChildRun result;
    int status = 0;
    rusage usage{};
    // The limit runs from this call, not from t0. With timeout_s = 10, SIGTERM goes out just after
    // 10 s and SIGKILL just after 12 s; the loop then goes on until wait4 has reaped the child.
    // Zero or less waits without limit.
    if (timeout_s > 0) {
        // Polled, so that a child that hangs is ended rather than waited for for ever.
        Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(timeout_s));
        bool termed = false, killed = false;
        for (;;) {
            pid_t r = wait4(pid, &status, WNOHANG, &usage);
            if (r == pid) break;
            if (r < 0) return result;
            Clock::time_point now = Clock::now();
            if (!termed && now > deadline) {
                kill(pid, SIGTERM);
                termed = true;
            } else if (termed && !killed && now > deadline + std::chrono::seconds(2)) {
                kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.seconds = seconds_between(t0, Clock::now());
    // A death by signal is reported as shells do it: SIGKILL (9) gives 137, which callers can tell
    // from an ordinary small exit code.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    result.max_rss_kb = usage.ru_maxrss;
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return result;
}

ChildRun spawn_and_wait(const std::vector<std::string>& argv, std::string* out) {
    std::vector<char*> args = c_strings(argv);
    int pipe_fds[2] = {-1, -1};
    if (out && pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        // The parent's copy of the write end must go before the loop below: read reports the end
        // only once every write end is closed. Draining before the wait also keeps a child with
        // much output from blocking on a full pipe.
        close(pipe_fds[1]);
        if (rc == 0) {
            char buf[4096];
            ssize_t n = 0;
            while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
    }
    if (rc != 0) return {};
    return finish(pid, t0, 0);
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv) { return spawn_and_wait(argv, nullptr); }

ChildRun run_child(const std::vector<std::string>& argv, std::string& out) {
    out.clear();
    return spawn_and_wait(argv, &out);
}

Child spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  const std::string& stderr_file) {
    Child child;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool replaced = false;
        for (const std::string& x : extra_env) {
            size_t eq = x.find('=');
            // The comparison includes the '=', so an extra "PATH=/x" replaces "PATH=/bin" but
            // leaves "PATHS=/y" alone.
            if (v.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // Taken only once env is complete, as a later insertion could move the strings the pointers
    // refer to.
    std::vector<char*> args = c_strings(argv), envp = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.empty() ? "/dev/null" : stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    child.started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) child.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

ChildRun wait_child(Child& child, double timeout_s) {
    if (child.pid <= 0) return {};
    ChildRun r = finish(child.pid, child.started, timeout_s);
    // The process is reaped and its number may be reused, so a second wait on this handle returns
    // an empty result at the check above.
    child.pid = -1;
    return r;
}

double child_cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command's name may hold spaces: the fields start after its closing parenthesis.
    size_t close = text.rfind(')');
    // A process that is gone leaves the text empty, so it too ends here with -1.
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    size_t i = close + 2;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        fields.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    // Fields 14 and 15 of stat (utime, stime), counted from the state (field 3).
    if (fields.size() < 13) return -1;
    // fields[0] is field 3, so field 14 is at index 11 and field 15 at 12. At 100 ticks a second,
    // 200 + 50 ticks make 2.5 s.
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string self_path() {
    char buf[4096];
    // readlink writes no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

}  // namespace bench
