// The FFmpeg side of a video: the encoder, the colour conversion and the
// container, fed one RGBA picture at a time on one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace video {

struct Encoder;
void encoder_free(Encoder* encoder);
using EncoderHandle = std::unique_ptr<Encoder, void (*)(Encoder*)>;

// Picks the container by the name's ending and the first encoder of its codec
// that opens, then creates the file and writes its header. Null and one line
// in `error` naming `path` otherwise.
EncoderHandle encoder_open(const std::string& path, int width, int height, std::string& error);

// The size pictures are handed in at (each side made even by repeating the
// last column or row) and the encoder's name.
int encoder_picture_width(const Encoder& encoder);
int encoder_picture_height(const Encoder& encoder);
const char* encoder_name(const Encoder& encoder);

// Encodes picture number `index` (shown at index/60 s) and writes what the
// encoder gives back to the disk at once.
bool encoder_put(Encoder& encoder, const uint8_t* rgba, int stride, int64_t index, std::string& error);

// Drains the encoder, writes the container's end and closes the file; a
// `whole` .mp4 (no frame failed) is then rewritten with its full index.
bool encoder_finish(Encoder& encoder, bool whole, std::string& error);

}  // namespace video
