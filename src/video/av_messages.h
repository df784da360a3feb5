// FFmpeg's own messages, kept out of the terminal: errors are held so that
// the one line a failure gives can carry FFmpeg's reason; the rest is dropped.
#pragma once
#include <string>

namespace video {

// Routes FFmpeg's logging here; safe to call more than once.
void av_messages_capture();

// The last error FFmpeg logged since the last call, without its newline;
// empty when there was none.
std::string av_messages_take();

// FFmpeg's text for an error code.
std::string av_error_text(int code);

}  // namespace video
