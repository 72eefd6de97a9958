// HAP R against FFmpeg's HAP encoders on one 1080p clip (testsrc2, 60 fps,
// 10 s, made here with ffmpeg), with an alpha variant: per-frame encode speed
// and PSNR (RGB, and alpha) for every BC7 preset, FFmpeg's HAP Q and HAP (and
// HAP Alpha on the alpha variant). Frames are sampled evenly over the clip and
// every encoder runs on each sampled frame in turn, so all sides see the same
// frames under the same load; the table shows medians.
//
// The encoder threads run as the window-less prepare command runs them
// (every core claimed); --beside-show keeps them in the idle class, as in the
// control window. The last line is HAP R's preset 3 (the one preparation
// uses) against FFmpeg's HAP Q, with the machine's load.
//
//   hap_r_prep_bench [frames] [--beside-show]      (default 8 sampled frames)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_stats.h"
#include "media/prep/hap_r.h"
#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_software.h"
#include "media/video/shared_bytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vantrel::media;

// Used for the generated clip, the encoders and the comparison alike. Both are multiples of 4, so
// the 4x4 texture blocks cover the picture without padding.
constexpr int W = 1920, H = 1080;

struct Rgba {
    std::vector<uint8_t> px;  // W x H x 4, tightly packed
};

// Decodes the whole clip and keeps the middle frame of each step, converted to RGBA. For 600
// frames and 8 wanted the step is 75, which picks frames 37, 112 and so on up to 562. The total
// comes from the caller and is not read from the file. A clip that cannot be opened gives an empty
// list.
std::vector<Rgba> sample_frames(const fs::path& clip, int wanted, int total) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, clip.c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(in, nullptr);
    int vs = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* dec = avcodec_find_decoder(in->streams[vs]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ctx, in->streams[vs]->codecpar);
    ctx->thread_count = 8;
    avcodec_open2(ctx, dec, nullptr);
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<Rgba> out;
    int index = 0;
    const int step = std::max(1, total / wanted);
    // Empties the decoder after each packet, because one packet can release no frame or several.
    // The index counts every decoded frame, kept or not, so the spacing holds.
    auto take = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            // The size check matters when the step is rounded down: with 400 wanted out of 600 the
            // step is 1, every frame matches, and the first 400 are kept.
            if (index++ % step == step / 2 && int(out.size()) < wanted) {
                sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), W, H,
                                           AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_FULL_CHR_H_INT,
                                           nullptr, nullptr, nullptr);
                Rgba r;
                r.px.resize(size_t(W) * H * 4);
                uint8_t* dst[1] = {r.px.data()};
                int ls[1] = {W * 4};
                sws_scale(sws, f->data, f->linesize, 0, f->height, dst, ls);
                out.push_back(std::move(r));
            }
            av_frame_unref(f);
        }
    };
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == vs) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        take();
    }
    // A null packet tells the decoder that the input is over. Its threads still hold frames at
    // this point, and without this flush the last frames of the clip would be lost.
    avcodec_send_packet(ctx, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&in);
    return out;
}

// A moving soft-edged alpha over the picture.
Rgba with_alpha(const Rgba& src, int n) {
    Rgba r = src;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Distance from a centre that moves sideways by up to 200 pixels with the frame
            // number, in units of 400 pixels. Alpha is full within 200 pixels of that centre, 127
            // at 400 and zero from 600 on. The clamp has to come before the cast, since converting
            // an out-of-range double to uint8_t is undefined.
            double d = std::hypot(x - W / 2.0 - 200 * std::sin(n), y - H / 2.0) / 400.0;
            r.px[(size_t(y) * W + x) * 4 + 3] = uint8_t(std::clamp(255.0 * (1.5 - d), 0.0, 255.0));
        }
    return r;
}

struct Psnr {
    double rgb = 0, alpha = 0;
};

// Compares two tightly packed RGBA pictures of W x H. Every fourth byte is alpha and is summed
// apart, so the colour error is averaged over three samples a pixel and the alpha error over one.
Psnr psnr(const Rgba& a, const std::vector<uint8_t>& b) {
    double e_rgb = 0, e_a = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        double d = double(a.px[i]) - double(b[i]);
        (i % 4 == 3 ? e_a : e_rgb) += d * d;
    }
    const double n = double(W) * H;
    // A mean squared error of 1 gives 48.13 dB. Identical pictures would give infinity, so they
    // are reported as 99, which keeps the medians finite.
    auto db = [](double mse) { return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
    return {db(e_rgb / (3 * n)), db(e_a / n)};
}

// CPU seconds of the whole process: under load, idle-class encoder threads get
// little wall time, so CPU time is the fairer measure of the work itself.
double cpu_now() {
    timespec ts{};
    // This clock adds up all threads of the process, so a difference taken around an encode
    // includes the encoder's worker threads.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Both times cover the encode alone. The quality comes from decoding the packet again afterwards,
// and the size is that of the compressed packet.
struct Result {
    double seconds;
    double cpu;
    Psnr quality;
    size_t bytes;
};

// Encodes one frame with the clock running, then parses and decodes the result in software to
// score it. An encode or parse failure ends the whole program, so the table never mixes in a
// partial result.
Result hap_r(const Rgba& frame, uint32_t preset) {
    prep::hap_r::RgbaPlane plane{frame.px.data(), size_t(W) * 4, H};
    auto t0 = Clock::now();
    const double c0 = cpu_now();
    auto bytes = prep::hap_r::encode_frame(plane, W, H, preset);
    const double cpu = cpu_now() - c0;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!bytes) {
        std::fprintf(stderr, "HAP R encode failed: %s\n", bytes.error().alternate().c_str());
        std::exit(1);
    }
    // The packet comes straight from the encoder with no container around it, so the stream
    // description the parser needs is filled in by hand.
    video::hap::HapStreamInfo info;
    info.width = W;
    info.height = H;
    info.codec = video::hap::HapCodecTag::Hap7;
    info.transfer = video::VideoColorTransfer::sdr();
    auto planes = video::hap::parse_hap_packet(video::SharedBytes::copy_of(*bytes), info, {});
    if (!planes) {
        std::fprintf(stderr, "HAP R frame does not parse: %s\n",
                     planes.error().alternate().c_str());
        std::exit(1);
    }
    video::hap::HapTexturePayload payload;
    payload.width = payload.coded_width = W;
    payload.height = payload.coded_height = H;
    payload.planes = *planes;
    auto rgba = video::hap::allocate_software_rgba(payload, payload.planes[0]);
    video::hap::decode_bc7_to_rgba(payload, payload.planes[0], *rgba);
    return {s, cpu, psnr(frame, *rgba), bytes->size()};
}

// Encodes one frame with a new encoder and scores it after a decode through FFmpeg's own decoder.
// Opening the encoder and copying the pixels in happen before the clock starts, as does the set-up
// in hap_r.
Result ffmpeg_hap(const Rgba& frame, const char* format) {
    const AVCodec* enc = avcodec_find_encoder_by_name("hap");
    AVCodecContext* e = avcodec_alloc_context3(enc);
    e->width = W;
    e->height = H;
    e->pix_fmt = AV_PIX_FMT_RGBA;
    e->time_base = {1, 60};
    // Slice threads share the work inside one frame. Frame threads would gain nothing here, as
    // each encoder is given a single frame.
    e->thread_type = FF_THREAD_SLICE;
    e->thread_count = 8;
    // These are options of the codec itself, reached through the context by the child search, and
    // they have to be set before the encoder is opened.
    av_opt_set(e, "format", format, AV_OPT_SEARCH_CHILDREN);
    av_opt_set(e, "chunks", "8", AV_OPT_SEARCH_CHILDREN);
    av_opt_set(e, "compressor", "snappy", AV_OPT_SEARCH_CHILDREN);
    avcodec_open2(e, enc, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_RGBA;
    f->width = W;
    f->height = H;
    av_frame_get_buffer(f, 32);
    for (int y = 0; y < H; ++y)
        std::memcpy(f->data[0] + y * f->linesize[0], &frame.px[size_t(y) * W * 4], W * 4);
    f->pts = 0;
    AVPacket* pkt = av_packet_alloc();
    auto t0 = Clock::now();
    const double c0 = cpu_now();
    avcodec_send_frame(e, f);
    // The null frame flushes the encoder, so the packet comes out even if the encoder was holding
    // it back.
    avcodec_send_frame(e, nullptr);
    avcodec_receive_packet(e, pkt);
    const double cpu = cpu_now() - c0;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    size_t size = size_t(pkt->size);

    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_HAP);
    AVCodecContext* d = avcodec_alloc_context3(dec);
    d->width = W;
    d->height = H;
    // The decoder chooses the texture format by this tag, which a container would normally supply.
    // It has to match the format the encoder was given.
    d->codec_tag = std::string(format) == "hap_q" ? MKTAG('H', 'a', 'p', 'Y')
                   : std::string(format) == "hap" ? MKTAG('H', 'a', 'p', '1')
                                                  : MKTAG('H', 'a', 'p', '5');
    avcodec_open2(d, dec, nullptr);
    avcodec_send_packet(d, pkt);
    AVFrame* out = av_frame_alloc();
    avcodec_receive_frame(d, out);
    // Source and target have the same size, so this only converts the pixel format and adds no
    // scaling error to the score.
    SwsContext* sws = sws_getContext(out->width, out->height, AVPixelFormat(out->format), W, H,
                                     AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    uint8_t* dst[1] = {rgba.data()};
    int ls[1] = {W * 4};
    sws_scale(sws, out->data, out->linesize, 0, out->height, dst, ls);
    sws_freeContext(sws);
    av_frame_free(&out);
    avcodec_free_context(&d);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&e);
    return {s, cpu, psnr(frame, rgba), size};
}

using vantrel::bench::median;

}  // namespace

int main(int argc, char** argv) {
    int wanted = 8;
    bool beside_show = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--beside-show")
            beside_show = true;
        else
            wanted = std::max(1, std::atoi(argv[i]));
    }
    // Has to come before the first encode, so that all measurements run under the same thread
    // setting.
    if (!beside_show) vantrel::media::prep::hap_r::claim_every_core_for_encoding();
    vantrel::bench::print_load("before");
    // The process id gives each run its own directory, so the removal below cannot delete the clip
    // of another run in progress.
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("vantrel-hapr-bench-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path clip = dir / "testsrc2-1080p60.mkv";
    // Lossless and without chroma subsampling, so the reference frames carry no compression
    // artefacts of their own that could blur the comparison.
    const std::string make = fmt::format(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size={}x{}:rate=60:duration=10 -c:v libx264 "
        "-preset ultrafast -qp 0 -pix_fmt yuv444p '{}'",
        W, H, clip.string());
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    // The 600 is the 60 fps times 10 s of the command above and has to follow any change there.
    auto frames = sample_frames(clip, wanted, 600);
    fs::remove_all(dir);
    if (frames.empty()) return 1;
    std::printf("%zu frames of %dx%d, every encoder on each in turn; medians\n\n", frames.size(), W,
                H);

    // The lists grow by one value per sampled frame. The alpha list stays empty for opaque input,
    // and the table then prints a dash.
    struct Row {
        std::string name;
        std::vector<double> secs, cpu, rgb, alpha, bytes;
    };
    std::map<std::string, Row> rows;
    // The map sorts its rows by name, so this list keeps the order of first appearance for the
    // table.
    std::vector<std::string> order;
    auto add = [&](const std::string& name, const Result& r, bool alpha) {
        if (!rows.count(name)) order.push_back(name);
        Row& row = rows[name];
        row.name = name;
        row.secs.push_back(r.seconds);
        row.cpu.push_back(r.cpu);
        row.rgb.push_back(r.quality.rgb);
        if (alpha) row.alpha.push_back(r.quality.alpha);
        row.bytes.push_back(double(r.bytes));
    };
    // Indexed by the preset number passed to the encoder. The names become part of the row names,
    // and the summary at the end looks one of them up.
    static const char* PRESETS[] = {"ultrafast", "veryfast", "fast", "basic", "slow", "veryslow"};
    for (size_t i = 0; i < frames.size(); ++i) {
        const Rgba alpha = with_alpha(frames[i], int(i));
        add("FFmpeg HAP Q", ffmpeg_hap(frames[i], "hap_q"), false);
        add("FFmpeg HAP", ffmpeg_hap(frames[i], "hap"), false);
        add("FFmpeg HAP Alpha (alpha clip)", ffmpeg_hap(alpha, "hap_alpha"), true);
        for (uint32_t p = 0; p < 6; ++p) {
            add(fmt::format("HAP R {} ({})", p, PRESETS[p]), hap_r(frames[i], p), false);
            add(fmt::format("HAP R {} ({}, alpha clip)", p, PRESETS[p]), hap_r(alpha, p), true);
        }
        std::fprintf(stderr, "frame %zu/%zu\n", i + 1, frames.size());
    }
    std::printf(
        "| encoder | fps (wall) | ms/frame (wall) | CPU ms/frame | PSNR RGB dB | PSNR alpha dB | "
        "KiB/frame |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const auto& name : order) {
        const Row& r = rows[name];
        // The frame rate is the inverse of the median time: 0.025 s prints as 40.0 fps and 25.0
        // ms.
        double s = median(r.secs);
        std::printf("| %s | %.1f | %.1f | %.0f | %.2f | %s | %.0f |\n", name.c_str(), 1.0 / s,
                    s * 1000, median(r.cpu) * 1000, median(r.rgb),
                    r.alpha.empty() ? "-" : fmt::format("{:.2f}", median(r.alpha)).c_str(),
                    median(r.bytes) / 1024);
    }
    // These names must match the ones built in the loop exactly. The map's index operator would
    // otherwise add an empty row, leaving the medians nothing to work on.
    const Row& q = rows["FFmpeg HAP Q"];
    const Row& r = rows["HAP R 3 (basic)"];
    // The speed ratio divides HAP Q's time by HAP R's, so a value above 1 means HAP R is faster:
    // 40 ms against 20 ms prints 2.00x. A positive dB figure likewise favours HAP R.
    std::printf("\nHAP R 3 (basic) / FFmpeg HAP Q, %s: %.2fx frames per second, %+.2f dB RGB\n",
                beside_show ? "idle-class encoder threads" : "every core claimed",
                median(q.secs) / median(r.secs), median(r.rgb) - median(q.rgb));
    vantrel::bench::print_load("after");
    return 0;
}
