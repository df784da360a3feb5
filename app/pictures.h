// F12: the picture as the screen shows it, saved into the user's pictures
// folder with its recipe (the session's recording) inside, on a thread of its
// own so the frame goes on.
#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/world.h"
#include "image/png_write.h"

namespace app {

// `<pictures>/Whorlcraft`: the pictures folder as xdg-user-dirs names it in
// `$XDG_CONFIG_HOME/user-dirs.dirs` (default `~/.config`), else `~/Pictures`.
// Empty when there is no home to start from. The file is read at each call
// (the run asks when it saves), only when it is a regular file of at most 64 KB.
std::string pictures_folder(const char* home, const char* xdg_config_home);

// "whorlcraft-2026-12-21_07-30-12.345.png", then "-2", "-3"... for `attempt` 1, 2...
std::string picture_name(const std::tm& local, int milliseconds, int attempt);

// The settings the HUD shows, a line each ("particle speed (3/4): 4").
std::string settings_text(const control::World& w);

// The text chunks a saved picture carries.
std::vector<engine::PngText> picture_texts(const control::World& w, uint64_t steps, const std::string& recording);

// Makes the folder (and its parents) and writes the picture there under a new
// name, never over a file. The path written, or false with one line in `error`.
bool save_picture(const std::string& folder, const std::tm& local, int milliseconds, int width, int height,
                  const std::vector<uint8_t>& rgba, const std::vector<engine::PngText>& texts, std::string& path,
                  std::string& error);

// One save at a time in the background; its result is picked up by the frame.
struct PictureSaver {
    std::thread worker;
    std::mutex lock;
    bool done = false;
    bool ok = false;
    std::string message;  // the file written, or the error
};

// Starts saving; a save still running is waited for first.
void picture_saver_start(PictureSaver& s, std::string folder, int width, int height, std::vector<uint8_t> rgba,
                         std::vector<engine::PngText> texts);
// True once when a save has ended, with its line in `message`.
bool picture_saver_result(PictureSaver& s, bool& ok, std::string& message);
// Waits for a save still running (the program is ending).
void picture_saver_finish(PictureSaver& s);

}  // namespace app
