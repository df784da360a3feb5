/*
 * Finds the folder for saved pictures and writes each one there as a PNG under a name made from
 * the time. picture_saver_start runs save_picture on a worker thread, which leaves its outcome in
 * the PictureSaver under the mutex. The caller polls picture_saver_result for that outcome and
 * calls picture_saver_finish before the PictureSaver goes away, since the worker holds a reference
 * to it.
 */
#include "app/pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "image/file_io.h"

namespace app {

namespace {

constexpr size_t kUserDirsMostBytes = 64 << 10;

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes; empty when absent or unusable. The file is
// read only when it is a regular one of a size such a file has, so a FIFO or
// a device there neither stops nor floods the program.
std::string pictures_entry(const std::string& file, const std::string& home) {
    std::string text, cause, found;
    if (!engine::read_regular_file(file, kUserDirsMostBytes, text, cause)) return {};
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view l = rest.substr(0, end);
        // The last line may have no newline; then end + 1 would pass the end of the text, and
        // remove_prefix must not be given more than there is.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l[start] == '#') continue;
        l.remove_prefix(start);
        constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
        if (!l.starts_with(kKey)) continue;
        l.remove_prefix(kKey.size());
        if (l.size() < 2 || l.front() != '"') continue;
        std::string value;
        for (size_t i = 1; i < l.size() && l[i] != '"'; ++i) {
            if (l[i] == '\\' && i + 1 < l.size()) ++i;
            value += l[i];
        }
        // A NUL would cut the folder's name short; $HOMEX is another variable, not $HOME.
        if (value.find('\0') != std::string::npos) continue;
        // substr(5) drops "$HOME", so "$HOME/Art" with the home /home/me gives /home/me/Art. Other
        // relative values are ignored, and the last usable line in the file wins.
        if (value == "$HOME" || value.starts_with("$HOME/")) found = home + value.substr(5);
        else if (value.starts_with("/")) found = value;
    }
    return found;
}

bool make_folders(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        error = "cannot save the picture in " + path + ": " + ec.message();
        return false;
    }
    // Makes sure that what now stands at the path is a folder, not a file of that name.
    if (!std::filesystem::is_directory(path, ec)) {
        error = "cannot save the picture in " + path + ": it is not a folder";
        return false;
    }
    return true;
}

}  // namespace

std::string pictures_folder(const char* home, const char* xdg_config_home) {
    // A relative home would make the result depend on the current folder, so it counts as none;
    // save_picture turns the empty result into an error.
    if (!home || home[0] != '/') return {};
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    std::string config = xdg_config_home && xdg_config_home[0] == '/' ? std::string(xdg_config_home) : h + "/.config";
    std::string pictures = pictures_entry(config + "/user-dirs.dirs", h);
    if (pictures.empty()) pictures = h + "/Pictures";
    while (pictures.size() > 1 && pictures.back() == '/') pictures.pop_back();
    return pictures + "/Whorlcraft";
}

// tm counts years from 1900 and months from 0, hence the two additions. The first attempt gets no
// suffix.
std::string picture_name(const std::tm& t, int ms, int attempt) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "whorlcraft-%04d-%02d-%02d_%02d-%02d-%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    std::string name = buf;
    if (attempt > 1) name.append("-").append(std::to_string(attempt));  // not "-" + ...: GCC 12's false -Wrestrict
    return name + ".png";
}

bool save_picture(const std::string& folder, const std::tm& local, int ms, int width, int height,
                  const std::vector<uint8_t>& rgba, const std::vector<engine::PngText>& texts, std::string& path,
                  std::string& error) {
    if (folder.empty()) {
        error = "cannot save the picture: no home folder (HOME is not set)";
        return false;
    }
    if (!make_folders(folder, error)) return false;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        path = folder + "/" + picture_name(local, ms, attempt);
        // On Exists the break leaves only the switch, so the loop goes on to the next name; a
        // failure is not retried.
        switch (engine::png_write_rgba(path, width, height, rgba.data(), texts, false, error)) {
            case engine::PngWrite::Written: return true;
            case engine::PngWrite::Failed: return false;
            case engine::PngWrite::Exists: break;
        }
    }
    error = "cannot save the picture in " + folder + ": every name for this moment is taken";
    return false;
}

void picture_saver_start(PictureSaver& s, std::string folder, int width, int height, std::vector<uint8_t> rgba,
                         std::vector<engine::PngText> texts) {
    // Assigning to a std::thread that is still joinable ends the program, so the old worker is
    // joined first, even if its save is long done.
    picture_saver_finish(s);
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    int ms = static_cast<int>(now.tv_nsec / 1000000);
    // The pixels and texts move into the worker, so the caller need not keep them; `s` is only
    // referenced and has to stay in place until the join.
    s.worker = std::thread([&s, folder = std::move(folder), width, height, rgba = std::move(rgba),
                            texts = std::move(texts), local, ms] {
        std::string path, error;
        bool ok = save_picture(folder, local, ms, width, height, rgba, texts, path, error);
        // Taken only after the file is written, so a frame asking for the result never waits for
        // the save itself.
        std::lock_guard<std::mutex> g(s.lock);
        s.done = true;
        s.ok = ok;
        s.message = ok ? path : error;
    });
}

bool picture_saver_result(PictureSaver& s, bool& ok, std::string& message) {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.done) return false;
    // Clearing the flag makes each result come out once.
    s.done = false;
    ok = s.ok;
    message = s.message;
    return true;
}

void picture_saver_finish(PictureSaver& s) {
    // Not joinable before the first save or after an earlier join, so repeated calls do nothing.
    if (s.worker.joinable()) s.worker.join();
}

}  // namespace app
