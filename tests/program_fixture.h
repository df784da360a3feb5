// Runs the real program in a folder of its own, from a script, and reads
// what it wrote: exit code, standard output and error, files.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

struct Result {
    int code;
    std::string out, err;
};

class Program : public ::testing::Test {
protected:
    fs::path dir;
    std::string env;  // words put before the program, such as HOME=...
    void SetUp() override {
        dir = fs::temp_directory_path() / ("whorl_program_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    static std::string slurp(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    Result run(const std::string& args, const std::string& script_text = "") {
        std::string cmd = std::string("cd '") + dir.string() + "' && ";
        if (!script_text.empty()) {
            std::ofstream(path("script.txt")) << script_text;
        }
        cmd += env + " '" + WHORL_BINARY + "' " + args + " >out.txt 2>err.txt";
        int status = std::system(cmd.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(path("out.txt"));
        r.err = slurp(path("err.txt"));
        return r;
    }

    Result headless(const std::string& script_text, const std::string& extra = "") {
        return run("--headless --size 320x240 --seed 11 --script script.txt " + extra, script_text);
    }
};

// The value of a top-level number field in a dump such as "step":12.
inline double field(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return -1e300;
    return std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

