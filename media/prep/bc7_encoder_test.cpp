// Our BC7 encoder against our BC7 decoder: every mode decodes to what was
// encoded within that mode's precision, alpha survives, opaque stays opaque,
// and slower presets are never worse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "media/video/hap/bc_decode.h"
#include "shim/hapr/bc7_encoder.h"
#include "shim/hapr/vantrel_hapr.h"

namespace vantrel::media::prep {
namespace {

using Texels = std::array<uint8_t, 64>;

Texels decode(const uint8_t* block) {
    Texels out{};
    video::hap::decode_bc7_block(block, out.data(), 16);
    return out;
}

// The mode a block is stored in: the number of zero bits before the first one.
int mode_of(const uint8_t* block) {
    for (int m = 0; m < 8; ++m)
        if (block[0] & (1 << m)) return m;
    return 8;
}

double squared_error(const Texels& a, const Texels& b, bool with_alpha = true) {
    double e = 0;
    for (int i = 0; i < 64; ++i) {
        if (!with_alpha && i % 4 == 3) continue;
        double d = double(a[size_t(i)]) - double(b[size_t(i)]);
        e += d * d;
    }
    return e;
}

// Smooth gradients with noise, the kind of content real frames have, some
// with varying alpha, some with two colour regions.
std::vector<Texels> corpus(bool alpha, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6), kind(0, 2);
    std::vector<Texels> out;
    for (int n = 0; n < count; ++n) {
        Texels t{};
        int a[4], b[4];
        for (int c = 0; c < 4; ++c) a[c] = byte(rng), b[c] = byte(rng);
        const int k = kind(rng);
        for (int i = 0; i < 16; ++i) {
            int x = i % 4, y = i / 4;
            float s = k == 0   ? (x + y) / 6.0f
                      : k == 1 ? (x < 2 ? 0.1f : 0.9f)
                               : ((x * 7 + y * 3) % 5) / 4.0f;
            for (int c = 0; c < 4; ++c) {
                int v = int(std::lround(a[c] + (b[c] - a[c]) * s)) + noise(rng);
                t[size_t(i * 4 + c)] = uint8_t(std::clamp(v, 0, 255));
            }
            if (!alpha) t[size_t(i * 4 + 3)] = 255;
        }
        out.push_back(t);
    }
    return out;
}

TEST(Bc7Encoder, EveryModeDecodesToItsInput) {
    struct Case {
        int mode;
        bool alpha;
        double max_rms;  // per channel, over the corpus
    };
    // Coarser modes (fewer endpoint bits or index bits) are allowed more error.
    const Case cases[] = {{0, false, 9}, {1, false, 7}, {2, false, 9}, {3, false, 7},
                          {4, true, 8},  {5, true, 8},  {6, true, 5},  {7, true, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        shim::hapr::Bc7Params params;
        params.preset = 5;
        params.only_mode = c.mode;
        double total = 0;
        const auto blocks = corpus(c.alpha, 200, 7 + uint32_t(c.mode));
        for (const Texels& t : blocks) {
            uint8_t block[16];
            shim::hapr::encode_bc7_block(t.data(), block, params);
            ASSERT_EQ(mode_of(block), c.mode);
            Texels back = decode(block);
            total += squared_error(t, back, c.alpha);
            if (!c.alpha) {
                for (int i = 0; i < 16; ++i) ASSERT_EQ(back[size_t(i * 4 + 3)], 255);
            }
        }
        const double rms = std::sqrt(total / (blocks.size() * 16.0 * (c.alpha ? 4 : 3)));
        EXPECT_LT(rms, c.max_rms);
    }
}

TEST(Bc7Encoder, SolidColoursAreExact) {
    // Every 8-bit value in every channel, alpha included, at every preset.
    for (uint32_t preset = 0; preset < shim::hapr::BC7_PRESET_COUNT; ++preset)
        for (int v = 0; v < 256; ++v) {
            const uint8_t col[4] = {uint8_t(v), uint8_t(255 - v), uint8_t(v ^ 0x5A),
                                    uint8_t((v * 7) & 255)};
            Texels t{};
            for (int i = 0; i < 16; ++i) std::memcpy(&t[size_t(i * 4)], col, 4);
            uint8_t block[16];
            shim::hapr::encode_bc7_block(t.data(), block, {preset, true, -1});
            ASSERT_EQ(decode(block), t) << "preset " << preset << " value " << v;
        }
}

TEST(Bc7Encoder, PresetsTradeTimeForQuality) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        const auto blocks = corpus(alpha, 300, alpha ? 99 : 98);
        double previous = 1e300;
        for (uint32_t preset = 0; preset < shim::hapr::BC7_PRESET_COUNT; ++preset) {
            double total = 0;
            for (const Texels& t : blocks) {
                uint8_t block[16];
                shim::hapr::encode_bc7_block(t.data(), block, {preset, false, -1});
                const Texels back = decode(block);
                total += squared_error(t, back);
                if (!alpha) {
                    for (int i = 0; i < 16; ++i) ASSERT_EQ(back[size_t(i * 4 + 3)], 255) << preset;
                }
            }
            EXPECT_LE(total, previous * 1.001) << preset;
            previous = total;
        }
    }
}

TEST(Bc7Encoder, WideAndBaselineBuildsGiveTheSameBlocks) {
    if (!shim::hapr::bc7_avx2_available()) GTEST_SKIP() << "no AVX2 on this CPU";
    // Every preset on both corpora, and every mode alone, since each takes
    // its own vector code (one to three subsets, three or four channels,
    // projected or searched indices, rotations).
    struct Case {
        uint32_t preset;
        int only_mode;
        bool perceptual;
    };
    std::vector<Case> cases;
    for (uint32_t preset = 0; preset < shim::hapr::BC7_PRESET_COUNT; ++preset)
        cases.push_back({preset, -1, preset % 2 == 0});
    for (int mode = 0; mode < 8; ++mode) cases.push_back({mode % 2 ? 3u : 5u, mode, true});
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "preset " << c.preset << " mode " << c.only_mode << " alpha " << alpha);
            for (const Texels& t : corpus(alpha, 150, 31 + c.preset)) {
                shim::hapr::Bc7Params params{c.preset, c.perceptual, c.only_mode};
                uint8_t wide[16], baseline[16];
                shim::hapr::encode_bc7_block(t.data(), wide, params);
                params.path = shim::hapr::Bc7Path::Baseline;
                shim::hapr::encode_bc7_block(t.data(), baseline, params);
                ASSERT_EQ(std::memcmp(wide, baseline, 16), 0);
            }
        }
}

// Pictures of the kinds preparation sees, W x H RGBA: camera-like video
// (smooth shading with the noise of a colour conversion), graphics (flat
// areas, hard edges, thin lines, three colours meeting) and a soft alpha edge.
enum class Picture { Video, Graphics, SoftAlpha };

std::vector<uint8_t> picture(Picture kind, int w, int h) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            int c[4] = {0, 0, 0, 255};
            if (kind == Picture::Graphics) {
                const int cell = (x / 24 + y / 20) % 3;
                const int palette[3][3] = {{230, 40, 30}, {20, 200, 60}, {250, 250, 245}};
                for (int k = 0; k < 3; ++k) c[k] = palette[cell][k];
                if (x % 37 == 0 || y % 29 == 0) c[0] = c[1] = c[2] = 10;
                if ((x - y) % 53 == 0) c[2] = 255, c[0] = 0;
            } else {
                c[0] = 40 + x * 150 / w + y * 40 / h;
                c[1] = 200 - y * 120 / h + int(30 * std::sin(x / 9.0));
                c[2] = 90 + int(60 * std::cos((x + y) / 17.0));
                if (kind == Picture::Video)
                    for (int k = 0; k < 3; ++k) c[k] += noise(rng);
                else
                    c[3] =
                        int(255 * std::clamp(1.5 - std::hypot(x - w / 2.0, y - h / 2.0) / (h / 3.0),
                                             0.0, 1.0));
            }
            for (int k = 0; k < 4; ++k) p[k] = uint8_t(std::clamp(c[k], 0, 255));
        }
    return px;
}

// PSNR in dB of RGB and of alpha after a round trip through the given preset.
std::pair<double, double> round_trip_psnr(const std::vector<uint8_t>& px, int w, int h,
                                          uint32_t preset) {
    double e_rgb = 0, e_a = 0;
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            Texels t{};
            for (int y = 0; y < 4; ++y)
                std::memcpy(&t[size_t(y * 16)], &px[(size_t(by * 4 + y) * w + bx * 4) * 4], 16);
            uint8_t block[16];
            shim::hapr::encode_bc7_block(t.data(), block, {preset, true, -1});
            const Texels back = decode(block);
            for (int i = 0; i < 64; ++i) {
                const double d = double(t[size_t(i)]) - double(back[size_t(i)]);
                (i % 4 == 3 ? e_a : e_rgb) += d * d;
            }
        }
    const double n = double(w) * h;
    auto db = [](double mse) { return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
    return {db(e_rgb / (3 * n)), db(e_a / n)};
}

TEST(Bc7Encoder, DefaultPresetKeepsItsQualityOnPictures) {
    // Floors just under what the default preset reaches (the blocks are
    // deterministic): a faster search that loses quality on any kind of
    // picture fails here.
    struct Case {
        Picture kind;
        double rgb_db, alpha_db;
    };
    const Case cases[] = {{Picture::Video, 43.93, 99},
                          {Picture::Graphics, 45.33, 99},
                          {Picture::SoftAlpha, 45.42, 49.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const auto px = picture(c.kind, 256, 128);
        const auto [rgb, alpha] = round_trip_psnr(px, 256, 128, 3);
        EXPECT_GE(rgb, c.rgb_db);
        EXPECT_GE(alpha, c.alpha_db);
        // The fastest preset is the bar the default one must clear.
        EXPECT_GT(rgb, round_trip_psnr(px, 256, 128, 0).first);
    }
}

TEST(Bc7Encoder, RowsOfBlocksMatchBlockByBlock) {
    // One-colour runs, colours that differ in one channel (alpha included),
    // a run broken by a textured block and a colour coming back after it.
    auto solid = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        Texels t{};
        for (int i = 0; i < 16; ++i) {
            t[size_t(i * 4)] = r, t[size_t(i * 4 + 1)] = g;
            t[size_t(i * 4 + 2)] = b, t[size_t(i * 4 + 3)] = a;
        }
        return t;
    };
    const Texels textured = corpus(false, 1, 3)[0];
    const std::vector<Texels> row = {solid(10, 20, 30, 255),
                                     solid(10, 20, 30, 255),
                                     solid(10, 20, 30, 254),
                                     solid(10, 20, 31, 254),
                                     textured,
                                     solid(10, 20, 31, 254),
                                     solid(10, 20, 30, 255),
                                     textured,
                                     textured,
                                     solid(0, 0, 0, 0)};
    std::vector<uint8_t> texels, blocks(row.size() * 16);
    for (const Texels& t : row) texels.insert(texels.end(), t.begin(), t.end());
    for (shim::hapr::Bc7Path path : {shim::hapr::Bc7Path::Best, shim::hapr::Bc7Path::Baseline}) {
        SCOPED_TRACE(int(path));
        shim::hapr::Bc7Params params{3, true, -1, path};
        shim::hapr::encode_bc7_blocks(texels.data(), blocks.data(), row.size(), params);
        for (size_t b = 0; b < row.size(); ++b) {
            uint8_t one[16];
            shim::hapr::encode_bc7_block(row[b].data(), one, params);
            EXPECT_EQ(std::memcmp(one, &blocks[b * 16], 16), 0) << b;
            if (row[b] != textured) {
                EXPECT_EQ(decode(&blocks[b * 16]), row[b]) << b;
            }
        }
    }
}

TEST(Bc7Shim, BlocksComeOutInOrderAndDeterministic) {
    const auto blocks = corpus(true, 64, 5);
    std::vector<uint32_t> words(blocks.size() * 16);
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &blocks[b][size_t(i * 4)];
            words[b * 16 + size_t(i)] = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        }
    std::vector<uint64_t> first(blocks.size() * 2), second(blocks.size() * 2);
    ASSERT_EQ(
        vantrel_hapr_encode_bc7_blocks(words.data(), first.data(), uint32_t(blocks.size()), 3), 1);
    ASSERT_EQ(
        vantrel_hapr_encode_bc7_blocks(words.data(), second.data(), uint32_t(blocks.size()), 3), 1);
    EXPECT_EQ(first, second);
    for (size_t b = 0; b < blocks.size(); ++b) {
        uint8_t one[16];
        shim::hapr::encode_bc7_block(blocks[b].data(), one, {3, true, -1});
        EXPECT_EQ(std::memcmp(one, &first[b * 2], 16), 0) << b;
    }
    EXPECT_EQ(vantrel_hapr_encode_bc7_blocks(words.data(), first.data(), 1, 6), 0);
}

}  // namespace
}  // namespace vantrel::media::prep
