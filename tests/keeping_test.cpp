// Keeping what a user makes: the session recorded as a script that replays
// exactly, pictures saved with their recipe, progress on long runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <random>
#include <thread>

#include "app/pictures.h"
#include "app/progress.h"
#include "app/recorder.h"
#include "app/script.h"
#include "image/png_write.h"
#include "program_fixture.h"

extern char** environ;

namespace {

bool same_input(const engine::StepInput& a, const engine::StepInput& b) {
    return a.held == b.held && a.pressed == b.pressed && a.mouse_x == b.mouse_x && a.mouse_y == b.mouse_y;
}

// Live input of every kind the window can give (taps inside a step, keys held
// across steps, released and pressed again between two steps, mouse moves of
// any double) is recorded and read back as the very same StepInputs.
TEST(Recorder, ItsScriptGivesBackEveryStepsInput) {
    std::mt19937_64 random(7);
    const int keys[] = {'A', 'Z', '0', '9', engine::kVkSpace, engine::kVkShift, engine::kVkF1};
    engine::InputState live;
    app::Recorder rec;
    app::recorder_begin(rec, "test", 42, 640, 360);
    std::vector<engine::StepInput> seen;
    for (int step = 0; step < 2000; ++step) {
        int events = static_cast<int>(random() % 4);
        for (int e = 0; e < events; ++e) {
            int key = keys[random() % std::size(keys)];
            switch (random() % 4) {
                case 0: engine::input_key_down(live, key); break;
                case 1: engine::input_key_up(live, key); break;
                case 2: engine::input_mouse(live, std::ldexp(double(random() % 100000), -7), double(random() % 720)); break;
                default: break;
            }
        }
        seen.push_back(engine::input_take_step(live));
        app::recorder_step(rec, seen.back());
        if (step == 700) app::recorder_command(rec, "lose-surface");
    }

    app::Script script;
    std::string error;
    ASSERT_TRUE(app::parse_script(app::recorder_script(rec), script, error)) << error;
    app::ScriptSummary fixed = app::script_summary(script);
    EXPECT_EQ(fixed.seed, 42u);
    EXPECT_EQ(fixed.width, 640);
    EXPECT_EQ(fixed.height, 360);
    EXPECT_EQ(fixed.steps, seen.size());

    app::ScriptInput replay;
    size_t at = 0;
    int losses = 0;
    for (const app::ScriptCommand& c : script) {
        if (c.kind == app::ScriptCommand::Kind::LoseSurface) {
            EXPECT_EQ(at, 701u) << "the loss comes before the step after it was made";
            ++losses;
        }
        if (c.kind != app::ScriptCommand::Kind::Step) {
            app::script_input_apply(replay, c);
            continue;
        }
        for (uint64_t s = 0; s < c.count; ++s, ++at) {
            ASSERT_LT(at, seen.size());
            ASSERT_TRUE(same_input(app::script_input_take(replay), seen[at])) << "step " << at;
        }
    }
    EXPECT_EQ(at, seen.size());
    EXPECT_EQ(losses, 1);
}

// A file that cannot grow (a full disk, a file size limit) keeps the steps
// written so far, as whole lines a replay reads, and the message says why.
TEST(Recorder, AFullFileEndsOnAWholeStepAndSaysWhy) {
    const fs::path file = fs::temp_directory_path() / ("whorl_full_" + std::to_string(::getpid()) + ".txt");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the signal ending the test
    app::Recorder rec;
    std::string error;
    ASSERT_TRUE(app::recorder_open(rec, file.string(), error)) << error;
    app::recorder_begin(rec, "test", 1, 64, 64);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    for (int step = 0; step < 400 && !failed; ++step) {
        engine::StepInput in{};
        in.mouse_x = step * 1.25, in.mouse_y = 3;
        app::recorder_step(rec, in);
        if (step % 7 == 6) failed = !app::recorder_flush(rec, error);
    }
    bool closed = app::recorder_close(rec, error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(closed);
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the file ends on a whole line";
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 5), "step ") << "and on a whole step";
    app::Script script;
    EXPECT_TRUE(app::parse_script(text, script, error)) << error;
}

TEST(Script, SeedAndSizeComeBeforeTheFirstStep) {
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    } cases[] = {
        {"seed 5\nsize 10x20\nstep 3\n", ""},
        {"# made earlier\nsize 1920x1080\nmouse 1 2\nseed 18446744073709551615\nstep\n", ""},
        {"step\nseed 5\n", "line 2: seed must come before the first step"},
        {"seed 1\nstep 0\nsize 10x10\n", "line 3: size must come before the first step"},
        {"size 0x10\n", "line 1: size needs WxH"},
        {"size 640\n", "line 1: size needs WxH"},
        {"seed -1\n", "line 1: seed must be a whole number"},
        {"seed\n", "line 1: seed needs one whole number"},
    };
    for (const Case& c : cases) {
        app::Script out;
        std::string error;
        bool ok = app::parse_script(c.text, out, error);
        if (c.error[0] == 0) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
        }
    }
}

class PicturesFolder : public ::testing::Test {
protected:
    fs::path home = fs::temp_directory_path() / ("whorl_pictures_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(home);
        fs::create_directories(home / ".config");
    }
    void TearDown() override { fs::remove_all(home); }
    void user_dirs(const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << text;
    }
};

TEST_F(PicturesFolder, FollowsTheUserDirsFileElsePictures) {
    const std::string h = home.string();
    EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), h + "/Pictures/Whorlcraft") << "no file";
    user_dirs(home / ".config", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), h + "/Bilder/Whorlcraft");
    EXPECT_EQ(app::pictures_folder((h + "/").c_str(), ""), h + "/Bilder/Whorlcraft") << "a trailing slash in HOME";
    user_dirs(home / ".config", "#XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"/srv/art work/\"\n");
    EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), "/srv/art work/Whorlcraft");
    user_dirs(home / ".config", "XDG_PICTURES_DIR=\"relative/path\"\n");
    EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), h + "/Pictures/Whorlcraft") << "a relative entry is not used";
    user_dirs(home / "elsewhere", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    EXPECT_EQ(app::pictures_folder(h.c_str(), (h + "/elsewhere").c_str()), h + "/Fotos/Whorlcraft")
        << "XDG_CONFIG_HOME names where the file is";
    EXPECT_EQ(app::pictures_folder(nullptr, nullptr), "");
    EXPECT_EQ(app::pictures_folder("not/absolute", nullptr), "");
}

// What the config file can be is the user's: none of it may stop the program,
// flood its memory or send pictures somewhere the file does not name.
TEST_F(PicturesFolder, AnOddConfigFileFallsBackToPictures) {
    const std::string h = home.string();
    const fs::path file = home / ".config" / "user-dirs.dirs";
    struct Case {
        const char* what;
        std::string text;  // the file's text; empty: made by `make`
        void (*make)(const fs::path&);
    } cases[] = {
        {"a FIFO", "", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", "", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"a folder", "", [](const fs::path& f) { fs::create_directory(f); }},
        {"$HOMEX is not $HOME", "XDG_PICTURES_DIR=\"$HOMEX/p\"\n", nullptr},
        {"a NUL in the name", std::string("XDG_PICTURES_DIR=\"/srv/a\0b\"\n", 29), nullptr},
        {"larger than such a file gets", "XDG_PICTURES_DIR=\"/srv/big\"\n" + std::string(100000, '#'), nullptr},
    };
    for (const Case& c : cases) {
        fs::remove_all(file);
        if (c.make) c.make(file);
        else std::ofstream(file, std::ios::binary) << c.text;
        EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), h + "/Pictures/Whorlcraft") << c.what;
    }
    fs::remove_all(file);
    user_dirs(home / ".config", "XDG_PICTURES_DIR=\"$HOME\"\n");
    EXPECT_EQ(app::pictures_folder(h.c_str(), nullptr), h + "/Whorlcraft") << "$HOME alone is a whole word too";
}

// The pictures folder is looked up when a picture is saved, not at start: a
// config file that would stop a reader does not stop a run that saves nothing.
TEST_F(Program, StartsWhateverTheUserDirsFileIs) {
    fs::create_directories(dir / "home" / ".config");
    ASSERT_EQ(::mkfifo((dir / "home" / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
    env = "HOME='" + (dir / "home").string() + "' XDG_CONFIG_HOME=";
    Result r = headless("step 3\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(PicturesFolder, SavesUnderANewNameAndNeverOverwrites) {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 21, t.tm_hour = 7, t.tm_min = 5, t.tm_sec = 9;
    EXPECT_EQ(app::picture_name(t, 42, 1), "whorlcraft-2026-12-21_07-05-09.042.png");
    const std::string folder = (home / "deep" / "Pictures" / "Whorlcraft").string();
    std::vector<uint8_t> px(4 * 3 * 2, 200);
    std::string first, second, error;
    ASSERT_TRUE(app::save_picture(folder, t, 42, 3, 2, px, {}, first, error)) << error;
    ASSERT_TRUE(app::save_picture(folder, t, 42, 3, 2, px, {}, second, error)) << error;
    EXPECT_EQ(first, folder + "/whorlcraft-2026-12-21_07-05-09.042.png");
    EXPECT_EQ(second, folder + "/whorlcraft-2026-12-21_07-05-09.042-2.png");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2) << "no temporary left";

    // A file where a folder must be: one line naming the folder.
    std::ofstream(home / "blocked") << "x";
    std::string path;
    EXPECT_FALSE(app::save_picture((home / "blocked" / "Whorlcraft").string(), t, 1, 3, 2, px, {}, path, error));
    EXPECT_NE(error.find((home / "blocked").string()), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(Progress, SaysStepsRateAndTimeLeft) {
    EXPECT_EQ(app::progress_text(250, 1000, 2.0), "step 250 of 1000 (25%), 125 steps/s, 6 s left");
    EXPECT_EQ(app::progress_text(1000, 216000, 10.0), "step 1000 of 216000 (0%), 100 steps/s, 35 min 50 s left");
    EXPECT_EQ(app::progress_text(0, 10, 0.0), "step 0 of 10 (0%), 0 steps/s");
}

// --- the real program ---------------------------------------------------

constexpr const char* kSession =
    "press 0\npress 0\npress 0\npress g\nstep 20\nmouse 150.5 90\ndown space\nstep 15\nup space\n"
    "mouse 200 120\npress l\npress k\nstep 10\npress r\nstep 3\npress q\ndown z\nstep 12\nlose-surface\nstep 5\n";

TEST_F(Program, ARecordedSessionReplaysToTheSameStateOnEitherBackEnd) {
    ASSERT_EQ(run("--headless --size 320x240 --script script.txt --record rec.txt --dump-at-exit a.json", kSession).code, 0);
    std::string recording = slurp(path("rec.txt"));
    EXPECT_NE(recording.find("seed "), std::string::npos);
    EXPECT_NE(recording.find("size 320x240\n"), std::string::npos);
    // The recording fixes its own seed and size: no options needed to replay it.
    for (const char* how : {"--renderer software --threads 1", "--renderer software --threads 3", "--renderer gl"}) {
        Result r = run(std::string("--headless --script rec.txt --dump-at-exit b.json ") + how);
        ASSERT_EQ(r.code, 0) << how << ": " << r.err;
        EXPECT_EQ(slurp(path("b.json")), slurp(path("a.json"))) << how;
    }
    // An option given as well wins, with a note.
    Result r = run("--headless --seed 3 --script rec.txt --dump-at-exit c.json");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("note: --seed 3 is used instead of the script's seed"), std::string::npos) << r.err;
    EXPECT_NE(slurp(path("c.json")), slurp(path("a.json")));
}

// A session ended with Esc, the usual way, replays to its end: the Esc is
// not recorded, so lines added after the recording (the poster's `shot`) run.
TEST_F(Program, ASessionEndedByEscReplaysWhatIsAddedAfterIt) {
    Result played = run("--headless --size 320x240 --script script.txt --record rec.txt --dump-at-exit a.json",
                        std::string(kSession) + "mouse 10 20\ndown esc\nstep 1\nstep 4\n");
    ASSERT_EQ(played.code, 0) << played.err;
    std::string recording = slurp(path("rec.txt"));
    EXPECT_EQ(recording.find("esc"), std::string::npos) << recording;
    std::ofstream(path("rec.txt"), std::ios::app) << "shot s.png\ndump b.json\n";
    Result replay = run("--headless --script rec.txt");
    ASSERT_EQ(replay.code, 0) << replay.err;
    EXPECT_EQ(slurp(path("s.png")).substr(1, 3), "PNG");
    EXPECT_EQ(slurp(path("b.json")), slurp(path("a.json"))) << "the quitting step is replayed, mouse and all";
}

TEST_F(Program, F12SavesThePictureWhichReplaysToTheStateItWasSavedIn) {
    env = "HOME='" + path("home") + "' XDG_CONFIG_HOME=";
    std::string session = std::string(kSession) + "press f12\nstep 1\ndump at.json\nstep 30\n";
    Result r = headless(session);
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path folder = dir / "home" / "Pictures" / "Whorlcraft";
    ASSERT_TRUE(fs::is_directory(folder));
    std::vector<fs::path> saved(fs::directory_iterator(folder), fs::directory_iterator{});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(r.out.find("whorlcraft: saved " + saved[0].string()), std::string::npos) << r.out;

    std::string settings, error;
    ASSERT_TRUE(engine::png_read_text(saved[0].string(), "Whorlcraft settings", settings, error)) << error;
    EXPECT_NE(settings.find("post-processing (Q): "), std::string::npos) << settings;
    EXPECT_NE(settings.find("retroactive(I): "), std::string::npos) << settings;
    // The picture names the step its frame closes, as the dump taken after it does.
    std::string step;
    ASSERT_TRUE(engine::png_read_text(saved[0].string(), "Whorlcraft step", step, error)) << error;
    EXPECT_NE(slurp(path("at.json")).find("\"step\":" + step + ","), std::string::npos) << "step " << step;

    fs::copy_file(saved[0], dir / "picture.png");
    Result replay = run("--headless --script picture.png --dump-at-exit replay.json");
    ASSERT_EQ(replay.code, 0) << replay.err;
    EXPECT_EQ(slurp(path("replay.json")), slurp(path("at.json")));
    EXPECT_NE(slurp(path("replay.json")), "");

    // A picture without a recording is refused in one line that names it.
    std::vector<uint8_t> px(4, 0);
    ASSERT_TRUE(engine::png_write_rgba(path("plain.png"), 1, 1, px.data(), error));
    Result plain = run("--headless --script plain.png");
    EXPECT_EQ(plain.code, 2);
    EXPECT_NE(plain.err.find("plain.png is a picture without a recording"), std::string::npos) << plain.err;
}

TEST_F(Program, F12ThatCannotSaveSaysSoAndTheRunGoesOn) {
    fs::create_directories(dir / "home");
    std::ofstream(dir / "home" / "Pictures") << "a file where the folder should be";
    env = "HOME='" + path("home") + "' XDG_CONFIG_HOME=";
    Result r = headless("step 2\npress f12\nstep 1\nstep 5\n", "--dump-at-exit end.json");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("whorlcraft: cannot save the picture in " + path("home") + "/Pictures/Whorlcraft"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(field(slurp(path("end.json")), "step"), 8);
}

// ffprobe's word for one field of the video stream.
std::string probe(const std::string& file, const std::string& field_name) {
    std::string cmd = "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + field_name +
                      " -of default=noprint_wrappers=1:nokey=1 '" + file + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(Program, AVideoHoldsEveryStepAtSixtyFramesASecondAtTheRoomsSize) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
    struct Case {
        const char* file;
        const char* extra;
        const char* codec;
        const char* width;
        const char* height;
    } cases[] = {
        {"run.mp4", "", "h264", "320", "240"},
        {"run.webm", "--scale 2", "vp9", "640", "480"},
    };
    for (const Case& c : cases) {
        Result r = headless("press 0\npress g\nstep 40\npress q\nstep 30\n",
                            std::string("--video ") + c.file + " " + c.extra + " --dump-at-exit v.json");
        ASSERT_EQ(r.code, 0) << c.file << ": " << r.err;
        const std::string video = path(c.file);
        EXPECT_EQ(probe(video, "codec_name"), c.codec);
        EXPECT_EQ(probe(video, "r_frame_rate"), "60/1") << c.file;
        EXPECT_EQ(probe(video, "avg_frame_rate"), "60/1") << c.file;
        EXPECT_EQ(probe(video, "nb_read_frames"), "70") << c.file << ": one frame a step";
        EXPECT_EQ(probe(video, "width"), c.width) << c.file;
        EXPECT_EQ(probe(video, "height"), c.height) << c.file;
        EXPECT_EQ(field(slurp(path("v.json")), "step"), 70);
    }
    // A video that cannot be written ends a headless run with code 1 and one line.
    Result bad = headless("step 5\n", "--video nowhere/run.mp4");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("nowhere/run.mp4"), std::string::npos) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

// Starts the program in the background in `dir`, its output thrown away.
pid_t start(const fs::path& dir, std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string binary = WHORL_BINARY;
    argv.push_back(binary.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    pid_t pid = 0;
    posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits until the recording holds more than its first lines: the program says
// it has run, without any guess of how long that takes.
void wait_for_steps(const std::string& recording) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream f(recording);
        std::stringstream ss;
        ss << f.rdbuf();
        if (ss.str().find("\nstep ") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the recording never showed a step";
}

TEST_F(Program, SigtermEndsARecordingCleanlyAndAKillLeavesOneThatStillReplays) {
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        fs::remove(path("rec.txt"));
        std::ofstream(path("long.txt")) << "press 0\npress g\nstep 1000000000\n";
        pid_t pid = start(dir, {"--headless", "--size", "160x120", "--script", "long.txt", "--record", "rec.txt",
                                "--dump-at-exit", "end.json", "--renderer", "software"});
        ASSERT_GT(pid, 0);
        wait_for_steps(path("rec.txt"));
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (sig == SIGKILL) {
            Result r = run("--headless --script rec.txt --dump-at-exit replay.json");
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_GT(field(slurp(path("replay.json")), "step"), 0);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of by the program";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        Result r = run("--headless --script rec.txt --dump-at-exit replay.json");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(path("replay.json")), slurp(path("end.json"))) << "every step the run made is in the recording";
    }
}

// A replay that only dumps draws nothing, and nothing it dumps changes for
// that: not through Blur or Palette with hue cycling (the HUD's colour follows
// the rotation only in frames that show the pattern), a lost surface, a new
// palette or a restart. A trailing shot, or F12 anywhere, has every frame drawn.
constexpr const char* kDrawnOrNot =
    "press g\nmouse 100 80\npress k\nstep 15\npress q\ndown space\nstep 20\nup space\ndump d1.json\n"
    "press q\npress h\nstep 20\ndump d2.json\nlose-surface\nstep 1\ndump d3.json\nstep 1\ndump d4.json\n"
    "press m\nstep 10\ndump d5.json\nlose-surface\npress r\nstep 3\ndump d6.json\n";

TEST_F(Program, AReplayDumpsTheSameStateWhetherOrNotItDraws) {
    auto dumps = [&](const std::string& tail) {
        Result r = headless(kDrawnOrNot + tail, "--renderer software");
        EXPECT_EQ(r.code, 0) << tail << r.err;
        std::vector<std::string> all;
        for (int i = 1; i <= 6; ++i) {
            // Appended rather than summed from a literal: GCC 12 warns falsely on that.
            std::string name = "d";
            name += std::to_string(i);
            name += ".json";
            all.push_back(slurp(path(name)));
        }
        return all;
    };
    const std::vector<std::string> undrawn = dumps("");
    EXPECT_EQ(field(undrawn[2], "didit"), 0);
    EXPECT_EQ(field(undrawn[3], "didit"), 1);
    for (const char* tail : {"shot s.png\n", "down f12\n"}) {
        std::vector<std::string> drawn = dumps(tail);
        for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], undrawn[i]) << tail << "d" << i + 1;
    }
    EXPECT_EQ(slurp(path("s.png")).substr(1, 3), "PNG");
}

// Undrawn, no surface is ever made: the peak memory of a run whose surfaces
// are 2560x1920 (19 MB each) stays that much below the same run drawn. F12 down
// at the end, which no step takes, has every frame drawn and saves nothing.
TEST_F(Program, AReplayThatOnlyDumpsMakesNoFrame) {
    auto peak_kb = [&](const std::string& tail) {
        std::ofstream(path("script.txt")) << "press g\nstep 3\n" << tail;
        pid_t pid = start(dir, {"--headless", "--seed", "3", "--size", "320x240", "--scale", "8", "--renderer",
                                "software", "--script", "script.txt", "--dump-at-exit", "end.json"});
        int status = 0;
        rusage usage{};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail;
        return usage.ru_maxrss;
    };
    long undrawn = peak_kb("");
    std::string state = slurp(path("end.json"));
    long drawn = peak_kb("down f12\n");
    EXPECT_EQ(slurp(path("end.json")), state);
    EXPECT_GT(drawn - undrawn, 19 * 1024) << "undrawn " << undrawn << " kB, drawn " << drawn << " kB";
}

TEST_F(Program, ProgressShowsOnATerminalOnly) {
    std::ofstream(path("script.txt")) << "step 30\n";
    Result piped = run("--headless --size 160x120 --script script.txt");
    EXPECT_EQ(piped.err, "") << "nothing when standard error is not a terminal";
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    // script(1) gives the program a terminal; the line ends cleared.
    std::string cmd = "cd '" + dir.string() + "' && script -qec \"'" + std::string(WHORL_BINARY) +
                      "' --headless --size 160x120 --script script.txt --steps 400\" /dev/null >tty.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string tty = slurp(path("tty.txt"));
    EXPECT_NE(tty.find("step 1 of 30 (3%)"), std::string::npos) << tty;
    EXPECT_EQ(tty.find('\n'), std::string::npos) << "the progress line leaves no line behind: " << tty;
}

}  // namespace
