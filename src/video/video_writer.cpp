#include "video/video_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "video/encoder.h"

namespace video {

// Frames wait here between the caller and the encoding thread. A few are
// enough to ride out a slow frame; more would only hold memory, so they are
// counted in bytes too: three at 4K, one for a poster's 530 MB pictures.
constexpr size_t kQueuedFrames = 3, kQueuedBytes = size_t{128} << 20;

struct VideoWriter {
    std::string path;
    int width = 0, height = 0;  // the room's, as frames are handed in
    EncoderHandle encoder{nullptr, encoder_free};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> buffers;  // pictures at the encoder's size
    std::deque<int> free_buffers, filled_buffers;
    bool finished = false;  // no more frames come: the thread ends once drained
    std::string failure;    // the first failure; the writer takes no frames after
    std::thread worker;
};

namespace {

// The caller's frame into a picture of the encoder's size, the last column
// and row repeated into the padding an odd side needs.
void copy_padded(const uint8_t* rgba, size_t stride, int width, int height, uint8_t* out, int out_width,
                 int out_height) {
    size_t out_stride = static_cast<size_t>(out_width) * 4;
    for (int y = 0; y < out_height; ++y) {
        const uint8_t* from = rgba + stride * static_cast<size_t>(y < height ? y : height - 1);
        uint8_t* to = out + out_stride * static_cast<size_t>(y);
        std::memcpy(to, from, static_cast<size_t>(width) * 4);
        for (int x = width; x < out_width; ++x) std::memcpy(to + x * 4, from + (width - 1) * 4, 4);
    }
}

void encode_queued(VideoWriter& w) {
    int64_t index = 0;
    const int stride = encoder_picture_width(*w.encoder) * 4;
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return w.finished || !w.filled_buffers.empty(); });
        if (w.filled_buffers.empty()) return;
        int b = w.filled_buffers.front();
        w.filled_buffers.pop_front();
        bool failed = !w.failure.empty();
        lock.unlock();
        std::string error;
        // After a failure the rest are only given back, so the caller never waits on them.
        bool ok = failed || encoder_put(*w.encoder, w.buffers[b].data(), stride, index++, error);
        lock.lock();
        if (!ok && w.failure.empty()) w.failure = error;
        w.free_buffers.push_back(b);
        w.changed.notify_all();
    }
}

}  // namespace

VideoHandle video_open(const std::string& path, int width, int height, std::string& error) {
    VideoHandle none(nullptr, video_close);
    EncoderHandle encoder = encoder_open(path, width, height, error);
    if (!encoder) return none;
    VideoHandle w(new VideoWriter, video_close);
    w->path = path;
    w->width = width;
    w->height = height;
    size_t picture_bytes =
        static_cast<size_t>(encoder_picture_width(*encoder)) * static_cast<size_t>(encoder_picture_height(*encoder)) * 4;
    w->encoder = std::move(encoder);
    for (int b = 0; b < static_cast<int>(std::clamp(kQueuedBytes / picture_bytes, size_t{1}, kQueuedFrames)); ++b) {
        w->buffers.emplace_back(picture_bytes);
        w->free_buffers.push_back(b);
    }
    w->worker = std::thread(encode_queued, std::ref(*w));
    return w;
}

bool video_write(VideoWriter& w, const uint8_t* rgba, size_t stride, std::string& error) {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.finished) {
        error = "cannot write video " + w.path + ": it is finished already";
        return false;
    }
    w.changed.wait(lock, [&] { return !w.failure.empty() || !w.free_buffers.empty(); });
    if (!w.failure.empty()) {
        error = w.failure;
        return false;
    }
    int b = w.free_buffers.front();
    w.free_buffers.pop_front();
    lock.unlock();
    // Only this thread touches a buffer between taking it and queueing it.
    copy_padded(rgba, stride, w.width, w.height, w.buffers[b].data(), encoder_picture_width(*w.encoder),
                encoder_picture_height(*w.encoder));
    lock.lock();
    w.filled_buffers.push_back(b);
    w.changed.notify_all();
    return true;
}

bool video_finish(VideoWriter& w, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.finished) {
            if (w.failure.empty()) return true;
            error = w.failure;
            return false;
        }
        w.finished = true;
        w.changed.notify_all();
    }
    if (w.worker.joinable()) w.worker.join();
    // The thread has ended: the encoder is this thread's now. A file that
    // failed midway still gets its end written, so what reached the disk plays.
    std::string finish_error;
    bool ended = encoder_finish(*w.encoder, w.failure.empty(), finish_error);
    if (w.failure.empty() && !ended) w.failure = finish_error;
    if (!w.failure.empty()) {
        error = w.failure;
        return false;
    }
    return true;
}

void video_close(VideoWriter* w) {
    if (!w) return;
    std::string ignored;
    video_finish(*w, ignored);
    delete w;
}

std::string video_encoder_name(const VideoWriter& w) { return encoder_name(*w.encoder); }

}  // namespace video
