/*
 * Collects FFmpeg's errors through a log callback and turns error codes into text. The callback
 * joins pieces in held_pending until a newline moves them to held_last, which av_messages_take
 * empties. One mutex guards both strings, since FFmpeg may log from several threads.
 */
#include "video/av_messages.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace video {
namespace {

std::mutex held_mutex;
std::string held_pending;  // a message logged in pieces, until its newline
std::string held_last;

void on_message(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[512];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(held_mutex);
    held_pending += text;
    // A message of line breaks alone gives npos, and so an empty held_last.
    size_t end = held_pending.find_last_not_of("\r\n");
    if (held_pending.back() == '\n') {
        held_last = end == std::string::npos ? std::string() : held_pending.substr(0, end + 1);
        held_pending.clear();
    }
}

}  // namespace

void av_messages_capture() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(on_message);
    });
}

std::string av_messages_take() {
    std::lock_guard<std::mutex> lock(held_mutex);
    std::string out;
    out.swap(held_last);
    // An unfinished piece goes too, or it would be joined to the next error.
    held_pending.clear();
    return out;
}

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace video
