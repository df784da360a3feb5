#include "video/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "video/av_messages.h"
#include "video/yuv.h"

namespace video {

struct Encoder {
    std::string path;
    int width = 0, height = 0;              // of the pictures handed in: even
    int video_width = 0, video_height = 0;  // of the file's pictures
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* yuv = nullptr;   // at the even size
    AVFrame* sent = nullptr;  // the same planes, cut to the video's size
    AVPacket* packet = nullptr;
    bool finished = false;
};

namespace {

constexpr int kFramesPerSecond = 60;

struct Container {
    const char* muxer;
    AVCodecID codec;
    const char* codec_title;
    const char* preferred;  // the encoder whose settings below are tuned
    int64_t most_pixels;    // VP9 to 8K: libvpx holds some 73 bytes a pixel, however tuned
};

// One line naming the file: `what` failed because of `code`, with FFmpeg's
// own message when it logged one.
std::string failure(const std::string& what, const std::string& path, int code) {
    std::string line = what + " " + path + ": " + av_error_text(code);
    std::string logged = av_messages_take();
    if (!logged.empty()) line += " (" + logged + ")";
    return line;
}
// The same into `error`, for a caller that then gives up: false.
bool failed(std::string& error, const std::string& what, const std::string& path, int code) {
    error = failure(what, path, code);
    return false;
}

int worker_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u)); }

bool takes_yuv420p(const AVCodec* codec) {
    if (!codec->pix_fmts) return true;  // says nothing: let opening decide
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_YUV420P) return true;
    }
    return false;
}

// The preferred encoder first, then every other encoder of the codec.
std::vector<const AVCodec*> candidates(const Container& c) {
    std::vector<const AVCodec*> out;
    if (const AVCodec* preferred = avcodec_find_encoder_by_name(c.preferred)) out.push_back(preferred);
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state)) {
        if (codec->id != c.codec || !av_codec_is_encoder(codec)) continue;
        if (std::find(out.begin(), out.end(), codec) != out.end() || !takes_yuv420p(codec)) continue;
        out.push_back(codec);
    }
    return out;
}

// Settings for a screen's pictures: good quality at a speed that keeps up
// with a 1920x1080 window on a desktop's cores. Thousands of small moving
// trails are hard to code: x264's "veryfast" took 100 ms of the cores a
// frame there and fell behind 60 frames a second on a busy machine;
// "superfast" takes 60 ms, for files 1.7 times the size at the same quality.
// x264 holds a few pictures a thread and a few ahead, 10 GB at 15360x8640:
// past kSlicedPixels it codes one picture at a time, in slices on the cores.
constexpr size_t kSlicedPixels = size_t{1} << 25;  // 8K and below as ever

void tune(AVCodecContext* ctx, const AVCodec* codec) {
    std::string name = codec->name;
    if (name == "libx264") {
        av_opt_set(ctx->priv_data, "preset", "superfast", 0);
        av_opt_set(ctx->priv_data, "crf", "19", 0);
        av_opt_set(ctx->priv_data, "profile", "high", 0);
        if (size_t(ctx->width) * size_t(ctx->height) > kSlicedPixels) {
            ctx->thread_type = FF_THREAD_SLICE;
            ctx->thread_count = worker_threads();
            ctx->max_b_frames = 0;
        }
    } else if (name == "libvpx-vp9") {
        // Constant quality, real-time speed; rows and tiles on the cores.
        ctx->bit_rate = 0;
        ctx->thread_count = worker_threads();
        int tiles_log2 = 0;
        while (tiles_log2 < 4 && (256 << (tiles_log2 + 1)) <= ctx->width) ++tiles_log2;
        av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(ctx->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(ctx->priv_data, "row-mt", 1, 0);
        av_opt_set_int(ctx->priv_data, "tile-columns", tiles_log2, 0);
        av_opt_set_int(ctx->priv_data, "crf", 30, 0);
    } else {
        // An encoder we know nothing of: a generous bit rate for its size.
        ctx->bit_rate = static_cast<int64_t>(ctx->width) * ctx->height * 4;
    }
}

AVCodecContext* open_codec(const AVCodec* codec, int width, int height, bool global_header) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, kFramesPerSecond};
    ctx->framerate = AVRational{kFramesPerSecond, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = kFramesPerSecond;  // a key frame a second, to seek to
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    tune(ctx, codec);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

// The conversion in row bands on a few threads: on one it would hold the
// encoding thread 5 ms a 1920x1080 frame.
void convert(const uint8_t* rgba, int stride, int width, int height, AVFrame* yuv) {
    const int bands = std::clamp(height / 256, 1, 4);
    auto band = [&](int i) {
        int y0 = height * i / bands & ~1, y1 = i + 1 == bands ? height : height * (i + 1) / bands & ~1;
        YuvPlanes out{yuv->data[0] + static_cast<size_t>(yuv->linesize[0]) * y0,
                      yuv->data[1] + static_cast<size_t>(yuv->linesize[1]) * (y0 / 2),
                      yuv->data[2] + static_cast<size_t>(yuv->linesize[2]) * (y0 / 2),
                      static_cast<size_t>(yuv->linesize[0]), static_cast<size_t>(yuv->linesize[1]),
                      static_cast<size_t>(yuv->linesize[2])};
        rgba_to_yuv420(rgba + static_cast<size_t>(stride) * y0, static_cast<size_t>(stride), width, y1 - y0, out);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < bands; ++i) helpers.emplace_back(band, i);
    band(0);
    for (std::thread& t : helpers) t.join();
}

// Hands what the encoder has ready to the container and the disk.
bool drain(Encoder& e, std::string& error) {
    for (;;) {
        int got = avcodec_receive_packet(e.codec, e.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) return failed(error, "cannot encode video", e.path, got);
        av_packet_rescale_ts(e.packet, e.codec->time_base, e.stream->time_base);
        e.packet->stream_index = e.stream->index;
        int wrote = av_interleaved_write_frame(e.format, e.packet);
        // An empty write closes the fragment (mp4) or cluster (WebM) and
        // flushes it, so a cut-off file keeps every frame encoded so far.
        if (wrote >= 0) wrote = av_write_frame(e.format, nullptr);
        if (wrote >= 0 && e.format->pb->error < 0) wrote = e.format->pb->error;
        if (wrote < 0) return failed(error, "cannot write video", e.path, wrote);
    }
    return true;
}

// The finished fragmented file copied, packet for packet, into a
// plain mp4 with one index, which players seek in and which counts the
// frames; it then takes the file's place. The index goes first, so a copy cut
// short still plays. On failure the copy goes and the fragmented file stays.
bool index_mp4(Encoder& e, std::string& error) {
    const std::string& path = e.path;
    std::error_code ec;
    std::string real = std::filesystem::canonical(path, ec).string();  // a link keeps pointing at the video
    struct stat recorded {};
    if (ec || stat(real.c_str(), &recorded) != 0 || !S_ISREG(recorded.st_mode)) return true;  // a device keeps it all
    std::string temporary = real + ".XXXXXX.part";  // made anew (O_EXCL): nothing planted is written through
    int fd = mkostemps(temporary.data(), 5, O_CLOEXEC);
    if (fd >= 0) fchmod(fd, recorded.st_mode & 07777);
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    int code = fd < 0 ? AVERROR(errno) : avformat_open_input(&in, ("file:" + real).c_str(), nullptr, nullptr);
    if (code >= 0) code = avformat_alloc_output_context2(&out, nullptr, "mp4", ("file:" + temporary).c_str());
    AVStream* stream = code >= 0 && in->nb_streams == 1 ? avformat_new_stream(out, nullptr) : nullptr;
    if (code >= 0) code = stream ? avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar) : AVERROR(ENOMEM);
    if (code >= 0) code = avio_open(&out->pb, out->url, AVIO_FLAG_WRITE);
    if (code >= 0) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[0]->time_base;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "faststart", 0);
        code = avformat_write_header(out, &options);
        av_dict_free(&options);
    }
    AVPacket* packet = e.packet;
    // The fragments start decoding at 0, which puts the first picture as many
    // frames late as the encoder holds back: here it goes back to 0.
    for (int64_t first = AV_NOPTS_VALUE; code >= 0;) {
        int got = av_read_frame(in, packet);
        if (got == AVERROR_EOF) break;
        if ((code = got) < 0) break;
        if (first == AV_NOPTS_VALUE) first = packet->pts;
        packet->pts -= first;
        packet->dts -= first;
        av_packet_rescale_ts(packet, in->streams[0]->time_base, stream->time_base);
        packet->stream_index = 0;
        code = av_write_frame(out, packet);
        av_packet_unref(packet);
    }
    if (code >= 0) code = av_write_trailer(out);
    if (code >= 0 && out->pb->error < 0) code = out->pb->error;
    int closed = out && out->pb ? avio_closep(&out->pb) : 0;
    if (code >= 0) code = closed;
    if (code >= 0 && ::fsync(fd) != 0) code = AVERROR(errno);  // on the disk before it takes the name
    if (fd >= 0) ::close(fd);
    if (code >= 0 && std::rename(temporary.c_str(), real.c_str()) != 0) code = AVERROR(errno);
    if (code < 0 && fd >= 0) ::unlink(temporary.c_str());
    avformat_free_context(out);
    avformat_close_input(&in);
    if (code >= 0) return true;
    error = failure("cannot index video", path, code) + " (it is kept as recorded, and plays)";
    return false;
}

}  // namespace

void encoder_free(Encoder* e) {
    if (!e) return;
    if (e->format && e->format->pb) avio_closep(&e->format->pb);
    avformat_free_context(e->format);
    avcodec_free_context(&e->codec);
    av_frame_free(&e->yuv);
    av_frame_free(&e->sent);
    av_packet_free(&e->packet);
    delete e;
}

EncoderHandle encoder_open(const std::string& path, int width, int height, std::string& error) {
    av_messages_capture();
    av_messages_take();
    EncoderHandle none(nullptr, encoder_free);
    auto fail = [&](const char* what, int code) {
        error = failure(what, path, code);
        return EncoderHandle(nullptr, encoder_free);
    };
    static const Container kMp4{"mp4", AV_CODEC_ID_H264, "H.264", "libx264", int64_t{1} << 27};
    static const Container kWebm{"webm", AV_CODEC_ID_VP9, "VP9", "libvpx-vp9", int64_t{1} << 25};
    const Container* container = path.ends_with(".mp4") ? &kMp4 : path.ends_with(".webm") ? &kWebm : nullptr;
    if (!container) {
        error = "cannot write video " + path + ": its name must end in .mp4 (H.264) or .webm (VP9)";
        return none;
    }
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        int64_t{width} * height > container->most_pixels) {
        error = "cannot write video " + path + ": a picture of " + std::to_string(width) + "x" +
                std::to_string(height) + " cannot be encoded (" + container->codec_title +
                " here takes at most 16384 a side and " + std::to_string(container->most_pixels) + " pixels)";
        return none;
    }

    EncoderHandle e(new Encoder, encoder_free);
    e->path = path;
    // Pictures are converted at even sides, so that every chroma sample has
    // its 2x2 block. VP9 then codes the odd size as it is; 4:2:0 H.264 codes
    // only even sides and keeps the padding.
    e->width = width + (width & 1);
    e->height = height + (height & 1);
    e->video_width = container->codec == AV_CODEC_ID_H264 ? e->width : width;
    e->video_height = container->codec == AV_CODEC_ID_H264 ? e->height : height;

    int made = avformat_alloc_output_context2(&e->format, nullptr, container->muxer, path.c_str());
    if (made < 0 || !e->format) return fail("cannot write video", made < 0 ? made : AVERROR(ENOMEM));
    bool global_header = (e->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    std::string why_not;
    for (const AVCodec* codec : candidates(*container)) {
        e->codec = open_codec(codec, e->video_width, e->video_height, global_header);
        if (e->codec) break;
        std::string logged = av_messages_take();
        if (why_not.empty()) why_not = std::string(codec->name) + (logged.empty() ? "" : ": " + logged);
    }
    if (!e->codec) {
        error = "cannot write video " + path + ": no " + container->codec_title + " encoder could be opened (" +
                (why_not.empty() ? std::string(container->preferred) + " is missing" : why_not) + ")";
        return none;
    }

    e->stream = avformat_new_stream(e->format, nullptr);
    e->yuv = av_frame_alloc();
    e->sent = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->stream || !e->yuv || !e->sent || !e->packet) return fail("cannot write video", AVERROR(ENOMEM));
    e->stream->time_base = e->codec->time_base;
    e->stream->avg_frame_rate = e->codec->framerate;
    e->stream->r_frame_rate = e->codec->framerate;
    int copied = avcodec_parameters_from_context(e->stream->codecpar, e->codec);
    e->yuv->format = AV_PIX_FMT_YUV420P;
    e->yuv->width = e->width;
    e->yuv->height = e->height;
    if (copied >= 0) copied = av_frame_get_buffer(e->yuv, 0);
    if (copied < 0) return fail("cannot write video", copied);

    // A file, whatever the name looks like: "pipe:1.mp4" or "http://..." is no protocol.
    int opened = avio_open(&e->format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) return fail("cannot create video", opened);
    // Every write goes to the disk at once, not when FFmpeg's buffer fills.
    e->format->flush_packets = 1;
    AVDictionary* options = nullptr;
    // A fragment per frame behind an empty index: what reached the disk plays
    // without the index a finished file would end with.
    if (container == &kMp4) av_dict_set(&options, "movflags", "empty_moov+default_base_moof+frag_every_frame+negative_cts_offsets", 0);
    int header = avformat_write_header(e->format, &options);
    av_dict_free(&options);
    if (header >= 0 && e->format->pb->error < 0) header = e->format->pb->error;
    if (header < 0) return fail("cannot write video", header);
    return e;
}

int encoder_picture_width(const Encoder& e) { return e.width; }
int encoder_picture_height(const Encoder& e) { return e.height; }
const char* encoder_name(const Encoder& e) { return e.codec->codec->name; }

bool encoder_put(Encoder& e, const uint8_t* rgba, int stride, int64_t index, std::string& error) {
    // The encoder may still hold the last picture's buffer.
    int ready = av_frame_make_writable(e.yuv);
    if (ready < 0) return failed(error, "cannot encode video", e.path, ready);
    convert(rgba, stride, e.width, e.height, e.yuv);
    int sent = av_frame_ref(e.sent, e.yuv);
    if (sent >= 0) {
        e.sent->width = e.video_width;
        e.sent->height = e.video_height;
        e.sent->pts = index;
        sent = avcodec_send_frame(e.codec, e.sent);
        av_frame_unref(e.sent);
    }
    if (sent < 0) return failed(error, "cannot encode video", e.path, sent);
    return drain(e, error);
}

bool encoder_finish(Encoder& e, bool whole, std::string& error) {
    if (e.finished) return true;
    e.finished = true;
    int sent = avcodec_send_frame(e.codec, nullptr);
    if (sent < 0) return failed(error, "cannot encode video", e.path, sent);
    bool ok = drain(e, error);
    int ended = av_write_trailer(e.format);
    if (ended >= 0 && e.format->pb->error < 0) ended = e.format->pb->error;
    int closed = avio_closep(&e.format->pb);
    if (ok && ended < 0) ok = failed(error, "cannot write video", e.path, ended);
    if (ok && closed < 0) ok = failed(error, "cannot write video", e.path, closed);
    return ok && (!whole || !e.path.ends_with(".mp4") || index_mp4(e, error));
}

}  // namespace video
