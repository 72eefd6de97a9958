#pragma once
// HAP files made at test time: ffmpeg writes HAP, HAP Alpha and HAP Q; the
// variants it cannot write (HAP R, HAP HDR) are made from an ffmpeg file of the
// same block size by rewriting the track's fourcc, size and sample bytes in
// place, so the container stays valid.

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace vantrel::media::video::hap::testing {

// One folder per test program, removed with everything in it when the
// program exits.
inline const std::string& temp_dir() {
    static const base::test_support::TempDir dir("vantrel-hap");
    static const std::string path = dir.path().string();
    return path;
}

// An ffmpeg lavfi graph (`source`, which sets the picture size) encoded as HAP;
// the path, or none when ffmpeg failed.
inline std::optional<std::string> make_ffmpeg_hap_of(
    const std::string& name, const std::string& source, const std::string& format, int frames,
    int chunks = 1, const std::string& compressor = "snappy", const std::string& extra = "") {
    std::string path = temp_dir() + "/" + name;
    std::string cmd = fmt::format(
        "ffmpeg -nostdin -v error -y -f lavfi -i '{}' -frames:v {} -c:v hap "
        "-format {} -chunks {} -compressor {} {} '{}'",
        source, frames, format, chunks, compressor, extra, path);
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return path;
}

// ffmpeg -f lavfi testsrc2 encoded as HAP; the path, or none when ffmpeg failed.
inline std::optional<std::string> make_ffmpeg_hap(const std::string& name,
                                                  const std::string& format, int width, int height,
                                                  int frames, int chunks = 1,
                                                  const std::string& compressor = "snappy",
                                                  const std::string& extra = "") {
    return make_ffmpeg_hap_of(name, fmt::format("testsrc2=size={}x{}:rate=25", width, height),
                              format, frames, chunks, compressor, extra);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

struct MovEdit {
    std::optional<std::string> fourcc;
    std::optional<std::pair<uint16_t, uint16_t>> size;
    // Rewrites sample i in place (its length cannot change).
    std::function<void(size_t, std::span<uint8_t>)> sample;
};

// Applies `edit` to the first video track of a QuickTime file written by ffmpeg.
inline bool edit_mov(std::vector<uint8_t>& file, const MovEdit& edit) {
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunk_offsets;
    std::vector<std::array<uint32_t, 2>> stsc;  // first chunk, samples per chunk
    bool found_stsd = false;
    std::function<void(size_t, size_t)> walk = [&](size_t begin, size_t end) {
        size_t pos = begin;
        while (pos + 8 <= end) {
            uint32_t size = be32(&file[pos]);
            std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
            if (size < 8 || pos + size > end) return;
            uint8_t* a = &file[pos];
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                type == "stbl") {
                walk(pos + 8, pos + size);
            } else if (type == "tkhd" && edit.size) {
                size_t off = a[8] == 1 ? 96 : 84;
                put_be32(a + off, uint32_t(edit.size->first) << 16);
                put_be32(a + off + 4, uint32_t(edit.size->second) << 16);
            } else if (type == "stsd" && !found_stsd) {
                found_stsd = true;
                uint8_t* entry = a + 16;
                if (edit.fourcc) std::copy(edit.fourcc->begin(), edit.fourcc->end(), entry + 4);
                if (edit.size) {
                    put_be16(entry + 32, edit.size->first);
                    put_be16(entry + 34, edit.size->second);
                }
            } else if (type == "stsz") {
                uint32_t fixed = be32(a + 12), count = be32(a + 16);
                for (uint32_t i = 0; i < count; ++i)
                    sizes.push_back(fixed ? fixed : be32(a + 20 + 4 * i));
            } else if (type == "stco") {
                uint32_t count = be32(a + 12);
                for (uint32_t i = 0; i < count; ++i) chunk_offsets.push_back(be32(a + 16 + 4 * i));
            } else if (type == "co64") {
                uint32_t count = be32(a + 12);
                for (uint32_t i = 0; i < count; ++i) {
                    chunk_offsets.push_back(uint64_t(be32(a + 16 + 8 * i)) << 32 |
                                            be32(a + 20 + 8 * i));
                }
            } else if (type == "stsc") {
                uint32_t count = be32(a + 12);
                for (uint32_t i = 0; i < count; ++i)
                    stsc.push_back({be32(a + 16 + 12 * i), be32(a + 20 + 12 * i)});
            }
            pos += size;
        }
    };
    walk(0, file.size());
    if (!found_stsd || sizes.empty() || chunk_offsets.empty() || stsc.empty()) return false;
    if (!edit.sample) return true;
    size_t sample = 0;
    for (size_t c = 0; c < chunk_offsets.size(); ++c) {
        uint32_t per = 0;
        for (const auto& e : stsc) {
            if (e[0] <= c + 1) per = e[1];
        }
        uint64_t off = chunk_offsets[c];
        for (uint32_t k = 0; k < per && sample < sizes.size(); ++k, ++sample) {
            if (off + sizes[sample] > file.size()) return false;
            edit.sample(sample, std::span<uint8_t>(&file[off], sizes[sample]));
            off += sizes[sample];
        }
    }
    return true;
}

}  // namespace vantrel::media::video::hap::testing
