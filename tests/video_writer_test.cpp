// Videos as a player sees them: each file written here is read back by
// ffprobe and ffmpeg (run with fixed arguments, never through a shell), for
// its codec, size, rate, frame count and colours, whole or cut off.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "video/video_writer.h"
#include "video/yuv.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

// Frame i of the sequence: one colour that changes from frame to frame.
Rgb colour_of_frame(int i) { return {i * 8, 255 - i * 8, 96}; }

// RGBA rows with `stride` bytes each; the bytes past the picture are noise
// that must never reach the video.
struct Picture {
    int width, height;
    size_t stride;
    std::vector<uint8_t> bytes;
    Picture(int w, int h) : width(w), height(h), stride(static_cast<size_t>(w) * 4 + 12), bytes(stride * h, 0xA5) {}
    void fill(Rgb c, int x0 = 0) {
        for (int y = 0; y < height; ++y) {
            for (int x = x0; x < width; ++x) {
                uint8_t* p = &bytes[stride * y + static_cast<size_t>(x) * 4];
                p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b);
                p[3] = 255;
            }
        }
    }
};

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Runs a program with these arguments; its standard output comes back, its
// standard error is thrown away. Empty when it fails.
std::string run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

// The video stream's fields as ffprobe reports them, frames counted by decoding.
std::map<std::string, std::string> probe(const fs::path& file) {
    std::stringstream lines(run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,nb_frames,nb_read_frames", "-of",
                                 "default=noprint_wrappers=1", file.string()}));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

int frames_decoded(const fs::path& file) {
    std::string n = probe(file)["nb_read_frames"];
    return n.empty() || n == "N/A" ? 0 : std::stoi(n);
}

std::vector<double> frame_times(const fs::path& file) {
    std::stringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "frame=best_effort_timestamp_time", "-of", "compact", file.string()}));
    const std::string key = "best_effort_timestamp_time=";
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(key);
        if (at != std::string::npos) times.push_back(std::stod(line.substr(at + key.size())));
    }
    return times;
}

// Frame `n` decoded to RGB, `width` x `height` as the video holds it.
std::vector<uint8_t> decode_frame(const fs::path& file, int n) {
    std::string out = run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return {out.begin(), out.end()};
}

void expect_near(const uint8_t* px, Rgb want, const std::string& where) {
    // Lossy, and through a YUV round trip: a few levels off is right.
    EXPECT_NEAR(px[0], want.r, 10) << where;
    EXPECT_NEAR(px[1], want.g, 10) << where;
    EXPECT_NEAR(px[2], want.b, 10) << where;
}

struct Format {
    const char* extension;
    const char* codec;
    bool pads_odd_sides;
};
const Format kFormats[] = {{".mp4", "h264", true}, {".webm", "vp9", false}};
// A format prints as words, so that the name ctest lists ends in them, not in bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.codec << " in " << f.extension; }

class VideoWriterTest : public testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        if (!on_path("ffprobe") || !on_path("ffmpeg")) GTEST_SKIP() << "ffprobe and ffmpeg read the videos back";
        dir = fs::path(testing::TempDir()) / ("video_writer_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path file(const std::string& stem) const { return dir / (stem + GetParam().extension); }

    // Writes `frames` frames of the changing colour and finishes the file.
    void write_sequence(const fs::path& path, int width, int height, int frames) {
        std::string error;
        video::VideoHandle v = video::video_open(path.string(), width, height, error);
        ASSERT_TRUE(v) << error;
        Picture pic(width, height);
        for (int i = 0; i < frames; ++i) {
            pic.fill(colour_of_frame(i));
            ASSERT_TRUE(video::video_write(*v, pic.bytes.data(), pic.stride, error)) << error;
        }
        ASSERT_TRUE(video::video_finish(*v, error)) << error;
    }

    fs::path dir;
};

TEST_P(VideoWriterTest, PlaysEveryFrameAtSixtyASecondInItsColours) {
    fs::path path = file("sequence");
    testing::internal::CaptureStderr();
    write_sequence(path, 64, 48, 30);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "FFmpeg's own messages stay off the terminal";

    std::map<std::string, std::string> s = probe(path);
    EXPECT_EQ(s["codec_name"], GetParam().codec);
    EXPECT_EQ(s["width"], "64");
    EXPECT_EQ(s["height"], "48");
    EXPECT_EQ(s["r_frame_rate"], "60/1");
    EXPECT_EQ(s["avg_frame_rate"], "60/1");
    EXPECT_EQ(s["nb_read_frames"], "30");

    std::vector<double> times = frame_times(path);
    ASSERT_EQ(times.size(), 30u);
    // WebM keeps milliseconds: i/60 s within one.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) / 60.0, 0.001) << "frame " << i;

    for (int n : {0, 17, 29}) {
        std::vector<uint8_t> rgb = decode_frame(path, n);
        ASSERT_EQ(rgb.size(), 64u * 48 * 3) << "frame " << n;
        expect_near(&rgb[(24 * 64 + 32) * 3], colour_of_frame(n), "frame " + std::to_string(n));
    }
}

// An odd room still gives a video: H.264 repeats the last column and row,
// VP9 keeps the size as it is.
TEST_P(VideoWriterTest, AnOddSizeKeepsItsLastColumnAndRow) {
    const int width = 33, height = 17;
    const Rgb left{20, 40, 200}, edge{230, 210, 30};
    fs::path path = file("odd");
    std::string error;
    {
        video::VideoHandle v = video::video_open(path.string(), width, height, error);
        ASSERT_TRUE(v) << error;
        Picture pic(width, height);
        pic.fill(left);
        pic.fill(edge, width - 4);  // wide enough that chroma is not shared with `left`
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(video::video_write(*v, pic.bytes.data(), pic.stride, error)) << error;
        ASSERT_TRUE(video::video_finish(*v, error)) << error;
    }
    int vw = GetParam().pads_odd_sides ? width + 1 : width;
    int vh = GetParam().pads_odd_sides ? height + 1 : height;
    std::map<std::string, std::string> s = probe(path);
    EXPECT_EQ(s["width"], std::to_string(vw));
    EXPECT_EQ(s["height"], std::to_string(vh));
    EXPECT_EQ(s["nb_read_frames"], "5");
    std::vector<uint8_t> rgb = decode_frame(path, 4);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(vw) * vh * 3);
    auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * vw + x) * 3]; };
    expect_near(at(4, 4), left, "inside");
    expect_near(at(vw - 1, vh - 1), edge, "the bottom right corner");
    expect_near(at(vw - 1, 0), edge, "the top of the last column");
}

// What reached the disk plays: a writer that never finishes (its process
// ends at once, as a killed one would) and a finished file cut short.
TEST_P(VideoWriterTest, ACutOffVideoPlaysUpToWhatWasWritten) {
    const int frames = 180;
    fs::path killed = file("killed");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        video::VideoHandle v = video::video_open(killed.string(), 96, 64, error);
        if (!v) _exit(2);
        Picture pic(96, 64);
        for (int i = 0; i < frames; ++i) {
            pic.fill(colour_of_frame(i % 30));
            if (!video::video_write(*v, pic.bytes.data(), pic.stride, error)) _exit(3);
        }
        _exit(0);  // no finish, no destructors: the file is left as it stands
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child wrote its frames";
    // The frames still queued or inside the encoder are lost; a few dozen at most.
    int kept = frames_decoded(killed);
    EXPECT_GE(kept, frames / 2);
    EXPECT_LE(kept, frames);

    fs::path cut = file("cut");
    write_sequence(cut, 96, 64, 120);
    fs::resize_file(cut, fs::file_size(cut) * 6 / 10);
    int left = frames_decoded(cut);
    EXPECT_GE(left, 30);
    EXPECT_LT(left, 120);
}

// A full disk is caught and named, at the latest when the file is finished.
TEST_P(VideoWriterTest, AFullDiskGivesOneLineNamingTheFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    fs::path path = file("full");
    fs::create_symlink("/dev/full", path);
    testing::internal::CaptureStderr();
    std::string error;
    video::VideoHandle v = video::video_open(path.string(), 64, 48, error);
    bool ok = v != nullptr;
    if (v) {
        Picture pic(64, 48);
        for (int i = 0; i < 30 && ok; ++i) {
            pic.fill(colour_of_frame(i));
            ok = video::video_write(*v, pic.bytes.data(), pic.stride, error);
        }
        if (ok) ok = video::video_finish(*v, error);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// A video's name is a file's, even where FFmpeg would read a protocol in it:
// each writes a playable file of exactly that name, and standard output
// stays untouched. Relative names, as a user types them.
TEST_P(VideoWriterTest, ANameWithAColonIsAFileOfThatName) {
    fs::path here = fs::current_path();
    fs::current_path(dir);
    for (std::string stem : {"clip:1", "pipe:1", "file:x"}) {
        std::string name = stem + GetParam().extension;
        testing::internal::CaptureStdout();
        write_sequence(name, 64, 48, 4);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        EXPECT_EQ(frames_decoded(dir / name), 4) << name;
    }
    fs::current_path(here);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoWriterTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& p) { return std::string(p.param.codec); });

// A finished .mp4 is rewritten with one index for all its frames, which
// players seek in and ffprobe counts from without decoding.
class Mp4Index : public VideoWriterTest {
protected:
    std::vector<std::string> files_left() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_P(Mp4Index, AFinishedFileCountsItsFramesInItsIndex) {
    for (int frames : {1, 61, 150}) {
        fs::path path = file("count" + std::to_string(frames));
        write_sequence(path, 64, 48, frames);
        std::map<std::string, std::string> s = probe(path);
        EXPECT_EQ(s["nb_frames"], std::to_string(frames));
        EXPECT_EQ(s["nb_read_frames"], std::to_string(frames));
        EXPECT_EQ(files_left(), std::vector<std::string>{path.filename().string()}) << "nothing is left beside it";
        fs::remove(path);
    }
}

// When the indexed copy cannot be made, the file stays as it was recorded,
// every frame in it, and the failure is one line naming it. The copy fails
// for want of a descriptor: the limit lets the copy be created beside it
// (in the descriptor the closed video gives back) but not the video be read.
TEST_P(Mp4Index, AFailedIndexKeepsTheRecordedFile) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens files of its own while it checks, which
    // the tight descriptor limit below refuses; the plain build runs this.
    GTEST_SKIP() << "no spare file descriptors for the sanitizers' runtime";
#endif
    fs::path path = file("kept");
    std::string error;
    video::VideoHandle v = video::video_open(path.string(), 64, 48, error);
    ASSERT_TRUE(v) << error;
    Picture pic(64, 48);
    for (int i = 0; i < 40; ++i) {
        pic.fill(colour_of_frame(i));
        ASSERT_TRUE(video::video_write(*v, pic.bytes.data(), pic.stride, error)) << error;
    }
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    int lowest_free = dup(0);
    close(lowest_free);
    rlimit tight = was;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool finished = video::video_finish(*v, error);
    setrlimit(RLIMIT_NOFILE, &was);
    EXPECT_FALSE(finished);
    EXPECT_NE(error.find("cannot index video " + path.string()), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(frames_decoded(path), 40);
    EXPECT_EQ(files_left(), std::vector<std::string>{"kept.mp4"}) << "the copy is removed";
}

INSTANTIATE_TEST_SUITE_P(H264, Mp4Index, testing::Values(kFormats[0]),
                         [](const testing::TestParamInfo<Format>& p) { return std::string(p.param.codec); });

// The conversion gives BT.709's video-range values, which the streams are
// tagged with: another matrix or full range would shift every colour.
TEST(VideoColours, PrimariesTakeTheirBt709VideoRangeValues) {
    struct Case {
        Rgb rgb;
        int y, u, v;
    };
    const Case cases[] = {{{0, 0, 0}, 16, 128, 128},    {{255, 255, 255}, 235, 128, 128}, {{255, 0, 0}, 63, 102, 240},
                          {{0, 255, 0}, 173, 42, 26},   {{0, 0, 255}, 32, 240, 118}};
    for (const Case& c : cases) {
        Picture pic(2, 2);
        pic.fill(c.rgb);
        uint8_t y[4], u, v;
        video::rgba_to_yuv420(pic.bytes.data(), pic.stride, 2, 2, {y, &u, &v, 2, 1, 1});
        EXPECT_EQ(y[3], c.y) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_EQ(u, c.u) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_EQ(v, c.v) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    }
}

// What cannot be opened says why, in one line naming the file.
TEST(VideoOpen, RefusesWhatCannotBeWrittenInOneLine) {
    struct Case {
        std::string path;
        int width, height;
        const char* cause;
    };
    fs::path missing = fs::path(testing::TempDir()) / "no_such_folder" / "run.mp4";
    const Case cases[] = {
        {missing.string(), 64, 48, "No such file or directory"},
        {(fs::path(testing::TempDir()) / "run.avi").string(), 64, 48, ".mp4"},
        {(fs::path(testing::TempDir()) / "run.webm").string(), 0, 48, "0x48"},
        // What libvpx would hold for it (some 73 bytes a pixel) is refused before it is taken.
        {(fs::path(testing::TempDir()) / "8k.webm").string(), 8192, 4097,
         "VP9 here takes at most 16384 a side and 33554432 pixels"},
        // No connection is tried: a file in a folder "http:" that is not there.
        {"http://127.0.0.1:9/v.mp4", 64, 48, "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        video::VideoHandle v = video::video_open(c.path, c.width, c.height, error);
        EXPECT_FALSE(v) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(missing.parent_path())) << "no folder is made on the way";
}

}  // namespace
