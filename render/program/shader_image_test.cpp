/*
 * Checks how frames of every source kind are turned into shader image keys, and which picture a
 * layer shows when several sources are present at once. Two helpers build small HAP and GPU
 * sources with fixed identities, sizes and times, so the expected key fields can be written as
 * plain numbers. The key tests run those sources through the frame-to-picture functions or the HAP
 * key function and compare single fields. The last test feeds combinations of sources to the layer
 * chooser and works out from the returned picture which one won.
 */
#include "render/program/shader_image.h"

#include <gtest/gtest.h>

#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

namespace video = media::video;
namespace hap = media::video::hap;
using video::VideoOrientation;

// Builds a HAP frame whose planes have exactly the length their block format needs, so it fails to
// get a key only through its layout or transfer. For 10 × 6 the coded size is 12 × 8, which is 3 ×
// 2 = 6 blocks; a DXT1 plane at 8 bytes a block is then 48 bytes. The pixels stay zero because
// only lengths and formats matter here.
UiHapFrameSource hap_source(std::vector<hap::HapTextureFormat> formats, uint32_t w, uint32_t h,
                            video::VideoColorTransfer transfer = video::VideoColorTransfer::sdr()) {
    auto frame = std::make_shared<hap::HapFrame>();
    // This identity comes back as the key's data_ptr in the HAP key test.
    frame->identity = 42;
    frame->color_transfer = transfer;
    frame->payload.width = w;
    frame->payload.height = h;
    frame->payload.coded_width = (w + 3) / 4 * 4;
    frame->payload.coded_height = (h + 3) / 4 * 4;
    for (auto f : formats) {
        size_t bytes = size_t{(w + 3) / 4} * ((h + 3) / 4) * hap::hap_texture_bytes_per_block(f);
        frame->payload.planes.push_back(
            {video::SharedBytes::from_vector(std::vector<uint8_t>(bytes)), f});
    }
    return UiHapFrameSource::from_hap_frame({frame, base::Duration::from_millis(40), w, h}, {});
}

// The planes are default descriptors; only their number, the fourcc and the size vary between
// tests. The source_id of 7 set here is what the key test expects as the publication domain,
// separate from the 102 it passes as the layer's source id.
UiGpuFrameSource gpu_source(uint32_t fourcc, uint32_t w, uint32_t h, size_t planes,
                            std::optional<video::YuvSamplingMode> color = std::nullopt) {
    video::DmabufFrameDescriptor d;
    d.width = w;
    d.height = h;
    d.fourcc = fourcc;
    d.planes.resize(planes);
    d.yuv_color = color;
    video::GpuResidentFrame f;
    f.source_id = 7;
    f.identity = 3;
    f.pts = base::Duration::from_millis(5);
    f.descriptor = std::make_shared<video::GpuFrameDescriptor>(video::GpuFrameDescriptor{d});
    return UiGpuFrameSource::from_gpu_frame(f, {});
}

// Pins the numeric codes, because a changed table would alter keys without any compile error. The
// first two rows of the case table differ only in matrix and range, and their codes differ by 5.
TEST(ShaderImageKey, ColourCodesGoThroughTablesNotEnumValues) {
    using M = video::YuvColorMatrix;
    EXPECT_EQ(matrix_code(M::Bt709), 0u);
    EXPECT_EQ(matrix_code(M::Bt601), 1u);
    EXPECT_EQ(matrix_code(M::Bt2020), 2u);
    struct Case {
        video::YuvFrameFormat format;
        video::YuvSamplingMode mode;
        uint32_t code;
    };
    const Case cases[] = {
        {video::YuvFrameFormat::Nv12,
         {M::Bt709, video::YuvColorRange::Limited, video::VideoColorPrimaries::Bt709,
          video::VideoColorTransfer::sdr()},
         16},
        {video::YuvFrameFormat::Nv12,
         {M::Bt601, video::YuvColorRange::Full, video::VideoColorPrimaries::Bt709,
          video::VideoColorTransfer::sdr()},
         21},
        {video::YuvFrameFormat::P010,
         {M::Bt2020, video::YuvColorRange::Limited, video::VideoColorPrimaries::Bt2020,
          video::VideoColorTransfer::pq(1000)},
         186},
        {video::YuvFrameFormat::Nv12,
         {M::Bt2020, video::YuvColorRange::Limited, video::VideoColorPrimaries::Bt2020,
          video::VideoColorTransfer::hlg()},
         42},
    };
    for (const auto& c : cases) EXPECT_EQ(yuv_sampling_code(c.format, c.mode), c.code);
    // The same PQ transfer and primaries reappear in the RGBA key test, where 104 is the expected
    // texture_kind.
    EXPECT_EQ(rgb_transfer_sampling_code(video::VideoColorTransfer::pq(600),
                                         video::VideoColorPrimaries::Bt2020),
              104u);
}

// Walks through RGBA, YUV and GPU keys and checks both what tells two pictures apart and what
// stays equal.
TEST(ShaderImageKey, KeysOfEachKind) {
    auto rgba = video::VideoFrame(testing::rgba_frame(6, 4, 10));
    rgba.format =
        video::Rgba8Unorm{video::VideoColorTransfer::pq(600), video::VideoColorPrimaries::Bt2020};
    auto rk = rgba_program_frame(UiFrameSource::from_video_frame(rgba, {}), 101).key;
    EXPECT_EQ(rk.source_id, 101u);
    EXPECT_EQ(rk.texture_kind, 104u);
    EXPECT_EQ(rk.texture_format_code, 2u);
    EXPECT_EQ(rk.source_peak_nits, 600);
    // 6 × 4 pixels at 4 bytes each.
    EXPECT_EQ(rk.byte_len, 96u);
    // The frame's 10 ms in nanoseconds; with no publication stamp the key uses media time and the
    // media-time domain.
    EXPECT_EQ(rk.pts_nanos, 10'000'000u);
    EXPECT_EQ(rk.frame_domain, FrameDomain::media_time());
    // The key holds the address of the shared pixel buffer itself, so wrapping the frame in a UI
    // source must not copy the pixels.
    EXPECT_EQ(rk.data_ptr, reinterpret_cast<uintptr_t>(rgba.pixels.data()));

    // A publication stamp keys the picture, not its media time.
    rgba.publication = video::FramePublication{9, 4};
    auto first = rgba_program_frame(UiFrameSource::from_video_frame(rgba, {}), 101).key;
    rgba.publication = video::FramePublication{9, 5};
    auto second = rgba_program_frame(UiFrameSource::from_video_frame(rgba, {}), 101).key;
    // The stamp {9, 4} is split: 9 goes into the frame domain and 4 takes the place of the 10 ms
    // in pts_nanos. The second stamp changes only that last number, which is enough to make the
    // keys unequal although pixels and media time are the same.
    EXPECT_EQ(first.pts_nanos, 4u);
    EXPECT_EQ(first.frame_domain, FrameDomain::cpu_publication(9));
    EXPECT_NE(first, second);

    // Same pool buffer, other time: another picture.
    auto yuv = testing::yuv_frame(8, 4, 1);
    auto y1 = yuv_program_frame(UiYuvFrameSource::from_owned_frame(yuv, {}), 100).key;
    yuv.pts = base::Duration::from_millis(2);
    auto y2 = yuv_program_frame(UiYuvFrameSource::from_owned_frame(yuv, {}), 100).key;
    EXPECT_NE(y1, y2);
    EXPECT_EQ(y1.data_ptr, y2.data_ptr);
    EXPECT_EQ(y1.texture_kind, 16u);
    // For YUV the alpha length field carries the second plane: 8 × 4 luma has 4 × 2 chroma samples
    // of two bytes, so 16.
    EXPECT_EQ(y1.alpha_byte_len, 16u);

    // A GPU frame of size 0 × 0 still gets a key, with each side raised to 1.
    auto gk = gpu_program_frame(gpu_source(video::DRM_FORMAT_NV12_CODE, 0, 0, 2), 102);
    ASSERT_TRUE(gk);
    EXPECT_EQ(gk->key.width, 1u);
    EXPECT_EQ(gk->key.height, 1u);
    EXPECT_EQ(gk->key.texture_kind, 9u);
    EXPECT_EQ(gk->key.frame_domain, FrameDomain::publication(7));
}

// Each row gives the planes and transfer of a frame and the expected kind and format code; empty
// optionals mean that no key may be produced. The last three rows are refusals: unsigned BC6H with
// an SDR transfer, DXT1 with a PQ transfer, and the colour and alpha planes in swapped order. PQ
// at 800 nits gives the same kind, 104, as PQ at 600 in the RGBA test, since the peak has a key
// field of its own.
TEST(ShaderImageKey, HapKeysFollowTheUploadPlan) {
    using F = hap::HapTextureFormat;
    struct Case {
        std::vector<F> planes;
        video::VideoColorTransfer transfer;
        std::optional<uint32_t> kind, format;
    };
    const Case cases[] = {
        {{F::RgbDxt1}, video::VideoColorTransfer::sdr(), 1, 1},
        {{F::RgbaDxt5}, video::VideoColorTransfer::sdr(), 1, 2},
        {{F::YcocgDxt5}, video::VideoColorTransfer::sdr(), 2, 3},
        {{F::YcocgDxt5, F::Rgtc1}, video::VideoColorTransfer::sdr(), 3, 3},
        {{F::Rgtc1}, video::VideoColorTransfer::sdr(), 4, 4},
        {{F::Bc7Rgba}, video::VideoColorTransfer::sdr(), 1, 0},
        {{F::Bc6hRgbUfloat}, video::VideoColorTransfer::hlg(), 88, 5},
        {{F::Bc6hRgbFloat}, video::VideoColorTransfer::pq(800), 104, 6},
        {{F::Bc6hRgbUfloat}, video::VideoColorTransfer::sdr(), {}, {}},
        {{F::RgbDxt1}, video::VideoColorTransfer::pq(800), {}, {}},
        {{F::Rgtc1, F::YcocgDxt5}, video::VideoColorTransfer::sdr(), {}, {}},
    };
    for (const auto& c : cases) {
        auto key = shader_hap_source_key(hap_source(c.planes, 10, 6, c.transfer), 103);
        ASSERT_EQ(key.has_value(), c.kind.has_value()) << c.planes.size();
        // A row that expects no key has nothing further to compare, and reading through the empty
        // optional would be undefined.
        if (!key) continue;
        EXPECT_EQ(key->texture_kind, *c.kind);
        EXPECT_EQ(key->texture_format_code, *c.format);
        // Width 10 rounded up to whole blocks of 4.
        EXPECT_EQ(key->coded_width, 12u);
        EXPECT_EQ(key->data_ptr, 42u);
        // In the two-plane row the colour plane has 6 blocks of 16 bytes, 96 in all, and the alpha
        // plane 6 blocks of 8 bytes, 48, hence the half.
        EXPECT_EQ(key->alpha_byte_len, c.planes.size() > 1 ? key->byte_len / 2 : 0u);
    }
    // A plane whose length does not match its blocks has no plan.
    auto short_plane = hap_source({F::RgbDxt1}, 10, 6);
    // Changes a copy of the frame and puts it in the source, then cuts the 48-byte plane to 8
    // bytes, a single block where six are needed.
    auto frame = std::make_shared<hap::HapFrame>(*short_plane.frame);
    frame->payload.planes[0].bytes = frame->payload.planes[0].bytes.slice(0, 8);
    short_plane.frame = frame;
    EXPECT_FALSE(shader_hap_source_key(short_plane, 103));
}

enum class Shows { None, TestCard, Hap, Yuv, Gpu, Rgba, GivenImage, OwnImage };

// Runs the layer chooser over a table in which the leading source is taken away row by row, so
// each row shows what comes next. The two unusable sources behave differently: a HAP frame without
// a key ends the choice with no picture, while a GPU frame that cannot be imported gives way to
// the next source.
TEST(ProgramShaderSource, PictureChoiceOrder) {
    auto hap = hap_source({hap::HapTextureFormat::RgbDxt1}, 8, 8);
    // Unsigned BC6H with the default SDR transfer has no upload plan, as the HAP key test shows.
    auto bad_hap = hap_source({hap::HapTextureFormat::Bc6hRgbUfloat}, 8, 8);
    auto yuv = UiYuvFrameSource::from_owned_frame(testing::yuv_frame(8, 4, 1), {});
    auto gpu = gpu_source(video::fourcc_code('A', 'B', '2', '4'), 8, 8, 1);
    // A fourcc that matches no known layout, so the import check refuses it.
    auto bad_gpu = gpu_source(video::fourcc_code('Z', 'Z', 'Z', 'Z'), 8, 8, 1);
    auto rgba = UiFrameSource::from_video_frame(testing::rgba_frame(3, 3, 1), {});
    // The image sizes are chosen to be told apart afterwards: the layer's own image is 2 wide and
    // the test card 16, while the given image and the RGBA frame are both 3 × 3.
    core::app::UiImage own{std::make_shared<const std::vector<uint8_t>>(16, 1), 2, 2};
    auto given = std::make_shared<const core::app::UiImage>(
        core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(36, 2), 3, 3});

    struct Case {
        const char* name;
        bool card;
        const UiHapFrameSource* hap;
        const UiYuvFrameSource* yuv;
        const UiGpuFrameSource* gpu;
        const UiFrameSource* rgba;
        bool given;
        const core::app::UiImage* own;
        Shows shows;
    };
    const Case cases[] = {
        {"test card beats all", true, &hap, &yuv, &gpu, &rgba, true, &own, Shows::TestCard},
        {"hap first", false, &hap, &yuv, &gpu, &rgba, true, &own, Shows::Hap},
        {"hap without key shows nothing", false, &bad_hap, &yuv, &gpu, &rgba, true, &own,
         Shows::None},
        {"yuv next", false, nullptr, &yuv, &gpu, &rgba, true, &own, Shows::Yuv},
        {"gpu next", false, nullptr, nullptr, &gpu, &rgba, true, &own, Shows::Gpu},
        {"unimportable gpu falls through", false, nullptr, nullptr, &bad_gpu, &rgba, true, &own,
         Shows::Rgba},
        {"then the given image", false, nullptr, nullptr, &bad_gpu, nullptr, true, &own,
         Shows::GivenImage},
        {"then its own image", false, nullptr, nullptr, nullptr, nullptr, false, &own,
         Shows::OwnImage},
        {"nothing", false, nullptr, nullptr, nullptr, nullptr, false, nullptr, Shows::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayerFrames frames;
        frames.hap = c.hap;
        frames.yuv = c.yuv;
        frames.gpu = c.gpu;
        frames.rgba = c.rgba;
        frames.image = c.own;
        auto picture =
            program_shader_source_for_layer(frames, c.card, c.given ? given : nullptr, 100);
        Shows shows = Shows::None;
        if (picture) {
            const auto& v = picture->image->value;
            // The index follows the order of alternatives in ProgramShaderImageSource, so
            // reordering that variant means changing these numbers too.
            if (v.index() == 1) shows = Shows::Hap;
            if (v.index() == 2) shows = Shows::Yuv;
            if (v.index() == 3) shows = Shows::Gpu;
            if (v.index() == 0) {
                const auto& r = std::get<RgbaImageSource>(v);
                // Width and byte length cannot separate the given image from the RGBA frame, as
                // both are 3 × 3 with 36 bytes. The pixel address decides: the given image must be
                // lent through without a copy.
                shows = r.width == 16 ? Shows::TestCard
                        : r.width == 3 && picture->key.byte_len == 36 &&
                                r.pixels.data() == given->pixels->data()
                            ? Shows::GivenImage
                        : r.width == 2 ? Shows::OwnImage
                                       : Shows::Rgba;
            }
        }
        EXPECT_EQ(shows, c.shows);
    }
    const auto& card = warp_test_card();
    // 16 × 9 pixels at 4 bytes each. The card has no time in its key, so time never makes it look
    // like a new picture.
    EXPECT_EQ(card.key.byte_len, 576u);
    EXPECT_EQ(card.key.pts_nanos, std::nullopt);
}

}  // namespace
}  // namespace vantrel::render::program
