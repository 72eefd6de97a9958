/*
 * Turns a local video into a HAP movie: it demuxes the source, decodes its video, converts each
 * picture to a padded RGBA texture, compresses that and writes the result to a MOV together with
 * the copied audio packets. encode_hap drives the loop and hands video packets to a VideoLane,
 * which owns the decoder, the TextureConverter, the encoders and the frame workers. The HAP
 * presets go through FFmpeg's encoder, on the calling thread or on workers, while HAP R goes
 * through a worker of its own and is muxed from raw bytes. The order of calls matters: streams are
 * added before the header, output time bases are read after it, and the lane is finished before
 * the trailer. Colour tags are checked both for the stream and for each picture, and HDR input is
 * mapped down to SDR.
 */
#include "media/prep/encode.h"
#include "base/text_checks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/named_thread.h"
#include "base/perf/perf.h"
#include "media/ffmpeg/av_handles.h"
#include "media/prep/hap_r.h"
#include "media/prep/ordered_workers.h"
#include "media/video/hdr.h"
#include "media/video/media_paths.h"

namespace vantrel::media::prep::encode {

namespace perf = base::perf;

namespace {

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

Error av_error(int err, std::string context) {
    return Error(av_error_text(err)).context(std::move(context));
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty entry marks a number without a name and is treated like one outside the table: 15 in
// the primaries table gives "Unknown(15)".
std::string name_in(std::span<const std::string_view> names, int v) {
    if (v >= 0 && size_t(v) < names.size() && !names[size_t(v)].empty())
        return std::string(names[size_t(v)]);
    return fmt::format("Unknown({})", v);
}

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::OutputPtr;
using ffmpeg::PacketPtr;
using ffmpeg::SwsPtr;

// Beside a show a preparation keeps to its few threads; the window-less
// prepare command claimed every core, and on a busy machine each thread it
// leaves out is a share of the processors it does not get.
uint32_t lane_threads(uint32_t beside_a_show) {
    return hap_r::every_core_claimed() ? uint32_t(hap_r::encoder_threads()) : beside_a_show;
}

// The scaler's own threads only work through the frame calls: sws_scale()
// converts on the calling thread alone, whatever thread count the context has.
SwsContext* threaded_scaler(int width, int height, AVPixelFormat from, AVPixelFormat to) {
    SwsPtr s(sws_alloc_context());
    if (!s) return nullptr;
    const std::pair<const char*, int64_t> options[] = {
        {"srcw", width},
        {"srch", height},
        {"src_format", from},
        {"dstw", width},
        {"dsth", height},
        {"dst_format", to},
        {"sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INT},
        {"threads", int64_t(lane_threads(video::software_threads()))},
    };
    // The options have to be set before sws_init_context, which fixes the conversion and starts
    // the threads from them. On any failure the owning pointer frees the context and the caller
    // gets null.
    for (auto [name, value] : options)
        if (av_opt_set_int(s.get(), name, value, 0) < 0) return nullptr;
    if (sws_init_context(s.get(), nullptr, nullptr) < 0) return nullptr;
    // Ownership passes to the caller, which puts the pointer straight into a SwsPtr.
    return s.release();
}

// One frame start, one slice of the whole source height, one receive of the
// whole height, frame end. The destination keeps its own buffers.
int scale_whole(SwsContext* s, const AVFrame* src, AVFrame* dst) {
    // Each step runs only if the one before succeeded, so rc keeps the first error. sws_frame_end
    // is called in either case, because it drops the references to both frames that the start
    // took.
    int rc = sws_frame_start(s, dst, src);
    if (rc >= 0) rc = sws_send_slice(s, 0, unsigned(src->height));
    if (rc >= 0) rc = sws_receive_slice(s, 0, unsigned(src->height));
    sws_frame_end(s);
    return rc;
}

}  // namespace

void InputCloser::operator()(AVFormatContext* ctx) const {
    ffmpeg::InputClose{}(ctx);
}

Result<InputContext> open_local_input(const std::string& path) {
    // These options must be in place before the open call, since that is where the format is
    // probed and the protocol chosen. Only listed demuxers and protocols may be used, and a MOV
    // may not pull its media from other files through data references.
    ffmpeg::Dictionary opts;
    opts.set("format_whitelist", FORMAT_WHITELIST);
    opts.set("protocol_whitelist", PROTOCOL_WHITELIST);
    opts.set("enable_drefs", "0");
    AVFormatContext* ctx = nullptr;
    const std::string context = fmt::format("could not open self-contained local video {}", path);
    // avformat_open_input frees the context itself when it fails, so the error return below has
    // nothing to clean up. From the next step on the InputContext owns it.
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, opts.out());
    if (rc < 0) return std::unexpected(av_error(rc, context));
    InputContext input(ctx);
    if ((rc = avformat_find_stream_info(ctx, nullptr)) < 0)
        return std::unexpected(av_error(rc, context));
    return input;
}

namespace {

Result<int> video_stream_of(AVFormatContext* in) {
    int idx = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) return base::fail("the source has no video stream");
    return idx;
}

}  // namespace

// A quick check without decoding: it takes the same first steps as encode_hap, opening the input
// and finding a video stream, and closes the file again on return.
Result<void> check_source_opens(const std::filesystem::path& source) {
    const std::string src = source.string();
    if (!base::text::is_valid_utf8(src)) return base::fail("the source path is not valid UTF-8");
    auto input = open_local_input(src);
    if (!input) return std::unexpected(input.error());
    if (auto video = video_stream_of(input->get()); !video) return std::unexpected(video.error());
    return {};
}

// Rounds both sides up to a multiple of four, since the textures are made of 4 x 4 blocks: 1921
// becomes 1924 and 1920 stays 1920. The upper limit is tested first, so adding 3 works on bounded
// values. A zero side is refused, which replicate_edges relies on when it reads the last column
// and row.
Result<std::pair<uint32_t, uint32_t>> checked_hap_texture_extent(uint32_t width, uint32_t height) {
    const char* context = "source dimensions exceed Vantrel's native HAP playback limit";
    if (width > HAP_MAX_SIDE || height > HAP_MAX_SIDE)
        return std::unexpected(
            Error(fmt::format("HAP frame dimensions {}x{} exceed the supported maximum of {}x{}",
                              width, height, HAP_MAX_SIDE, HAP_MAX_SIDE))
                .context(context));
    if (width == 0 || height == 0)
        return std::unexpected(Error("HAP frame dimensions must be non-zero").context(context));
    return std::pair<uint32_t, uint32_t>((width + 3) & ~3u, (height + 3) & ~3u);
}

// The position in each of these tables is the number FFmpeg gives the value, so entries must not
// be moved or dropped: matrix 9 is "BT2020NCL". The names only go into error messages.
std::string matrix_name(int v) {
    static constexpr std::array<std::string_view, 18> N = {
        "RGB",      "BT709",     "Unspecified",      "Reserved",        "FCC",
        "BT470BG",  "SMPTE170M", "SMPTE240M",        "YCGCO",           "BT2020NCL",
        "BT2020CL", "SMPTE2085", "ChromaDerivedNCL", "ChromaDerivedCL", "ICTCP",
        "IPT_C2",   "YCGCO_RE",  "YCGCO_RO"};
    return name_in(N, v);
}
std::string primaries_name(int v) {
    // The empty strings hold the places of 13 to 21, so that "EBU3213" sits at 22.
    static constexpr std::array<std::string_view, 23> N = {"Reserved0", "BT709",     "Unspecified",
                                                           "Reserved",  "BT470M",    "BT470BG",
                                                           "SMPTE170M", "SMPTE240M", "Film",
                                                           "BT2020",    "SMPTE428",  "SMPTE431",
                                                           "SMPTE432",  "",          "",
                                                           "",          "",          "",
                                                           "",          "",          "",
                                                           "",          "EBU3213"};
    return name_in(N, v);
}
std::string transfer_name(int v) {
    static constexpr std::array<std::string_view, 19> N = {
        "Reserved0", "BT709",        "Unspecified", "Reserved",     "GAMMA22",
        "GAMMA28",   "SMPTE170M",    "SMPTE240M",   "Linear",       "Log",
        "LogSqrt",   "IEC61966_2_4", "BT1361_ECG",  "IEC61966_2_1", "BT2020_10",
        "BT2020_12", "SMPTE2084",    "SMPTE428",    "ARIB_STD_B67"};
    return name_in(N, v);
}
std::string range_name(int v) {
    static constexpr std::array<std::string_view, 3> N = {"Unspecified", "MPEG", "JPEG"};
    return name_in(N, v);
}

// All three tags have to agree. A PQ or HLG transfer with BT.709 primaries does not count as HDR
// here, and validate then refuses it, because neither transfer is in its SDR list.
bool is_hdr(const ColorTags& t) {
    return (t.transfer == AVCOL_TRC_SMPTE2084 || t.transfer == AVCOL_TRC_ARIB_STD_B67) &&
           t.primaries == AVCOL_PRI_BT2020 &&
           (t.matrix == AVCOL_SPC_BT2020_NCL || t.matrix == AVCOL_SPC_RGB);
}

// HDR passes as a whole; otherwise matrix, primaries and transfer must each be in its own SDR
// list. Unspecified is accepted in all three. BT.2020 primaries with an SDR transfer are refused.
// The range is not looked at.
Result<void> validate(const ColorTags& t) {
    if (is_hdr(t)) return {};
    auto in = [](int v, std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    bool ok = in(t.matrix, {AVCOL_SPC_RGB, AVCOL_SPC_BT709, AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_FCC,
                            AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_SMPTE240M}) &&
              in(t.primaries, {AVCOL_PRI_BT709, AVCOL_PRI_UNSPECIFIED, AVCOL_PRI_BT470M,
                               AVCOL_PRI_BT470BG, AVCOL_PRI_SMPTE170M, AVCOL_PRI_SMPTE240M}) &&
              in(t.transfer,
                 {AVCOL_TRC_BT709, AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_GAMMA22, AVCOL_TRC_GAMMA28,
                  AVCOL_TRC_SMPTE170M, AVCOL_TRC_SMPTE240M, AVCOL_TRC_IEC61966_2_1});
    if (ok) return {};
    return base::fail(
        fmt::format("unsupported HAP preparation color metadata: matrix {}, primaries {}, transfer "
                    "{}; use supported SDR or "
                    "explicitly tagged BT.2020 HLG/PQ",
                    matrix_name(t.matrix), primaries_name(t.primaries), transfer_name(t.transfer)));
}

// Merges the tags of a decoded picture with those of its stream. A tag the picture leaves
// unspecified is taken from the stream; one it does state must equal the stream's, so BT709 on the
// picture against Unspecified on the stream is an error.
Result<ColorTags> reconcile(const ColorTags& pic, const ColorTags& stream) {
    struct Tag {
        const char* label;
        int ColorTags::*field;
        int unspecified;
        std::string (*name)(int);
    };
    // One row per tag, with a pointer to the member, so that a single loop handles all four
    // fields. The unspecified value has its own column because it differs: 0 for the range and 2
    // for the others.
    static const Tag TAGS[] = {
        {"matrix", &ColorTags::matrix, AVCOL_SPC_UNSPECIFIED, matrix_name},
        {"primaries", &ColorTags::primaries, AVCOL_PRI_UNSPECIFIED, primaries_name},
        {"transfer", &ColorTags::transfer, AVCOL_TRC_UNSPECIFIED, transfer_name},
        {"range", &ColorTags::range, AVCOL_RANGE_UNSPECIFIED, range_name}};
    ColorTags out;
    for (const Tag& t : TAGS) {
        int p = pic.*(t.field), s = stream.*(t.field);
        if (p == t.unspecified) {
            out.*(t.field) = s;
        } else if (p != s) {
            return base::fail(
                fmt::format("decoded video {} {} differs from the source stream {}; convert the "
                            "source to consistent color metadata "
                            "first",
                            t.label, t.name(p), t.name(s)));
        } else {
            out.*(t.field) = p;
        }
    }
    // Checked again after the merge, since the mix of both sources is what the conversion will
    // use.
    if (auto r = validate(out); !r) return std::unexpected(r.error());
    return out;
}

// Fills the padding with the nearest real texels, so that the compressed edge blocks hold no stray
// colours. With width 1918 and tex_w 1920, columns 1918 and 1919 are copies of column 1917. The
// columns are done first, so the last row is already full width when it is copied downwards. Width
// and height must be at least 1, and the stride must cover tex_w * 4 bytes.
void replicate_edges(uint8_t* data, size_t stride, uint32_t width, uint32_t height, uint32_t tex_w,
                     uint32_t tex_h) {
    if (tex_w > width)
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = data + y * stride;
            for (uint32_t x = width; x < tex_w; ++x)
                std::memcpy(row + x * 4, row + (width - 1) * 4, 4);
        }
    for (uint32_t y = height; y < tex_h; ++y)
        std::memcpy(data + y * stride, data + (height - 1) * stride, tex_w * 4);
}

namespace {

ColorTags tags_of_parameters(const AVCodecParameters* par) {
    ColorTags t{par->color_space, par->color_primaries, par->color_trc, par->color_range};
    // For motion JPEG the matrix is set to BT.601's whatever the stream says, and an unstated
    // range is taken as full, as JPEG pictures have it.
    if (par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_MJPEGB) {
        t.matrix = AVCOL_SPC_BT470BG;
        if (t.range == AVCOL_RANGE_UNSPECIFIED) t.range = AVCOL_RANGE_JPEG;
    }
    return t;
}

// Picks the swscale coefficient set for a matrix tag. An unspecified matrix is guessed from the
// picture size: 720 x 576 gets BT.601, while 1280 x 720 or anything at least 577 lines high gets
// BT.709. The default also catches RGB, which has no YUV matrix to undo.
int matrix_category(int matrix, int width, int height) {
    switch (matrix) {
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_ITU601;
        case AVCOL_SPC_BT2020_NCL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED:
            return (height >= 577 || width >= 1280) ? SWS_CS_ITU709 : SWS_CS_ITU601;
        default:
            return SWS_CS_ITU709;
    }
}

// Brightness information from the stream or from a single picture. Both parts are optional, and
// the converter fills each missing one from the stream's on its own.
struct HdrMeta {
    std::optional<video::hdr::metadata::ContentLightLevel> cll;
    std::optional<double> mastering_max;
};

void read_mastering(const AVMasteringDisplayMetadata* m, HdrMeta& out) {
    // A zero denominator would make av_q2d divide by zero, so such metadata counts as absent.
    if (m && m->has_luminance && m->max_luminance.den > 0)
        out.mastering_max = av_q2d(m->max_luminance);
}
void read_cll(const AVContentLightMetadata* c, HdrMeta& out) {
    // The limits are brought down to 65535 before the cast, because a larger value would wrap to a
    // small one in 16 bits: 65536 would turn into 0.
    if (c)
        out.cll = video::hdr::metadata::ContentLightLevel{uint16_t(std::min(c->MaxCLL, 65535u)),
                                                          uint16_t(std::min(c->MaxFALL, 65535u))};
}

// Decoded pictures to padded 8-bit RGBA textures.
class TextureConverter {
  public:
    TextureConverter(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, ColorTags stream,
                     MediaPrepPreset preset, HdrMeta meta)
        : w_(w), h_(h), tw_(tw), th_(th), stream_(stream), preset_(preset), meta_(meta) {
        // hdr_ exists exactly when the stream is tagged as HDR, and the rest of the class uses its
        // presence as that test. The PQ peak of 1000 is a starting value; convert sets a new one
        // for each picture.
        if (is_hdr(stream))
            hdr_.emplace(stream.transfer == AVCOL_TRC_SMPTE2084
                             ? video::VideoColorTransfer::pq(1000)
                             : video::VideoColorTransfer::hlg());
    }

    // Returns a texture of its own, so the caller may release the picture at once. The checks come
    // first: size, alpha, then colour tags. After them the picture is scaled to RGBA, mapped to
    // SDR if the stream is HDR, and padded out to the texture size.
    Result<FramePtr> convert(const AVFrame* pic) {
        const auto fmt_id = static_cast<AVPixelFormat>(pic->format);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt_id);
        // The scaler, the textures and the movie header are all made for one size, so a change in
        // the middle of the stream ends the preparation.
        if (uint32_t(pic->width) != w_ || uint32_t(pic->height) != h_) {
            const bool wide = hdr_ && desc && desc->comp[0].depth >= 9;
            return std::unexpected(
                base::Error(fmt::format("the source changes size mid-stream ({}x{} to {}x{}); HAP "
                                        "needs one frame size",
                                        w_, h_, pic->width, pic->height))
                    .context(fmt::format("a video frame does not match the {} converter",
                                         wide ? "RGBA64" : "RGBA")));
        }
        // The test is on the decoded pixel format, not on the pixels, so a format with an alpha
        // plane is refused even when the picture is fully opaque.
        if ((preset_ == MediaPrepPreset::HapQ || preset_ == MediaPrepPreset::Hap) && desc &&
            (desc->flags & AV_PIX_FMT_FLAG_ALPHA))
            return base::fail(
                fmt::format("decoded {} frames have an alpha channel that {} cannot preserve; "
                            "prepare with --preset hap-alpha or "
                            "select HAP R instead",
                            upper(av_get_pix_fmt_name(fmt_id)),
                            preset_ == MediaPrepPreset::HapQ ? "HAP Q" : "HAP"));
        auto tags = reconcile(
            ColorTags{pic->colorspace, pic->color_primaries, pic->color_trc, pic->color_range},
            stream_);
        if (!tags) return std::unexpected(tags.error());
        return perf::timed_with_subset(
            "media_prep.convert", std::nullopt, [&]() -> Result<FramePtr> {
                FramePtr tex = texture_frame();
                if (!tex) return base::fail("could not allocate an RGBA texture");
                // HDR sources with more than 8 bits per component go through 16-bit RGBA, so that
                // the tone mapping still sees their full precision. HDR in 8 bits is mapped in
                // place in the texture.
                const bool wide = hdr_ && desc && desc->comp[0].depth >= 9;
                const AVPixelFormat target = wide ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
                const int cat = matrix_category(tags->matrix, pic->width, pic->height);
                const bool full = tags->range == AVCOL_RANGE_JPEG;
                // The scaler is kept between pictures and rebuilt when pixel format, matrix or
                // range changes. The target format needs no check of its own, because it follows
                // from the pixel format and hdr_, and the size was checked above.
                if (!sws_ || sws_fmt_ != fmt_id || sws_cat_ != cat || sws_full_ != full) {
                    SwsPtr made(threaded_scaler(pic->width, pic->height, fmt_id, target));
                    if (!made)
                        return base::fail(fmt::format("could not convert {} to {}",
                                                      av_get_pix_fmt_name(fmt_id),
                                                      av_get_pix_fmt_name(target)));
                    sws_ = std::move(made);
                    SwsContext* s = sws_.get();
                    const int* coeffs = sws_getCoefficients(cat);
                    // The source range follows the tags, while the output is full-range RGB. The
                    // last three values leave the picture as it is: brightness 0, and contrast and
                    // saturation of 1.0 in 16.16 fixed point.
                    sws_setColorspaceDetails(s, coeffs, full ? 1 : 0, coeffs, 1, 0, 1 << 16,
                                             1 << 16);
                    sws_fmt_ = fmt_id;
                    sws_cat_ = cat;
                    sws_full_ = full;
                }
                // PQ codes absolute brightness, so the mapping needs the peak of the source. It is
                // worked out again for each picture, because the metadata can change along the
                // stream; what the picture does not carry comes from the stream.
                if (hdr_ && stream_.transfer == AVCOL_TRC_SMPTE2084) {
                    HdrMeta m;
                    if (auto* sd =
                            av_frame_get_side_data(pic, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA))
                        read_mastering(
                            reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data), m);
                    if (auto* sd = av_frame_get_side_data(pic, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
                        read_cll(reinterpret_cast<const AVContentLightMetadata*>(sd->data), m);
                    if (!m.cll) m.cll = meta_.cll;
                    if (!m.mastering_max) m.mastering_max = meta_.mastering_max;
                    hdr_->set_pq_peak(video::hdr::metadata::source_peak(m.cll, m.mastering_max));
                }
                if (!wide) {
                    // The scaler writes w_ x h_ texels into the larger texture frame; the rest
                    // stays unset until replicate_edges fills it.
                    if (int rc = scale_whole(sws_.get(), pic, tex.get()); rc < 0)
                        return std::unexpected(
                            av_error(rc, "could not convert a video frame to RGBA"));
                    if (hdr_)
                        perf::timed_with_subset("media_prep.hdr_to_sdr", std::nullopt, [&] {
                            for (uint32_t y = 0; y < h_; ++y) {
                                uint8_t* p = tex->data[0] + size_t(y) * tex->linesize[0];
                                for (uint32_t x = 0; x < w_; ++x, p += 4) {
                                    // Multiplying by 257 spreads 8 bits over the full 16-bit
                                    // range: 255 * 257 = 65535 and 0 stays 0. The result comes
                                    // back packed with red in the lowest byte. The alpha byte p[3]
                                    // is left as the scaler wrote it.
                                    uint32_t v =
                                        hdr_->convert(uint16_t(p[0] * 257), uint16_t(p[1] * 257),
                                                      uint16_t(p[2] * 257));
                                    p[0] = uint8_t(v);
                                    p[1] = uint8_t(v >> 8);
                                    p[2] = uint8_t(v >> 16);
                                }
                            }
                        });
                } else {
                    // The 16-bit frame is an intermediate that does not leave this class, so one
                    // is allocated on first use and overwritten by each picture.
                    if (!wide_) {
                        wide_.reset(av_frame_alloc());
                        wide_->format = AV_PIX_FMT_RGBA64LE;
                        wide_->width = int(w_);
                        wide_->height = int(h_);
                        if (int rc = av_frame_get_buffer(wide_.get(), 32); rc < 0)
                            return std::unexpected(
                                av_error(rc, "could not convert a video frame to RGBA"));
                    }
                    if (int rc = scale_whole(sws_.get(), pic, wide_.get()); rc < 0)
                        return std::unexpected(
                            av_error(rc, "could not convert a video frame to RGBA"));
                    perf::timed_with_subset("media_prep.hdr_to_sdr", std::nullopt, [&] {
                        for (uint32_t y = 0; y < h_; ++y) {
                            const uint16_t* s = reinterpret_cast<const uint16_t*>(
                                wide_->data[0] + size_t(y) * wide_->linesize[0]);
                            uint8_t* p = tex->data[0] + size_t(y) * tex->linesize[0];
                            for (uint32_t x = 0; x < w_; ++x, p += 4, s += 4) {
                                uint32_t v = hdr_->convert(s[0], s[1], s[2]);
                                p[0] = uint8_t(v);
                                p[1] = uint8_t(v >> 8);
                                p[2] = uint8_t(v >> 16);
                                // Scales alpha from 16 to 8 bits with rounding: 32768 gives (32768
                                // * 255 + 32767) / 65535 = 128. The largest product, 65535 * 255 +
                                // 32767, still fits in 32 bits.
                                p[3] = uint8_t((uint32_t(s[3]) * 255 + 32767) / 65535);
                            }
                        }
                    });
                }
                // Done after the tone mapping, so that the padding copies finished SDR colours.
                replicate_edges(tex->data[0], size_t(tex->linesize[0]), w_, h_, tw_, th_);
                return tex;
            });
    }

  private:
    // A texture frame whose pixels come from the lane's pool. Each frame is
    // megabytes: allocated and freed one by one, the allocator handed the
    // pages back to the kernel between frames and every frame's writes
    // faulted them in again (a fifth of a HAP R preparation's CPU time).
    FramePtr texture_frame() {
        // Rows aligned to 32 bytes and the whole buffer padded as FFmpeg's own
        // frame buffers are, so its SIMD readers may read a little past the end.
        const int stride = int((size_t(tw_) * 4 + 31) / 32 * 32);
        // The size of the pool's buffers is fixed when it is made, which works because the texture
        // size does not change during a converter's life.
        if (!texture_pool_) {
            texture_pool_.reset(av_buffer_pool_init(size_t(stride) * th_ + 64, nullptr));
            if (!texture_pool_) return nullptr;
        }
        FramePtr tex(av_frame_alloc());
        if (!tex) return nullptr;
        tex->format = AV_PIX_FMT_RGBA;
        tex->width = int(tw_);
        tex->height = int(th_);
        // The frame owns the pooled buffer through buf[0], so freeing the frame hands the buffer
        // back to the pool. data, linesize and extended_data have to be filled in by hand, since
        // av_frame_get_buffer is not used here.
        tex->buf[0] = av_buffer_pool_get(texture_pool_.get());
        if (!tex->buf[0]) return nullptr;
        tex->data[0] = tex->buf[0]->data;
        tex->linesize[0] = stride;
        tex->extended_data = tex->data;
        return tex;
    }
    struct PoolFree {
        // Buffers still out (in the encoder's worker) free themselves later.
        void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
    };

    uint32_t w_, h_, tw_, th_;
    std::unique_ptr<AVBufferPool, PoolFree> texture_pool_;
    ColorTags stream_;
    MediaPrepPreset preset_;
    HdrMeta meta_;
    // Empty for SDR streams.
    std::optional<video::HdrToSdr> hdr_;
    SwsPtr sws_;
    // Together with the next two fields this is the key sws_ was built for. The scaler counts as
    // valid only while all three match the current picture.
    AVPixelFormat sws_fmt_ = AV_PIX_FMT_NONE;
    int sws_cat_ = -1;
    bool sws_full_ = false;
    FramePtr wide_;
};

// Travels both ways through the workers: in with the texture, back with either bytes (HAP R) or
// packets (FFmpeg's HAP) and no texture. Both times are in ticks of the source stream's time base.
struct TimedFrame {
    FramePtr texture;
    std::vector<uint8_t> bytes;      // a HAP R frame
    std::vector<PacketPtr> packets;  // what FFmpeg's HAP encoder made of the texture
    int64_t pts = 0;
    int64_t duration = 0;
};

// Guards the override below, which replace_hap_r_frame_encoder may change while another thread is
// opening a lane.
std::mutex frame_encoder_mu;
HapRFrameEncoder frame_encoder_override;

// Returns a copy, so the caller can go on using its encoder without the lock after the override
// has been replaced.
HapRFrameEncoder current_frame_encoder() {
    std::lock_guard g(frame_encoder_mu);
    if (frame_encoder_override) return frame_encoder_override;
    return [](const hap_r::RgbaPlane& plane, uint32_t w, uint32_t h) {
        return hap_r::encode_frame(plane, w, h);
    };
}

// The frame workers: a hand-over of one frame at a time, results back in
// order. HAP R encodes on one; the window-less prepare command runs FFmpeg's
// HAP encoder on several, each with an encoder of its own, so that the next
// frames decode and convert meanwhile.
using FrameWorkers = OrderedWorkers<TimedFrame, TimedFrame>;

Result<std::unique_ptr<FrameWorkers>> spawn_hap_r_worker(uint32_t width, uint32_t height) {
    return FrameWorkers::spawn(
        "the Hap R encoder", "hapr-frames", 1,
        [width, height, encoder = current_frame_encoder()](size_t, TimedFrame& frame) {
            const AVFrame* f = frame.texture.get();
            // The plane describes the padded texture, as width and height do: the lane passes its
            // texture size, and f->height is the padded height.
            hap_r::RgbaPlane plane{f->data[0], size_t(f->linesize[0]), size_t(f->height)};
            auto bytes = perf::timed_with_subset("media_prep.encode", std::nullopt,
                                                 [&] { return encoder(plane, width, height); });
            if (!bytes) return Result<TimedFrame>(std::unexpected(bytes.error()));
            return Result<TimedFrame>(
                TimedFrame{nullptr, std::move(*bytes), {}, frame.pts, frame.duration});
        });
}

// One FFmpeg HAP encoder, slice threads and all, kept about four cores busy
// and the prepare command no faster than FFmpeg's own; frames in flight on
// encoders of their own fill the rest. Every frame in flight holds its texture: a few,
// within a bound of memory, so 8K frames keep to one or two.
size_t ffmpeg_hap_encoders(uint32_t tex_w, uint32_t tex_h) {
    constexpr size_t MOST = 4;
    constexpr size_t TEXTURE_BUDGET = size_t(512) << 20;
    const size_t cores = hap_r::encoder_threads();
    // Two even on two cores: while one encoder compresses its chunks the
    // other's texture work fills the second core.
    const size_t by_cores = std::clamp<size_t>(cores / 4, 2, MOST);
    // The lane lets about twice as many frames be in flight as there are encoders, hence the 2. A
    // 7680 x 4320 texture has 132,710,400 bytes, and 512 MiB / (2 * that) gives 2 encoders. A
    // texture above 256 MiB gives 0, which the final clamp lifts to 1.
    const size_t bytes = std::max<size_t>(size_t(tex_w) * tex_h * 4, 1);
    return std::clamp<size_t>(std::min(by_cores, TEXTURE_BUDGET / (2 * bytes)), 1, MOST);
}

std::optional<Duration> source_duration(const AVFormatContext* in) {
    // FFmpeg gives the container's duration in microseconds; an unknown one is negative and so
    // yields no value.
    if (in->duration > 0) return Duration::from_micros(uint64_t(in->duration));
    return std::nullopt;
}

// Adds, but stops at the ends of the range instead of overflowing. An overflow needs both operands
// to have the same sign, so the sign of b tells which end was passed.
int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    // Taking away a negative number can only overflow upwards, so the ends are swapped compared
    // with sat_add.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Ties an audio stream of the source to its copy in the MOV. out_tb is filled in after the header
// is written, because the muxer may choose another time base then.
struct AudioLane {
    int input;
    AVRational in_tb;
    int output;
    AVRational out_tb{};
};

// The video path from packets to muxed HAP frames. Calls have to come in this order: open before
// the header is written, header_written right after it, drain_decoder after each packet sent and
// once more after the flush, and finish last. Decoding, conversion and muxing stay on the calling
// thread; only the compression moves to workers.
class VideoLane {
  public:
    // Opens the decoder, adds the output stream and sets up the encoders for the preset. An error
    // on the way returns early, and the half-built lane frees what it already holds.
    static Result<std::unique_ptr<VideoLane>> open(AVFormatContext* in, AVFormatContext* out,
                                                   MediaPrepPreset preset) {
        auto lane = std::unique_ptr<VideoLane>(new VideoLane());
        lane->preset_ = preset;
        auto video = video_stream_of(in);
        if (!video) return std::unexpected(video.error());
        const int idx = *video;
        AVStream* st = in->streams[idx];
        lane->stream_index_ = idx;
        const AVCodecParameters* par = st->codecpar;
        // A negative size becomes 0, which the extent check refuses; cast directly it would turn
        // into a huge unsigned number.
        const uint32_t w = uint32_t(std::max(par->width, 0)),
                       h = uint32_t(std::max(par->height, 0));
        auto extent = checked_hap_texture_extent(w, h);
        if (!extent) return std::unexpected(extent.error());
        lane->w_ = w;
        lane->h_ = h;
        lane->tw_ = extent->first;
        lane->th_ = extent->second;
        // Checked before the decoder is opened, so a source with unsupported colours fails early.
        // Every picture is later compared with these tags.
        lane->tags_ = tags_of_parameters(par);
        if (auto r = validate(lane->tags_); !r) return std::unexpected(r.error());
        HdrMeta meta;
        size_t size = 0;
        if (auto* m = av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size))
            read_mastering(reinterpret_cast<const AVMasteringDisplayMetadata*>(m), meta);
        if (auto* c = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size))
            read_cll(reinterpret_cast<const AVContentLightMetadata*>(c), meta);

        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        CodecPtr dctx(avcodec_alloc_context3(dec));
        if (!dctx) return base::fail("could not allocate a video decoder");
        if (int rc = avcodec_parameters_to_context(dctx.get(), par); rc < 0)
            return std::unexpected(Error(av_error_text(rc)));
        if (!dec)
            return std::unexpected(
                Error("decoder not found").context("FFmpeg has no decoder for the source video"));
        ffmpeg::Dictionary opts;
        opts.set("threads", std::to_string(lane_threads(video::software_threads())).c_str());
        const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
        // For codecs whose pictures stand alone, slice threads are chosen where the decoder has
        // them. Frame threads would hold back a picture per thread, each with its memory, before
        // the first one comes out.
        if ((dec->capabilities & AV_CODEC_CAP_SLICE_THREADS) && desc &&
            (desc->props & AV_CODEC_PROP_INTRA_ONLY))
            opts.set("thread_type", "slice");
        // Tells the decoder which unit the packets' timestamps are in; it has to be set before
        // decoding starts.
        dctx->pkt_timebase = st->time_base;
        int rc = avcodec_open2(dctx.get(), dec, opts.out());
        if (rc < 0)
            return std::unexpected(av_error(rc, "FFmpeg has no decoder for the source video"));
        lane->decoder_ = std::move(dctx);
        lane->converter_.emplace(w, h, lane->tw_, lane->th_, lane->tags_, preset, meta);
        lane->tb_ = st->time_base;
        // Kept apart from a start of 0, so that report_progress only subtracts a start the stream
        // really states.
        if (st->start_time != AV_NOPTS_VALUE) lane->start_ = st->start_time;

        AVStream* os = avformat_new_stream(out, nullptr);
        if (!os) return base::fail("could not add the video stream to the MOV");
        lane->out_index_ = os->index;
        if (preset != MediaPrepPreset::HapR) {
            auto enc = open_ffmpeg_hap(st, lane->decoder_.get(), lane->tw_, lane->th_, preset, out);
            if (!enc) return std::unexpected(enc.error());
            lane->encoder_ = std::move(*enc);
            // Must follow the opening of the encoder, which settles the codec tag and extra data
            // copied here. Width and height are copied as the padded size and overwritten further
            // down.
            if (int e = avcodec_parameters_from_context(os->codecpar, lane->encoder_.get()); e < 0)
                return std::unexpected(av_error(e, "could not open the HAP encoder"));
            // With no show beside it, encoders of their own work on a few
            // frames while this thread decodes and converts the next; beside a
            // show the preparation keeps to one thread of its own. Every
            // encoder is opened alike, and a HAP frame depends on no other, so
            // the packets are the ones a single encoder makes.
            if (hap_r::every_core_claimed()) {
                const size_t count = ffmpeg_hap_encoders(lane->tw_, lane->th_);
                // The workers get plain pointers, while the lane keeps the ownership. Moving a
                // CodecPtr into the vector does not move the context it points to, so the pointers
                // stay good as the vector grows.
                std::vector<AVCodecContext*> encoders{lane->encoder_.get()};
                while (lane->extra_encoders_.size() + 1 < count) {
                    auto more = open_ffmpeg_hap(st, lane->decoder_.get(), lane->tw_, lane->th_,
                                                preset, out);
                    if (!more) return std::unexpected(more.error());
                    encoders.push_back(more->get());
                    lane->extra_encoders_.push_back(std::move(*more));
                }
                auto workers =
                    FrameWorkers::spawn("the HAP encoder", "hap-frames", count,
                                        [encoders](size_t worker, TimedFrame& frame) {
                                            // The worker's number picks the encoder, so no two
                                            // threads use the same context.
                                            return encode_packets(encoders[worker], frame);
                                        });
                if (!workers) return std::unexpected(workers.error());
                lane->worker_ = std::move(*workers);
                // Enough for each encoder to have one frame in work and another waiting.
                lane->depth_ = 2 * count;
            }
        } else {
            // No FFmpeg encoder stands behind this stream, so its parameters are written by hand.
            // With no codec id, the tag alone tells a player what the packets hold.
            os->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            os->codecpar->codec_id = AV_CODEC_ID_NONE;
            os->codecpar->codec_tag = MKTAG('H', 'a', 'p', '7');
            os->codecpar->sample_aspect_ratio = lane->decoder_->sample_aspect_ratio;
            os->codecpar->color_space = AVCOL_SPC_RGB;
            os->codecpar->color_range = AVCOL_RANGE_JPEG;
            auto worker = spawn_hap_r_worker(lane->tw_, lane->th_);
            if (!worker) return std::unexpected(worker.error());
            lane->worker_ = std::move(*worker);
        }
        // The movie states the size of the picture, not of the padded texture, so a 1918 wide
        // source stays 1918 wide although its frames hold 1920 columns.
        os->codecpar->width = int(w);
        os->codecpar->height = int(h);
        // HDR pictures were mapped to SDR on the way, so keeping the source's PQ or HLG tags would
        // make a player map them a second time. SDR sources keep their own primaries and transfer.
        const bool hdr = is_hdr(lane->tags_);
        os->codecpar->color_primaries =
            hdr ? AVCOL_PRI_BT709 : AVColorPrimaries(lane->tags_.primaries);
        os->codecpar->color_trc =
            hdr ? AVCOL_TRC_IEC61966_2_1 : AVColorTransferCharacteristic(lane->tags_.transfer);
        size_t msize = 0;
        // The display matrix is nine 32-bit integers, hence 36 bytes; side data of another size is
        // not copied. Pixels are not rotated here, so without the matrix a turned clip would play
        // on its side.
        if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &msize);
            m && msize == 36) {
            uint8_t* dst = av_stream_new_side_data(os, AV_PKT_DATA_DISPLAYMATRIX, 36);
            if (!dst)
                return base::fail("could not carry the source's rotation onto the prepared clip");
            std::memcpy(dst, m, 36);
        }
        // A wish rather than a fact: the muxer may settle on another time base when it writes the
        // header, which is why header_written reads it back.
        os->time_base = st->time_base;
        if (st->avg_frame_rate.num > 0) os->avg_frame_rate = st->avg_frame_rate;
        return lane;
    }

    static Result<void> set_encoder_option(AVCodecContext* ctx, const std::string& name,
                                           const std::string& value) {
        // The values go to FFmpeg as C strings, which would silently end at an embedded NUL.
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return base::fail("an encoder option contains a NUL byte");
        // The child search is what reaches the encoder's private options, such as format and
        // chunks; the codec context itself does not know them.
        if (int rc = av_opt_set(ctx, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN); rc < 0)
            return base::fail(
                fmt::format("the hap encoder rejected {}={}: {}", name, value, av_error_text(rc)));
        return {};
    }

    // Opens one encoder for the padded texture size. The extra encoders are opened with the same
    // arguments as the first, so the stream parameters taken from the first hold for the packets
    // of all.
    static Result<CodecPtr> open_ffmpeg_hap(const AVStream* st, const AVCodecContext* dec,
                                            uint32_t tw, uint32_t th, MediaPrepPreset preset,
                                            const AVFormatContext* out) {
        const AVCodec* codec = avcodec_find_encoder_by_name("hap");
        if (!codec)
            return base::fail(
                "this FFmpeg has no hap encoder; it must be built with --enable-libsnappy");
        CodecPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx) return base::fail("could not open the HAP encoder");
        ctx->width = int(tw);
        ctx->height = int(th);
        ctx->pix_fmt = AV_PIX_FMT_RGBA;
        // The source stream's time base, so the timestamps of the pictures can be put on the
        // textures unchanged.
        ctx->time_base = st->time_base;
        ctx->colorspace = AVCOL_SPC_RGB;
        ctx->color_range = AVCOL_RANGE_JPEG;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = int(lane_threads(8));
        const char* format = preset == MediaPrepPreset::HapQ  ? "hap_q"
                             : preset == MediaPrepPreset::Hap ? "hap"
                                                              : "hap_alpha";
        // Eight chunks let a player decompress the parts of one frame in parallel.
        for (auto [n, v] : {std::pair<const char*, const char*>{"format", format},
                            {"chunks", "8"},
                            {"compressor", "snappy"}})
            if (auto r = set_encoder_option(ctx.get(), n, v); !r) return std::unexpected(r.error());
        ctx->sample_aspect_ratio = dec->sample_aspect_ratio;
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
            ctx->framerate = st->avg_frame_rate;
        // Some containers keep codec headers in the file header instead of in the packets. The
        // encoder has to know that before it is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
            return std::unexpected(av_error(rc, "could not open the HAP encoder"));
        return ctx;
    }

    int stream_index() const { return stream_index_; }
    AVCodecContext* decoder() { return decoder_.get(); }
    uint64_t pictures() const { return pictures_; }
    // To be called after avformat_write_header and before the first packet is written. Until then
    // sink_tb_ is 0/1, and rescaling to it would give useless timestamps.
    void header_written(AVFormatContext* out) { sink_tb_ = out->streams[out_index_]->time_base; }

    // Takes every picture the decoder has ready and passes it through conversion and encoding. It
    // has to run after each packet sent, since a decoder with undelivered pictures may refuse the
    // next packet.
    Result<void> drain_decoder(AVFormatContext* out, const CancelToken& cancel,
                               std::optional<Duration> duration, ProgressCallback progress) {
        if (!picture_) picture_.reset(av_frame_alloc());
        for (;;) {
            int rc = perf::timed_with_subset("media_prep.decode", std::nullopt, [&] {
                return avcodec_receive_frame(decoder_.get(), picture_.get());
            });
            // EAGAIN means the decoder wants more packets, and EOF that it is empty after the
            // flush. Both are a normal end here.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return std::unexpected(av_error(rc, "could not decode a video frame"));
            if (auto c = cancel.check(); !c) return c;
            // The decoder's best guess from presentation and decoding times. A picture without any
            // time cannot be placed in the movie, so it is an error rather than a made-up value.
            int64_t pts = picture_->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                return base::fail(
                    fmt::format("decoded video frame {} has no timestamp", pictures_));
            const int64_t dur = picture_->pkt_duration > 0 ? picture_->pkt_duration : 0;
            auto tex = converter_->convert(picture_.get());
            // The texture is a separate copy, so the decoder gets its picture buffer back before
            // the slower encoding starts.
            av_frame_unref(picture_.get());
            if (!tex) return std::unexpected(tex.error());
            ++pictures_;
            if (auto r =
                    encode(out, TimedFrame{std::move(*tex), {}, {}, pts, dur}, duration, progress);
                !r)
                return r;
        }
    }

    // Collects what is still with the workers and then flushes the encoders. It has to run before
    // the trailer, or the last frames would be missing from the movie.
    Result<void> finish(AVFormatContext* out, const CancelToken& cancel,
                        std::optional<Duration> duration, ProgressCallback progress) {
        if (auto c = cancel.check(); !c) return c;
        if (worker_) {
            worker_->close_sender();
            std::vector<Result<TimedFrame>> last;
            // The results are taken back before the join and written after it. They come in order,
            // so the frames before a failed one are still written, and then its error is returned.
            for (; in_flight_ > 0; --in_flight_) last.push_back(worker_->receive());
            if (auto j = worker_->join(); !j) return j;
            for (const auto& frame : last) {
                if (!frame) return std::unexpected(frame.error());
                if (auto r = write_encoded(out, *frame, duration, progress); !r) return r;
            }
        }
        if (encoder_) {
            // The workers are joined: every encoder is this thread's again.
            if (auto r = flush_encoder(out, encoder_.get()); !r) return r;
            for (const CodecPtr& enc : extra_encoders_)
                if (auto r = flush_encoder(out, enc.get()); !r) return r;
        }
        return {};
    }

  private:
    VideoLane() = default;

    // Hands over one frame and writes whatever is finished. The result written is often that of an
    // earlier frame, so an encoding error can surface one or more calls after the frame that
    // caused it.
    Result<void> encode(AVFormatContext* out, TimedFrame frame, std::optional<Duration> duration,
                        ProgressCallback progress) {
        // Without workers the frame is encoded and written before this returns, and in_flight_
        // stays 0.
        if (encoder_ && !worker_) {
            auto encoded = encode_packets(encoder_.get(), frame);
            if (!encoded) return std::unexpected(encoded.error());
            return write_encoded(out, *encoded, duration, progress);
        }
        auto handed = perf::timed_with_subset("media_prep.encode_wait", std::nullopt,
                                              [&] { return worker_->submit(std::move(frame)); });
        if (!handed) return handed;
        ++in_flight_;
        // What is ready in order is written at once; past the depth the
        // oldest frame is waited for.
        while (in_flight_ > 0) {
            std::optional<Result<TimedFrame>> result;
            // With depth 1, the first frame is submitted and only polled for. The second makes 2
            // in flight, so the loop waits for the first, then polls again and returns if the
            // second is not ready. One frame is thus encoded while the next is decoded.
            if (in_flight_ > depth_)
                result = worker_->receive();
            else
                result = worker_->try_receive();
            if (!result) return {};
            --in_flight_;
            if (!*result) return std::unexpected(result->error());
            if (auto r = write_encoded(out, **result, duration, progress); !r) return r;
        }
        return {};
    }

    // One texture through FFmpeg's HAP encoder: the packets it has ready after it.
    static Result<TimedFrame> encode_packets(AVCodecContext* enc, TimedFrame& frame) {
        frame.texture->pts = frame.pts;
        frame.texture->pkt_duration = frame.duration;
        int rc = perf::timed_with_subset("media_prep.encode", std::nullopt, [&] {
            return avcodec_send_frame(enc, frame.texture.get());
        });
        if (rc < 0) return std::unexpected(av_error(rc, "could not encode a HAP frame"));
        // The result carries no texture, only the times, which write_encoded needs for the
        // progress report.
        TimedFrame encoded{nullptr, {}, {}, frame.pts, frame.duration};
        for (;;) {
            // A fresh packet for each round, because the filled one is moved into the result and
            // written later by another call.
            PacketPtr pkt(av_packet_alloc());
            if (!pkt) return base::fail("could not receive a HAP packet");
            rc = perf::timed_with_subset("media_prep.encode", std::nullopt,
                                         [&] { return avcodec_receive_packet(enc, pkt.get()); });
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return encoded;
            if (rc < 0) return std::unexpected(av_error(rc, "could not receive a HAP packet"));
            encoded.packets.push_back(std::move(pkt));
        }
    }

    // The presence of encoder_ tells the two kinds of result apart: it is null for HAP R, whose
    // frames carry bytes instead of packets.
    Result<void> write_encoded(AVFormatContext* out, const TimedFrame& frame,
                               std::optional<Duration> duration, ProgressCallback progress) {
        if (!encoder_) return mux_hap_r(out, frame, duration, progress);
        for (const PacketPtr& pkt : frame.packets)
            if (auto r = write_packet(out, pkt.get()); !r) return r;
        report_progress(progress, duration, frame.pts, frame.duration);
        return {};
    }

    Result<void> write_packet(AVFormatContext* out, AVPacket* pkt) {
        pkt->stream_index = out_index_;
        // The first encoder's time base serves for packets of the extra encoders too, as all were
        // opened with the same one.
        av_packet_rescale_ts(pkt, encoder_->time_base, sink_tb_);
        if (pkt->size == 0) return base::fail("could not write a HAP packet into the MOV");
        // The muxer takes over the packet's data and leaves the packet blank, which lets
        // drain_encoder use one packet again and again.
        int rc = perf::timed_with_subset("media_prep.mux", std::nullopt,
                                         [&] { return av_interleaved_write_frame(out, pkt); });
        if (rc < 0)
            return std::unexpected(av_error(rc, "could not write a HAP packet into the MOV"));
        return {};
    }

    Result<void> flush_encoder(AVFormatContext* out, AVCodecContext* enc) {
        // A null frame tells the encoder that no more will come, so it gives out what it still
        // holds. EOF means it was told before, which is fine.
        int rc = avcodec_send_frame(enc, nullptr);
        if (rc < 0 && rc != AVERROR_EOF)
            return std::unexpected(av_error(rc, "could not flush the HAP encoder"));
        return drain_encoder(out, enc);
    }

    Result<void> drain_encoder(AVFormatContext* out, AVCodecContext* enc) {
        PacketPtr pkt(av_packet_alloc());
        for (;;) {
            int rc = perf::timed_with_subset("media_prep.encode", std::nullopt, [&] {
                return avcodec_receive_packet(enc, pkt.get());
            });
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return std::unexpected(av_error(rc, "could not receive a HAP packet"));
            if (auto r = write_packet(out, pkt.get()); !r) return r;
        }
    }

    // Wraps the bytes of a HAP R frame in a packet. There is no encoder to fill in times and
    // flags, so they are set here.
    Result<void> mux_hap_r(AVFormatContext* out, const TimedFrame& frame,
                           std::optional<Duration> duration, ProgressCallback progress) {
        if (frame.bytes.empty()) return base::fail("could not write a Hap R frame into the MOV");
        PacketPtr pkt(av_packet_alloc());
        if (int rc = av_new_packet(pkt.get(), int(frame.bytes.size())); rc < 0)
            return std::unexpected(av_error(rc, "could not write a Hap R frame into the MOV"));
        std::memcpy(pkt->data, frame.bytes.data(), frame.bytes.size());
        // Frames are stored in the order they are shown, so decoding and presentation time are the
        // same. Each one decodes by itself, hence the key flag below.
        pkt->pts = pkt->dts = frame.pts;
        pkt->duration = frame.duration;
        pkt->flags |= AV_PKT_FLAG_KEY;
        pkt->stream_index = out_index_;
        // From tb_, the source stream's time base, since the times came straight from the decoder.
        av_packet_rescale_ts(pkt.get(), tb_, sink_tb_);
        int rc = perf::timed_with_subset("media_prep.mux", std::nullopt, [&] {
            return av_interleaved_write_frame(out, pkt.get());
        });
        if (rc < 0)
            return std::unexpected(av_error(rc, "could not write a Hap R frame into the MOV"));
        report_progress(progress, duration, frame.pts, frame.duration);
        return {};
    }

    // Reports how far the end of this frame lies from the start of the stream. With a time base of
    // 1/25, a start of 2, pts 50 and duration 2, the end is 52 - 2 = 50 ticks, or 2 seconds.
    void report_progress(ProgressCallback progress, std::optional<Duration> duration, int64_t pts,
                         int64_t dur) const {
        int64_t end = sat_add(pts, dur);
        if (start_) end = sat_sub(end, *start_);
        Duration reached;
        // With an unusable time base, or an end at or before the start, reached keeps its default
        // value. The test also makes the casts to unsigned below valid.
        if (tb_.num >= 1 && tb_.den >= 1 && end >= 1) {
            // The product is formed in 128 bits because ticks times 1,000,000,000 passes 64 bits
            // from about 18 billion ticks on.
            unsigned __int128 ns = (unsigned __int128)(uint64_t)end * (uint64_t)tb_.num *
                                   1'000'000'000u / (uint64_t)tb_.den;
            reached = Duration(uint64_t(ns / 1'000'000'000u), uint32_t(ns % 1'000'000'000u));
        }
        progress(MediaPrepProgress{duration, reached});
    }

    MediaPrepPreset preset_ = MediaPrepPreset::HapR;
    int stream_index_ = -1;
    int out_index_ = 0;
    uint32_t w_ = 0, h_ = 0, tw_ = 0, th_ = 0;
    ColorTags tags_;
    CodecPtr decoder_;
    std::optional<TextureConverter> converter_;
    // Null for HAP R. Like the extra encoders it is declared before worker_, so it is destroyed
    // after the workers that use it.
    CodecPtr encoder_;
    // Further encoders of the window-less command, one per frame worker
    // beyond the first; declared before the workers, which are joined before
    // any encoder is freed.
    std::vector<CodecPtr> extra_encoders_;
    std::unique_ptr<FrameWorkers> worker_;
    // Frames handed to the workers whose result was not taken back, and how
    // many may be before the oldest is waited for.
    size_t in_flight_ = 0;
    size_t depth_ = 1;
    // The source stream's time base. The value 0/1 fails the check in report_progress until open
    // has set it.
    AVRational tb_{0, 1};
    std::optional<int64_t> start_;
    AVRational sink_tb_{0, 1};
    uint64_t pictures_ = 0;
    // Allocated by the first drain_decoder call and reused, with its contents released after each
    // picture.
    FramePtr picture_;
};

}  // namespace

// Runs the whole preparation on the calling thread. An error or a cancellation returns at once and
// leaves the unfinished output file on disk; the handles close themselves.
Result<void> encode_hap(const std::filesystem::path& source, const std::filesystem::path& output,
                        MediaPrepPreset preset, const CancelToken& cancel,
                        ProgressCallback progress) {
    const std::string src = source.string(), dst = output.string();
    if (!base::text::is_valid_utf8(src)) return base::fail("the source path is not valid UTF-8");
    if (!base::text::is_valid_utf8(dst)) return base::fail("the output path is not valid UTF-8");
    auto input = open_local_input(src);
    if (!input) return std::unexpected(input.error());
    AVFormatContext* in = input->get();

    AVFormatContext* raw_out = nullptr;
    if (int rc = avformat_alloc_output_context2(&raw_out, nullptr, "mov", dst.c_str()); rc < 0)
        return std::unexpected(av_error(rc, fmt::format("could not create {}", dst)));
    OutputPtr out(raw_out);
    // Opening for writing empties an existing file at this path, before the source's video has
    // been checked any further.
    if (int rc = avio_open(&out->pb, dst.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return std::unexpected(av_error(rc, fmt::format("could not create {}", dst)));

    // Called before the audio loop, so the video becomes the first stream of the movie.
    auto lane = VideoLane::open(in, out.get(), preset);
    if (!lane) return std::unexpected(lane.error());

    std::vector<AudioLane> audio;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // Audio is copied without re-encoding, so the MOV muxer must be able to store the codec as
        // it is. One unsuitable track fails the whole run instead of being dropped.
        if (avformat_query_codec(out->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return base::fail(
                fmt::format("the source's {} audio cannot be stored in a MOV; convert the audio to "
                            "AAC or PCM first",
                            upper(avcodec_get_name(st->codecpar->codec_id))));
        AVStream* os = avformat_new_stream(out.get(), nullptr);
        if (!os) return base::fail("could not add an audio stream to the MOV");
        if (int rc = avcodec_parameters_copy(os->codecpar, st->codecpar); rc < 0)
            return std::unexpected(av_error(rc, "could not copy an audio stream into the MOV"));
        // The source container's tag may mean nothing in a MOV; 0 lets the muxer choose the
        // matching one.
        os->codecpar->codec_tag = 0;
        os->time_base = st->time_base;
        audio.push_back(AudioLane{int(i), st->time_base, os->index});
    }
    const auto duration = source_duration(in);
    // All streams have to exist by now, as the header fixes their number and settles their time
    // bases. Both kinds of lanes read those back right after it.
    if (int rc = avformat_write_header(out.get(), nullptr); rc < 0)
        return std::unexpected(
            av_error(rc, fmt::format("could not write the MOV header to {}", dst)));
    (*lane)->header_written(out.get());
    for (auto& a : audio) a.out_tb = out->streams[a.output]->time_base;

    PacketPtr pkt(av_packet_alloc());
    for (;;) {
        if (auto c = cancel.check(); !c) return c;
        int rc = perf::timed_with_subset("media_prep.read", std::nullopt,
                                         [&] { return av_read_frame(in, pkt.get()); });
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return std::unexpected(av_error(rc, fmt::format("could not read {}", src)));
        if (pkt->stream_index == (*lane)->stream_index()) {
            // The decoder was drained after the previous packet, so it has room for this one, and
            // an error here is a real one.
            rc = perf::timed_with_subset("media_prep.decode", std::nullopt, [&] {
                return avcodec_send_packet((*lane)->decoder(), pkt.get());
            });
            // Released before the error check, so both ways out leave the packet empty. The
            // decoder holds its own reference to the data if it still needs it.
            av_packet_unref(pkt.get());
            if (rc < 0)
                return std::unexpected(av_error(rc, fmt::format("could not decode {}", src)));
            if (auto r = (*lane)->drain_decoder(out.get(), cancel, duration, progress); !r)
                return r;
            continue;
        }
        // Packets of streams that are neither the chosen video nor audio match nothing and are
        // dropped by the unref at the end of the loop.
        auto it = std::find_if(audio.begin(), audio.end(),
                               [&](const AudioLane& a) { return a.input == pkt->stream_index; });
        if (it != audio.end()) {
            if (pkt->size == 0) return base::fail("could not copy an audio packet into the MOV");
            av_packet_rescale_ts(pkt.get(), it->in_tb, it->out_tb);
            pkt->stream_index = it->output;
            // The byte position belongs to the source file and says nothing about the new one, so
            // it is marked unknown.
            pkt->pos = -1;
            rc = av_interleaved_write_frame(out.get(), pkt.get());
            if (rc < 0)
                return std::unexpected(av_error(rc, "could not copy an audio packet into the MOV"));
        }
        av_packet_unref(pkt.get());
    }
    // A null packet starts the flush: the decoder then gives out the pictures it held back for
    // reordering or threading, which the next call drains.
    if (int rc = avcodec_send_packet((*lane)->decoder(), nullptr); rc < 0 && rc != AVERROR_EOF)
        return std::unexpected(av_error(rc, "could not flush the video decoder"));
    if (auto r = (*lane)->drain_decoder(out.get(), cancel, duration, progress); !r) return r;
    if (auto r = (*lane)->finish(out.get(), cancel, duration, progress); !r) return r;
    // Checked after the flush, since a short clip may give its first picture only then.
    if ((*lane)->pictures() == 0)
        return base::fail(fmt::format("{} has no decodable video frames", src));
    // Writes the index of the MOV, without which the file cannot be played, so all packets must
    // have been handed over before.
    if (int rc = av_write_trailer(out.get()); rc < 0)
        return std::unexpected(av_error(rc, fmt::format("could not finish {}", dst)));
    // Closed explicitly instead of leaving it to OutputPtr, because buffered data may be written
    // only now and a failure, such as a full disk, has to be reported.
    if (int rc = ffmpeg::close_output_file(out.get()); rc < 0)
        return std::unexpected(av_error(rc, fmt::format("could not finish {}", dst)));
    return {};
}

// An empty function brings back hap_r::encode_frame, because current_frame_encoder tests the
// override before using it.
void replace_hap_r_frame_encoder(HapRFrameEncoder encoder) {
    std::lock_guard g(frame_encoder_mu);
    frame_encoder_override = std::move(encoder);
}

}  // namespace vantrel::media::prep::encode
