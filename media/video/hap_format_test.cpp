/*
 * Tests the HAP layout functions with GoogleTest, mostly by looping over tables of inputs and
 * expected results. The failure tables compare whole messages, so rewording an error breaks them,
 * and so does reordering checks when an input fails more than one.
 */
#include <gtest/gtest.h>

#include "media/video/hap_format.h"

namespace vantrel::media::video::hap {
namespace {

TEST(HapFormat, FourccToCodecTag) {
    // The NotHap rows cover a wrong letter case, five bytes, three bytes and a foreign code.
    struct Case {
        std::string_view fourcc;
        HapCodecTag tag;
    } cases[] = {
        {"Hap1", HapCodecTag::Hap1},  {"Hap5", HapCodecTag::Hap5},   {"HapY", HapCodecTag::HapY},
        {"HapA", HapCodecTag::HapA},  {"HapM", HapCodecTag::HapM},   {"Hap7", HapCodecTag::Hap7},
        {"HapH", HapCodecTag::HapH},  {"hap1", HapCodecTag::NotHap}, {"Hap1x", HapCodecTag::NotHap},
        {"Hap", HapCodecTag::NotHap}, {"avc1", HapCodecTag::NotHap},
    };
    for (const auto& c : cases) EXPECT_EQ(hap_codec_tag_from_fourcc(c.fourcc), c.tag) << c.fourcc;
}

TEST(HapFormat, SectionHeaderForms) {
    // Short form, 3-byte payload.
    std::vector<uint8_t> short_form{3, 0, 0, 0xAB, 1, 2, 3};
    // The expected fields are payload size, header length and type. Here 4 + 3 bytes use up the
    // buffer exactly.
    EXPECT_EQ(parse_section_header(short_form, 0), (HapSectionHeader{3, 4, 0xAB}));
    // A zero short size reads the 8-byte form, even when that size is zero too.
    std::vector<uint8_t> empty{0, 0, 0, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(parse_section_header(empty, 0), (HapSectionHeader{0, 8, 0x01}));
    std::vector<uint8_t> long_form{0, 0, 0, 0xAB, 2, 0, 0, 0, 9, 9};
    EXPECT_EQ(parse_section_header(long_form, 0), (HapSectionHeader{2, 8, 0xAB}));
}

TEST(HapFormat, SectionHeaderBoundsErrors) {
    // The rows fail at successive checks: 2 + 4 passes 5 bytes, the long header needs 8 of 7, and
    // 4 + 5 passes 6. The fourth row expects a 64-bit size_t; with 32 bits, adding 8 to its size
    // would be an overflow instead. The last row overflows on the position alone.
    struct Case {
        std::vector<uint8_t> buf;
        size_t pos;
        std::string message;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 2, "HAP section header exceeds bounds"},
        {{0, 0, 0, 0xAB, 1, 0, 0}, 0, "HAP extended section header exceeds bounds"},
        {{5, 0, 0, 0xAB, 1, 2}, 0, "HAP section exceeds bounds"},
        {{0, 0, 0, 0xAB, 0xff, 0xff, 0xff, 0xff}, 0, "HAP section exceeds bounds"},
        {{1, 2, 3, 4}, SIZE_MAX - 1, "HAP section header size overflow"},
    };
    for (const auto& c : cases) {
        auto r = parse_section_header(c.buf, c.pos);
        // ASSERT leaves the test on failure, so error() below is called only on a result that
        // holds an error.
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(HapFormat, ExtentsAndBudget) {
    EXPECT_EQ(hap_coded_extent(1, 1), (HapCodedExtent{4, 4}));
    EXPECT_EQ(hap_coded_extent(5, 3), (HapCodedExtent{8, 4}));
    EXPECT_EQ(hap_decoded_frame_byte_len(1, 1, HapCodecTag::Hap1), 8u);
    EXPECT_EQ(hap_decoded_frame_byte_len(1, 1, HapCodecTag::HapM), 24u);
    // 2048 * 2048 blocks of 16 bytes.
    EXPECT_EQ(ensure_hap_decoded_frame_byte_budget(8192, 8192, HapCodecTag::Hap7), 67108864u);
    // The same 67108864 plus 33554432 for the Rgtc1 plane, which stays under the 134217728 limit.
    EXPECT_EQ(ensure_hap_decoded_frame_byte_budget(8192, 8192, HapCodecTag::HapM), 100663296u);

    // The row with width 0 passes the maximum check and fails further down, in hap_coded_extent.
    struct Case {
        uint32_t w, h;
        HapCodecTag tag;
        std::string message;
    } cases[] = {
        {8192, 8193, HapCodecTag::Hap7,
         "HAP frame dimensions 8192x8193 exceed the supported maximum of 8192x8192"},
        {8193, 1, HapCodecTag::Hap1,
         "HAP frame dimensions 8193x1 exceed the supported maximum of 8192x8192"},
        {0, 10, HapCodecTag::Hap1, "HAP frame dimensions must be non-zero"},
    };
    for (const auto& c : cases) {
        auto r = ensure_hap_decoded_frame_byte_budget(c.w, c.h, c.tag);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(HapFormat, NativeSupport) {
    using F = HapTextureFormat;
    using S = NativeHapFrameSupport;
    // The rows pair each layout with a transfer that suits it and one that doesn't, then try the
    // two planes swapped and no planes at all.
    struct Case {
        std::vector<F> planes;
        bool hdr;
        S want;
    } cases[] = {
        {{F::RgbDxt1}, false, S::Supported},
        {{F::Bc6hRgbUfloat}, true, S::Supported},
        {{F::Bc6hRgbFloat}, false, S::UnsupportedColor},
        {{F::RgbDxt1}, true, S::UnsupportedColor},
        {{F::YcocgDxt5, F::Rgtc1}, false, S::Supported},
        {{F::YcocgDxt5, F::Rgtc1}, true, S::UnsupportedColor},
        {{F::Rgtc1, F::YcocgDxt5}, false, S::UnsupportedPlaneLayout},
        {{}, false, S::UnsupportedPlaneLayout},
    };
    for (const auto& c : cases) EXPECT_EQ(native_hap_frame_support(c.planes, c.hdr), c.want);
    EXPECT_EQ(native_hap_frame_support_text(S::UnsupportedColor),
              "unsupported color interpretation");
    EXPECT_EQ(native_hap_frame_support_text(S::UnsupportedPlaneLayout), "unsupported plane layout");
}

}  // namespace
}  // namespace vantrel::media::video::hap
