/*
 * Builds a starting corpus: codec and format pairs are packed stored and Snappy-compressed, whole
 * and in chunks, and each of these packets is added intact and cut in half. A two-plane packet and
 * two 4x4 packets with lengths their data does not back follow. All pass through encode_input, so
 * run_one_input can split them again.
 */
#pragma once
// Seed inputs for the HAP parser fuzz target and its replay test: every variant
// in every storage, and the malformed shapes the parser must refuse.

#include <vector>

#include "media/video/hap/fuzz/hap_fuzz_input.h"
#include "media/video/hap/hap_test_frames.h"

namespace vantrel::media::video::hap::fuzz {

// Returns 59 inputs: 7 variants by 4 packets by 2 copies, plus three single packets.
inline std::vector<std::vector<uint8_t>> seed_inputs() {
    namespace t = testing;
    std::vector<std::vector<uint8_t>> seeds;
    struct Variant {
        HapCodecTag tag;
        uint8_t code;
        HapTextureFormat format;
        // Read modulo 4 by run_one_input: 0 gives SDR, 1 HLG, 2 PQ.
        uint8_t transfer;
    } variants[] = {
        {HapCodecTag::Hap1, 0xB, HapTextureFormat::RgbDxt1, 0},
        {HapCodecTag::Hap5, 0xE, HapTextureFormat::RgbaDxt5, 0},
        {HapCodecTag::HapY, 0xF, HapTextureFormat::YcocgDxt5, 0},
        {HapCodecTag::HapA, 0x1, HapTextureFormat::Rgtc1, 0},
        {HapCodecTag::Hap7, 0xC, HapTextureFormat::Bc7Rgba, 0},
        {HapCodecTag::HapH, 0x2, HapTextureFormat::Bc6hRgbUfloat, 1},
        {HapCodecTag::HapH, 0x3, HapTextureFormat::Bc6hRgbFloat, 2},
    };
    // Neither is a multiple of 4, so the edge blocks are only partly covered. Both are below 257,
    // so run_one_input's modulo keeps them.
    const uint16_t w = 13, h = 9;
    for (const auto& v : variants) {
        auto tex = t::pattern_bytes(*hap_texture_byte_len(w, h, v.format), v.code);
        std::vector<std::vector<uint8_t>> packets = {
            t::texture_section(v.code, tex, t::Storage::Stored),
            t::texture_section(v.code, tex, t::Storage::Snappy),
            t::complex_texture_section(v.code, tex, {3, t::Storage::Snappy, true}),
            t::complex_texture_section(v.code, tex, {4, t::Storage::Stored, false}),
        };
        for (auto& p : packets) {
            if (v.tag == HapCodecTag::HapH) p = t::section(0x0D, p);
            // encode_input copies the packet, so p can be halved in place afterwards.
            seeds.push_back(encode_input(v.tag, w, h, v.transfer, p));
            // Truncated copy.
            p.resize(p.size() / 2);
            seeds.push_back(encode_input(v.tag, w, h, v.transfer, p));
        }
    }
    auto color = t::pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::YcocgDxt5), 1);
    auto alpha = t::pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::Rgtc1), 2);
    seeds.push_back(encode_input(
        HapCodecTag::HapM, w, h, 0,
        t::section(0x0D, t::concat({t::texture_section(0xF, color, t::Storage::Snappy),
                                    t::complex_texture_section(0x1, alpha,
                                                               {2, t::Storage::Snappy, false})}))));
    // Empty and extended headers, a lying chunk table.
    seeds.push_back(encode_input(HapCodecTag::Hap1, 4, 4, 0, {0, 0, 0, 0xAB, 8, 0, 0, 0}));
    // The single chunk's size entry is 0xFFFFFFFF, but only 8 data bytes follow.
    seeds.push_back(encode_input(
        HapCodecTag::Hap1, 4, 4, 0,
        t::section(
            0xCB,
            t::concat({t::section(0x01, t::concat({t::section(0x02, {0xA}),
                                                   t::section(0x03, {0xFF, 0xFF, 0xFF, 0xFF})})),
                       t::pattern_bytes(8)}))));
    return seeds;
}

}  // namespace vantrel::media::video::hap::fuzz
