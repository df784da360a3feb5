// Writing the run's frames as a video: H.264 in .mp4, VP9 in .webm.
//
// Frames are played at exactly 60 a second, frame i at i/60 s, whatever the
// rate they were made at, so a slow run still plays at the speed it steps.
// A video that is cut off (the program killed, the disk full) still plays up
// to the frames that reached the disk: the .mp4 is fragmented and every
// encoded frame is flushed as it comes out of the encoder; WebM closes a
// cluster per frame the same way. A finished .mp4 is then copied beside
// itself into a plain one, its index first, which takes its place: players
// seek in it and read its frame count.
//
// Encoding runs on a thread of its own behind a queue of a few frames:
// video_write copies the frame in and returns, and waits only when the
// encoder is that many frames behind. So a failure (a full disk) found by the
// encoder is reported by the next video_write or by video_finish.
//
// Odd sizes: VP9 codes them as they are. H.264 with 4:2:0 colour can only
// code even widths and heights, so an odd width or height is padded by
// repeating the last column or row: a 1281x721 room gives a 1282x722 .mp4
// that holds every pixel of the room, the extra line a copy of its
// neighbour, and a 1281x721 .webm.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace video {

struct VideoWriter;

// Finishes the file if video_finish was not called (its failure then goes
// unreported) and frees the writer.
void video_close(VideoWriter* writer);

using VideoHandle = std::unique_ptr<VideoWriter, void (*)(VideoWriter*)>;

// Opens `path` for frames of `width` x `height`: H.264 for a name ending in
// .mp4, VP9 for .webm. libx264 and libvpx-vp9 are preferred; any other
// encoder of the codec that opens is taken in their place. Returns null and
// one line in `error`, naming the file and the cause, when the name, the size,
// the encoder or the file cannot be had. A file that stood there is only
// replaced once an encoder is open.
VideoHandle video_open(const std::string& path, int width, int height, std::string& error);

// Appends one frame: `width` x `height` RGBA8 pixels (alpha is ignored), top
// row first, `stride` bytes from one row to the next. False and one line in
// `error` when this or an earlier frame could not be written; the writer then
// takes no more frames.
bool video_write(VideoWriter& writer, const uint8_t* rgba, size_t stride, std::string& error);

// Encodes what is still queued, flushes the encoder and finishes the file.
// False and one line in `error` on failure (an .mp4 whose indexed copy
// failed is kept as it was recorded). The writer takes no frames after.
bool video_finish(VideoWriter& writer, std::string& error);

// The encoder that writes the video ("libx264", "libvpx-vp9", or the one
// taken in their place), for the run to say.
std::string video_encoder_name(const VideoWriter& writer);

}  // namespace video
