#pragma once
// Builds HAP packets byte by byte for tests, fuzz seeds and benchmarks: every
// variant and storage, including the ones no installed encoder writes.

#include <snappy.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::media::video::hap::testing {

using Bytes = std::vector<uint8_t>;

inline void put_u32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A section header plus payload; the 8-byte form when asked, when the payload is
// empty or when it does not fit 24 bits.
inline Bytes section(uint8_t type, const Bytes& payload, bool long_form = false) {
    Bytes out;
    size_t n = payload.size();
    if (long_form || n == 0 || n >= (1u << 24)) {
        out = {0, 0, 0, type};
        put_u32(out, uint32_t(n));
    } else {
        out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), type};
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes snappy_compress(const Bytes& raw) {
    std::string out;
    snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
    return Bytes(out.begin(), out.end());
}

// Deterministic texture bytes.
inline Bytes pattern_bytes(size_t n, uint32_t seed = 1) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Runs of repeated bytes so Snappy has something to compress.
        out[i] = uint8_t((i / 16) % 7 == 0 ? 0x55 : x);
    }
    return out;
}

enum class Storage : uint8_t { Stored = 0xA, Snappy = 0xB };

struct ChunkLayout {
    size_t chunks = 1;
    Storage storage = Storage::Snappy;
    bool offset_table = false;
};

// The payload of a complex (chunked) section over `texture`.
inline Bytes complex_payload(const Bytes& texture, const ChunkLayout& layout) {
    Bytes compressors, sizes, offsets, data;
    size_t per = (texture.size() + layout.chunks - 1) / layout.chunks;
    for (size_t i = 0; i < layout.chunks; ++i) {
        size_t begin = std::min(texture.size(), i * per);
        size_t end = std::min(texture.size(), begin + per);
        Bytes raw(texture.begin() + begin, texture.begin() + end);
        Bytes stored = layout.storage == Storage::Snappy ? snappy_compress(raw) : raw;
        compressors.push_back(uint8_t(layout.storage));
        put_u32(sizes, uint32_t(stored.size()));
        put_u32(offsets, uint32_t(data.size()));
        data.insert(data.end(), stored.begin(), stored.end());
    }
    Bytes instructions = concat({section(0x02, compressors), section(0x03, sizes)});
    if (layout.offset_table) instructions = concat({instructions, section(0x04, offsets)});
    return concat({section(0x01, instructions), data});
}

// One texture section of format code `code` (low nibble) in the given storage.
inline Bytes texture_section(uint8_t code, const Bytes& texture, Storage storage) {
    if (storage == Storage::Stored) return section(uint8_t(0xA0 | code), texture);
    return section(uint8_t(0xB0 | code), snappy_compress(texture));
}

inline Bytes complex_texture_section(uint8_t code, const Bytes& texture,
                                     const ChunkLayout& layout) {
    return section(uint8_t(0xC0 | code), complex_payload(texture, layout));
}

}  // namespace vantrel::media::video::hap::testing
