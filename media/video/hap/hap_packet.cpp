#include "media/video/hap/hap_packet.h"

#include <fmt/format.h>
#include <snappy.h>

#include <mutex>

namespace vantrel::media::video::hap {

using base::Error;
using base::fail;

namespace {

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Error format_mismatch(uint8_t found, uint8_t expected) {
    return Error(fmt::format("invalid HAP texture format {:#04x}; expected {:#04x}", found, expected));
}

Error length_mismatch(uint64_t got, uint64_t expected) {
    return Error(fmt::format("HAP texture byte length mismatch: got {}, expected {}", got, expected));
}

Error snappy_header_error() { return Error("snappy: corrupt input (invalid length header)"); }
Error snappy_data_error() { return Error("snappy: corrupt input"); }

Result<SharedBytes> decode_snappy_texture(std::span<const uint8_t> payload, uint64_t expected,
                                       const HapDecodeServices& services) {
    auto announced = snappy_uncompressed_len(payload);
    if (!announced) return std::unexpected(announced.error());
    if (*announced != expected) return std::unexpected(length_mismatch(*announced, expected));
    PooledHapFrameBuffer out = services.buffers->acquire(expected);
    if (!snappy::RawUncompress(reinterpret_cast<const char*>(payload.data()), payload.size(),
                               reinterpret_cast<char*>(out.span().data()))) {
        return std::unexpected(snappy_data_error());
    }
    return PooledHapFrameBuffer::into_bytes(std::move(out));
}

Result<void> decode_chunks_into(const std::vector<HapChunkDecodeTask>& tasks,
                                const std::vector<std::span<uint8_t>>& outputs,
                                const HapDecodeServices& services) {
    if (services.chunk_pool && tasks.size() >= 2) {
        struct Shared {
            const std::vector<HapChunkDecodeTask>& tasks;
            const std::vector<std::span<uint8_t>>& outputs;
            std::mutex failure_mutex;
            std::optional<Error> failure;
        } shared{tasks, outputs, {}, {}};
        // One captured pointer keeps the task in std::function's own storage:
        // no allocation per frame.
        auto timing = services.chunk_pool->run_all(tasks.size(), [s = &shared](size_t i) {
            auto r = decode_chunk_into(s->tasks[i], s->outputs[i]);
            if (!r) {
                std::lock_guard lock(s->failure_mutex);
                if (!s->failure) s->failure = r.error();
            }
        });
        add_thread_hap_chunk_timing(timing.wait, timing.wall);
        if (shared.failure) return std::unexpected(*shared.failure);
        return {};
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        auto r = decode_chunk_into(tasks[i], outputs[i]);
        if (!r) return r;
    }
    return {};
}

Result<SharedBytes> decode_complex_texture(std::span<const uint8_t> payload, uint64_t expected,
                                        const HapDecodeServices& services) {
    auto ins = parse_decode_instructions(payload);
    if (!ins) return std::unexpected(ins.error());
    auto tasks = plan_chunk_decode(payload, *ins, expected);
    if (!tasks) return std::unexpected(tasks.error());
    PooledHapFrameBuffer out = services.buffers->acquire(expected);
    std::vector<std::span<uint8_t>> outputs;
    outputs.reserve(tasks->size());
    size_t at = 0;
    for (const auto& t : *tasks) {
        if (t.uncompressed_len > out.size() - at) return fail("HAP chunk output exceeds texture bounds");
        outputs.push_back(out.span().subspan(at, t.uncompressed_len));
        at += t.uncompressed_len;
    }
    if (at != out.size()) return fail("HAP chunk decode left texture bytes unwritten");
    auto decoded = decode_chunks_into(*tasks, outputs, services);
    if (!decoded) return std::unexpected(decoded.error());
    return PooledHapFrameBuffer::into_bytes(std::move(out));
}

struct ParsedTexture {
    HapTexturePlane plane;
    size_t next = 0;  // where the next section starts
};

Result<ParsedTexture> parse_hap_texture_section(const SharedBytes& packet, size_t pos,
                                                HapTextureFormat format, const HapStreamInfo& info,
                                                const HapDecodeServices& services) {
    auto header = parse_section_header(packet.span(), pos);
    if (!header) return std::unexpected(header.error());
    uint8_t nibble = header->type & 0x0F;
    if (nibble != hap_texture_format_code(format)) {
        return std::unexpected(format_mismatch(nibble, hap_texture_format_code(format)));
    }
    auto range = checked_payload_range(packet.size(), pos, *header);
    if (!range) return std::unexpected(range.error());
    auto expected = hap_texture_byte_len(info.width, info.height, format);
    if (!expected) return std::unexpected(expected.error());
    auto payload = packet.span().subspan(range->start, range->end - range->start);

    ParsedTexture out;
    out.plane.format = format;
    out.next = range->end;
    switch (header->type >> 4) {
        case HAP_STORAGE_STORED:
            if (payload.size() != *expected) {
                return std::unexpected(length_mismatch(payload.size(), *expected));
            }
            out.plane.bytes = packet.slice(range->start, range->end);
            return out;
        case HAP_STORAGE_SNAPPY: {
            auto bytes = decode_snappy_texture(payload, *expected, services);
            if (!bytes) return std::unexpected(bytes.error());
            out.plane.bytes = std::move(*bytes);
            return out;
        }
        case HAP_STORAGE_COMPLEX: {
            auto bytes = decode_complex_texture(payload, *expected, services);
            if (!bytes) return std::unexpected(bytes.error());
            out.plane.bytes = std::move(*bytes);
            return out;
        }
        default:
            return fail(fmt::format("unsupported HAP compressor {:#04x}", header->type & 0xF0));
    }
}

}  // namespace

Result<uint64_t> snappy_uncompressed_len(std::span<const uint8_t> block) {
    // A varint of 1 to 5 bytes that fits in 32 bits.
    uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (i >= block.size()) return std::unexpected(snappy_header_error());
        uint8_t b = block[i];
        value |= uint64_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            if (value > UINT32_MAX) return std::unexpected(snappy_header_error());
            return value;
        }
    }
    return std::unexpected(snappy_header_error());
}

Result<HapDecodeInstructions> parse_decode_instructions(std::span<const uint8_t> payload) {
    if (payload.size() >= 4 && payload[3] != 0x01) {
        return fail("HAP complex section missing decode instructions");
    }
    auto container = parse_section_header(payload, 0, "decode instructions");
    if (!container) return std::unexpected(container.error());
    if (container->type != 0x01) return fail("HAP complex section missing decode instructions");
    const size_t start = container->header_len;
    const size_t end = start + container->payload_size;

    std::optional<std::vector<uint8_t>> compressors;
    std::optional<std::vector<uint32_t>> sizes;
    std::optional<std::vector<uint64_t>> offsets;
    auto inner = payload.subspan(0, end);
    size_t pos = start;
    while (pos < end) {
        auto sub = parse_section_header(inner, pos, "decode-instruction subsection");
        if (!sub) return std::unexpected(sub.error());
        if (sub->header_len > SIZE_MAX - pos) {
            return fail("HAP decode-instruction subsection offset overflow");
        }
        size_t body = pos + sub->header_len;
        size_t body_end = body + sub->payload_size;
        const uint8_t* p = inner.data() + body;
        size_t n = body_end - body;
        switch (sub->type) {
            case 0x02:
                compressors.emplace();
                for (size_t i = 0; i < n; ++i) compressors->push_back(uint8_t((p[i] & 0x0F) << 4));
                break;
            case 0x03:
                if (n % 4 != 0) return fail("HAP chunk size table is not u32-aligned");
                sizes.emplace();
                for (size_t i = 0; i < n; i += 4) sizes->push_back(read_u32(p + i));
                break;
            case 0x04:
                if (n % 4 != 0) return fail("HAP chunk offset table is not u32-aligned");
                offsets.emplace();
                for (size_t i = 0; i < n; i += 4) offsets->push_back(read_u32(p + i));
                break;
            default:
                break;
        }
        pos = body_end;
    }
    if (!compressors) return fail("HAP decode instructions missing compressor table");
    if (!sizes) return fail("HAP decode instructions missing size table");
    if (compressors->size() != sizes->size()) {
        return fail("HAP decode-instruction tables disagree on chunk count");
    }
    HapDecodeInstructions ins;
    ins.compressors = std::move(*compressors);
    ins.sizes = std::move(*sizes);
    if (offsets) {
        if (offsets->size() != ins.sizes.size()) {
            return fail("HAP offset table disagrees on chunk count");
        }
        ins.offsets = std::move(*offsets);
    } else {
        uint64_t running = 0;
        for (uint32_t s : ins.sizes) {
            ins.offsets.push_back(running);
            if (s > UINT64_MAX - running) return fail("HAP inferred chunk offset overflow");
            running += s;
        }
    }
    ins.chunk_area_start = end;
    return ins;
}

Result<std::vector<HapChunkDecodeTask>> plan_chunk_decode(std::span<const uint8_t> payload,
                                                          const HapDecodeInstructions& ins,
                                                          uint64_t expected_len) {
    auto area = payload.subspan(ins.chunk_area_start);
    std::vector<HapChunkDecodeTask> tasks;
    tasks.reserve(ins.sizes.size());
    uint64_t total = 0;
    for (size_t i = 0; i < ins.sizes.size(); ++i) {
        uint64_t off = ins.offsets[i];
        uint64_t size = ins.sizes[i];
        if (size > UINT64_MAX - off) return std::unexpected(hap_size_overflow("chunk"));
        if (off + size > area.size()) return std::unexpected(hap_exceeds_bounds("chunk"));
        HapChunkDecodeTask t;
        t.compressed = area.subspan(off, size);
        t.compressed_size = static_cast<uint32_t>(size);
        t.compressor = ins.compressors[i];
        if (t.compressor == HAP_CHUNK_STORED) {
            t.uncompressed_len = size;
        } else if (t.compressor == HAP_CHUNK_SNAPPY) {
            if (size == 0) {
                t.uncompressed_len = 0;
            } else {
                auto len = snappy_uncompressed_len(t.compressed);
                if (!len) return std::unexpected(len.error());
                t.uncompressed_len = *len;
            }
        } else {
            return fail(fmt::format("unsupported HAP chunk compressor {:#04x}", t.compressor));
        }
        if (t.uncompressed_len > UINT64_MAX - total) {
            return fail("HAP uncompressed texture size overflow");
        }
        total += t.uncompressed_len;
        tasks.push_back(t);
    }
    if (total != expected_len) return std::unexpected(length_mismatch(total, expected_len));
    return tasks;
}

Result<void> decode_chunk_into(const HapChunkDecodeTask& task, std::span<uint8_t> out) {
    if (task.compressor == HAP_CHUNK_STORED) {
        if (out.size() != task.compressed.size()) {
            return fail("HAP chunk decompression length changed during decode");
        }
        std::copy(task.compressed.begin(), task.compressed.end(), out.begin());
        return {};
    }
    if (task.compressor == HAP_CHUNK_SNAPPY) {
        if (task.compressed.empty()) {
            if (!out.empty()) return fail("HAP chunk decompression length changed during decode");
            return {};
        }
        auto len = snappy_uncompressed_len(task.compressed);
        if (!len) return std::unexpected(len.error());
        if (*len != out.size()) return fail("HAP chunk decompression length changed during decode");
        if (!snappy::RawUncompress(reinterpret_cast<const char*>(task.compressed.data()),
                                   task.compressed.size(), reinterpret_cast<char*>(out.data()))) {
            return std::unexpected(snappy_data_error());
        }
        return {};
    }
    return fail(fmt::format("unsupported HAP chunk compressor {:#04x}", task.compressor));
}

Result<std::vector<HapTexturePlane>> parse_hap_packet(const SharedBytes& packet,
                                                      const HapStreamInfo& info,
                                                      const HapDecodeServices& services) {
    if (!info.transfer) return fail(HAP_HDR_UNTAGGED_MESSAGE);
    auto budget = ensure_hap_decoded_frame_byte_budget(info.width, info.height, info.codec);
    if (!budget) return std::unexpected(budget.error());
    if (info.codec == HapCodecTag::NotHap) return fail("invalid GStreamer HAP sample");

    const auto buf = packet.span();
    size_t pos = 0;
    std::vector<HapTextureFormat> formats(hap_codec_textures(info.codec).begin(),
                                          hap_codec_textures(info.codec).end());
    if (info.codec == HapCodecTag::HapM) {
        auto container = parse_section_header(buf, 0);
        if (!container) return std::unexpected(container.error());
        if ((container->type & 0x0F) != HAP_CONTAINER_CODE) {
            return fail(fmt::format("invalid HAP multi-texture header type {:#04x}", container->type));
        }
        pos = container->header_len;
    } else if (info.codec == HapCodecTag::HapH) {
        auto first = parse_section_header(buf, 0, "image wrapper");
        if (!first) return std::unexpected(first.error());
        if (first->type == 0x0D) {
            if (first->header_len + first->payload_size != buf.size()) {
                return fail("Hap HDR image wrapper has trailing data");
            }
            pos = first->header_len;
        }
        auto image = parse_section_header(buf, pos, "image");
        if (!image) return std::unexpected(image.error());
        if (pos + image->header_len + image->payload_size != buf.size()) {
            return fail("Hap HDR packet has trailing image data; expected exactly one image");
        }
        switch (image->type & 0x0F) {
            case 0x2: formats = {HapTextureFormat::Bc6hRgbUfloat}; break;
            case 0x3: formats = {HapTextureFormat::Bc6hRgbFloat}; break;
            default:
                return fail(fmt::format(
                    "invalid HAP texture format {:#04x}; Hap HDR requires BC6H unsigned or signed",
                    image->type & 0x0F));
        }
    }

    std::vector<HapTexturePlane> planes;
    for (HapTextureFormat f : formats) {
        auto tex = parse_hap_texture_section(packet, pos, f, info, services);
        if (!tex) return std::unexpected(tex.error());
        planes.push_back(std::move(tex->plane));
        pos = tex->next;
    }
    return planes;
}

Result<HapFrame> HapStreamParser::frame(const SharedBytes& packet, base::Duration pts) {
    auto planes = parse_hap_packet(packet, info_, services_);
    if (!planes) return std::unexpected(planes.error());
    auto extent = hap_coded_extent(info_.width, info_.height);
    if (!extent) return std::unexpected(extent.error());
    HapFrame frame;
    frame.payload.width = info_.width;
    frame.payload.height = info_.height;
    frame.payload.coded_width = extent->width;
    frame.payload.coded_height = extent->height;
    frame.payload.planes = std::move(*planes);
    frame.pts = pts;
    frame.identity = next_hap_frame_identity();
    frame.color_transfer = *info_.transfer;
    HapTextureFormat first = frame.payload.planes.front().format;
    if (!stream_hdr_format_) {
        if (is_bc6h(first)) stream_hdr_format_ = first;
    } else if (first != *stream_hdr_format_) {
        return fail("Hap HDR changes texture format within the stream");
    }
    return frame;
}

}  // namespace vantrel::media::video::hap
