// Palette list and palette files: reading them from the Palettes folder.
//
// The list names one palette file a line; a palette file holds 768 numbers,
// red, green and blue of 256 entries. The parsers work on bytes so that tests
// and the fuzz target can feed them directly; the readers add the file access,
// which keeps every path inside the Palettes folder.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palettes {

inline constexpr int kEntries = 256;
using Channel = std::array<double, kEntries>;

// One name a line; a CR or an LF ends a line and belongs to no name; nothing
// is trimmed; empty lines are entries; a line end after the last name adds no
// entry; a UTF-8 byte-order mark at the very start is skipped.
std::vector<std::string> parse_palette_list(std::string_view bytes);

// 768 values: blank lines skipped, the first number on a line (text after it
// ignored), a line without a number gives 0; anything after the 768th value is
// ignored, missing values are 0. Stored as read, neither truncated nor clamped.
// Returns how many values the bytes held, at most 768.
int parse_palette_values(std::string_view bytes, Channel& fr, Channel& fg, Channel& fb);

struct ListRead {
    std::vector<std::string> names;
    std::string problem;  // empty when the list was read and names something
    std::string warning;  // the list is used, but some of its lines name nothing
};
// Reads `palettes_dir`/list.txt. Every file is opened inside the folder
// (links that lead out are refused like ".."), without blocking, and read only
// when it is a regular file of at most a few MB.
ListRead read_palette_list(const std::string& palettes_dir);

// Reads the palette file `name` (as listed; backslashes are folder separators)
// from `palettes_dir`. A file that cannot be opened, or a name that is absolute
// or climbs out of the folder, loads all black and returns a one-line problem;
// so does a file of fewer than 768 values, which still loads.
std::string read_palette_file(const std::string& palettes_dir, const std::string& name, Channel& fr,
                              Channel& fg, Channel& fb);

// The path a listed name opens, or empty when the name would leave the folder.
std::string palette_path(const std::string& palettes_dir, const std::string& name);

// The palette used when the list is missing or names nothing: a grey ramp.
void builtin_palette(Channel& fr, Channel& fg, Channel& fb);
inline constexpr const char* kBuiltinPaletteName = "built-in grey";

// Colour of entry i: channels truncated, not clamped, so they may spill.
double entry_colour(const Channel& fr, const Channel& fg, const Channel& fb, int i);
// make_colour_rgb(trunc(255 - r), trunc(255 - g), trunc(255 - b)) of entry k.
double inverse_colour(const Channel& fr, const Channel& fg, const Channel& fb, int k);
// The strip's 256 pixels, RGBA, opaque, column c showing entry c.
void strip_pixels(const Channel& fr, const Channel& fg, const Channel& fb, uint8_t* rgba_out);

}  // namespace palettes
