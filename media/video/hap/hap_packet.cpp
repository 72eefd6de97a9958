/*
 * Turns one HAP packet into texture planes, decoding Snappy chunks on a thread pool when one is
 * supplied and the work is big enough. PendingHapFrame splits the job in two: begin parses the
 * sections, builds one task and one output span per chunk and starts the run, and finish_planes
 * waits for it and hands over the planes or the error. Parse errors found in begin are held back
 * until then. HapStreamParser wraps both halves, adds the timestamp, extent and identity, and
 * keeps the stream to one HDR texture format.
 */
#include "media/video/hap/hap_packet.h"

#include <fmt/format.h>
#include <snappy.h>

#include <cstring>
#include <mutex>

namespace vantrel::media::video::hap {

using base::Error;
using base::fail;

namespace {

// Little-endian and free of alignment needs: bytes 10 27 00 00 give 0x2710, or 10000. Each byte is
// widened before its shift, so a top byte of 0x80 or more never lands in the sign bit of an int.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Error format_mismatch(uint8_t found, uint8_t expected) {
    return Error(
        fmt::format("invalid HAP texture format {:#04x}; expected {:#04x}", found, expected));
}

Error length_mismatch(uint64_t got, uint64_t expected) {
    return Error(
        fmt::format("HAP texture byte length mismatch: got {}, expected {}", got, expected));
}

Error snappy_header_error() {
    return Error("snappy: corrupt input (invalid length header)");
}
Error snappy_data_error() {
    return Error("snappy: corrupt input");
}

// Inline path for a texture held as one Snappy block, used when add_texture_section does not turn
// it into a task.
Result<SharedBytes> decode_snappy_texture(std::span<const uint8_t> payload, uint64_t expected,
                                          const HapDecodeServices& services) {
    auto announced = snappy_uncompressed_len(payload);
    if (!announced) return std::unexpected(announced.error());
    // RawUncompress takes no output size and writes as many bytes as the block announces, so the
    // announced length has to equal the buffer size before the call.
    if (*announced != expected) return std::unexpected(length_mismatch(*announced, expected));
    PooledHapFrameBuffer out = services.buffers->acquire(expected);
    if (!snappy::RawUncompress(reinterpret_cast<const char*>(payload.data()), payload.size(),
                               reinterpret_cast<char*>(out.span().data()))) {
        return std::unexpected(snappy_data_error());
    }
    return PooledHapFrameBuffer::into_bytes(std::move(out));
}

}  // namespace

// Reads only the length prefix and ignores what follows it. Each byte carries seven bits, lowest
// group first, and a set top bit means another byte follows: 80 02 gives 0 + (2 << 7) = 256. An
// empty block, or one that ends inside the prefix, is an error.
Result<uint64_t> snappy_uncompressed_len(std::span<const uint8_t> block) {
    // A varint of 1 to 5 bytes that fits in 32 bits.
    uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (i >= block.size()) return std::unexpected(snappy_header_error());
        uint8_t b = block[i];
        value |= uint64_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            // Five groups hold 35 bits, so a fifth byte above 0x0F would pass 32 bits; the sum is
            // kept in 64 bits to make that visible here.
            if (value > UINT32_MAX) return std::unexpected(snappy_header_error());
            return value;
        }
    }
    return std::unexpected(snappy_header_error());
}

// Reads the tables at the front of a complex section. The compressor and size tables are required
// and must have one entry per chunk; the offset table is optional. Subsections may come in any
// order, unknown types are skipped, and a repeated table replaces the earlier one because emplace
// starts it afresh.
Result<HapDecodeInstructions> parse_decode_instructions(std::span<const uint8_t> payload) {
    // Testing the type byte before the header is parsed gives a wrong type this message whatever
    // the length bytes say. Shorter payloads go on to the header parser.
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
    // Cut off at the container's end so that subsections are parsed against the container and not
    // the chunk data behind it. It still starts at 0, which keeps pos an index into payload.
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
                // The table keeps the compressor in the low nibble, while the HAP_CHUNK constants
                // are compared with it in the high one: an entry of 0x0B is stored as 0xB0.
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
        // Without an offset table the chunks lie back to back, so each offset is the sum of the
        // sizes before it: sizes 100, 50 and 70 give offsets 0, 100 and 150.
        uint64_t running = 0;
        for (uint32_t s : ins.sizes) {
            ins.offsets.push_back(running);
            if (s > UINT64_MAX - running) return fail("HAP inferred chunk offset overflow");
            running += s;
        }
    }
    // Chunk offsets count from the first byte after the instruction container, not from the start
    // of the payload.
    ins.chunk_area_start = end;
    return ins;
}

// Checks every chunk against the payload and works out its decoded length without decompressing
// anything. Tasks keep table order, and that order, not the input offsets, later decides where
// each chunk lands in the texture.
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
        // Offsets come from the packet, so the sum is checked for wrap-around first; a wrapped sum
        // could pass the bounds test below.
        if (size > UINT64_MAX - off) return std::unexpected(hap_size_overflow("chunk"));
        if (off + size > area.size()) return std::unexpected(hap_exceeds_bounds("chunk"));
        HapChunkDecodeTask t;
        t.compressed = area.subspan(off, size);
        t.compressed_size = static_cast<uint32_t>(size);
        t.compressor = ins.compressors[i];
        if (t.compressor == HAP_CHUNK_STORED) {
            t.uncompressed_len = size;
        } else if (t.compressor == HAP_CHUNK_SNAPPY) {
            // A zero-size chunk has no length prefix to read, so it counts as zero output bytes.
            // decode_chunk_into treats it the same way.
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
    // The decoded lengths must add up to the texture size exactly; two chunks of 4096 fit an
    // expected 8192 and nothing else.
    if (total != expected_len) return std::unexpected(length_mismatch(total, expected_len));
    return tasks;
}

// Decodes one chunk into a span that must match its decoded length exactly. It touches only its
// arguments, so chunks with separate output spans can run at the same time.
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
        // The length is read again from the data and compared with the span, because RawUncompress
        // would write past a span shorter than the block announces.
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

// The callback holds this, so the frame has to stay at the same address while a run is active.
PendingHapFrame::PendingHapFrame() : task_([this](size_t i) { decode_chunk(i); }) {}

PendingHapFrame::~PendingHapFrame() {
    // The pool threads may still be writing into this frame's buffers.
    if (run_.active()) (void)services_.chunk_pool->finish(run_);
}

// Starts a packet and returns no status: errors are kept in deferred_ or chunk_failure_ until
// finish_planes. The packet is held in packet_ because the tasks are spans into its bytes.
void PendingHapFrame::begin(const SharedBytes& packet, const HapStreamInfo& info,
                            const HapDecodeServices& services,
                            std::shared_ptr<HapDecodeStager> stager) {
    clear();
    packet_ = packet;
    info_ = info;
    services_ = services;
    stager_ = std::move(stager);
    active_ = true;
    auto added = add_sections();
    // Textures added before the failing section keep their tasks, which still run below; the frame
    // as a whole fails in finish_planes.
    if (!added) deferred_ = added.error();
    // No tasks means that each plane was taken as stored or decoded inline, or that parsing failed
    // before adding one.
    if (tasks_.empty()) return;
    // A frame of one chunk decodes on the pool too when it is large enough to
    // be worth a wake-up: the caller then reads and begins the next frame
    // beside it, so frames of a single chunk decode two at a time.
    const bool on_pool =
        tasks_.size() >= 2 || (tasks_.size() == 1 && outputs_[0].size() >= HAP_POOLED_CHUNK_MIN);
    if (services_.chunk_pool && on_pool) {
        // Must come after add_sections, since the workers index tasks_, outputs_ and
        // staged_outputs_, and growing those vectors during a run could move their storage.
        services_.chunk_pool->start(run_, tasks_.size(), task_);
        return;
    }
    // Decodes on the calling thread when there is no pool or only one small chunk. No worker
    // exists here, so chunk_failure_ is set without the lock, and the first failure ends the loop.
    for (size_t i = 0; i < tasks_.size(); ++i) {
        auto r = decode_chunk_into(tasks_[i], outputs_[i]);
        if (!r) {
            chunk_failure_ = r.error();
            return;
        }
        stage_chunk(i);
    }
}

// Ends what begin started and leaves the object ready for another packet. A non-null early
// receives the staging record, but only on success.
Result<std::vector<HapTexturePlane>> PendingHapFrame::finish_planes(
    PendingHapFrame* help, std::shared_ptr<HapStagingRecord>* early) {
    if (run_.active()) {
        // The other frame's run is passed along only while it is active; otherwise the pool gets
        // null.
        HapChunkRun* other = help && help->run_.active() ? &help->run_ : nullptr;
        const auto timing = services_.chunk_pool->finish(run_, other);
        add_thread_hap_chunk_timing(timing.wait, timing.wall);
    }
    active_ = false;
    // Read without the mutex because this frame's run has finished. A chunk failure takes
    // precedence over a parse error, and the local copy outlives clear(), which resets both
    // members.
    std::optional<Error> failure = chunk_failure_ ? chunk_failure_ : deferred_;
    if (failure) {
        clear();
        return std::unexpected(std::move(*failure));
    }
    std::vector<HapTexturePlane> planes;
    planes.reserve(planes_.size());
    for (auto& p : planes_) {
        // Chunked planes give up their buffers only now, since the workers were writing through
        // spans into them until the run ended.
        if (p.chunked) p.plane.bytes = PooledHapFrameBuffer::into_bytes(std::move(*p.chunked));
        planes.push_back(std::move(p.plane));
    }
    // Has to precede clear(), which would drop the record.
    if (early) *early = std::move(early_);
    clear();
    return planes;
}

// Needs the run to be over, as workers use the vectors emptied here. info_, services_ and pts_ are
// left alone, and HapStreamParser::finish relies on that when it reads pts_ after finish_planes.
void PendingHapFrame::clear() {
    planes_.clear();
    tasks_.clear();
    outputs_.clear();
    staged_outputs_.clear();
    stager_.reset();
    // Reservations of a packet that failed or was never shown retire their slots.
    early_.reset();
    chunk_failure_.reset();
    deferred_.reset();
    packet_ = {};
}

// Body of the pool callback. Workers share only chunk_failure_, which the mutex guards; the first
// to take the lock sets the error, so it need not belong to the lowest chunk. A failed chunk is
// not staged.
void PendingHapFrame::decode_chunk(size_t i) {
    auto r = decode_chunk_into(tasks_[i], outputs_[i]);
    if (!r) {
        std::lock_guard lock(failure_mutex_);
        if (!chunk_failure_) chunk_failure_ = r.error();
        return;
    }
    stage_chunk(i);
}

// Copies a decoded chunk to its place in the staging memory. An empty span means the plane is not
// staged.
void PendingHapFrame::stage_chunk(size_t i) {
    const std::span<uint8_t> target = staged_outputs_[i];
    if (!target.empty()) std::memcpy(target.data(), outputs_[i].data(), target.size());
}

// Asks the stager for room for the plane about to be added. planes_.size() serves as that plane's
// index, so this must run before the plane is pushed. An empty result is no error: decoding goes
// on without staging, as it also does when the returned span has another length.
std::span<uint8_t> PendingHapFrame::stage_target(HapTextureFormat format, uint64_t len) {
    if (!stager_) return {};
    auto extent = hap_coded_extent(info_.width, info_.height);
    if (!extent) return {};
    std::span<uint8_t> target =
        stager_->reserve_plane(early_, planes_.size(), format, extent->width, extent->height, len);
    return target.size() == len ? target : std::span<uint8_t>{};
}

Result<void> PendingHapFrame::add_chunked_texture(std::span<const uint8_t> payload,
                                                  uint64_t expected, HapTextureFormat format) {
    auto ins = parse_decode_instructions(payload);
    if (!ins) return std::unexpected(ins.error());
    auto tasks = plan_chunk_decode(payload, *ins, expected);
    if (!tasks) return std::unexpected(tasks.error());
    return add_texture_tasks(std::move(*tasks), expected, format);
}

// Gives consecutive tasks consecutive slices of one buffer: lengths 4096 and 4096 get bytes 0 to
// 4095 and 4096 to 8191. tasks_, outputs_ and staged_outputs_ share one index across all textures
// of the frame, so each must gain the same number of entries.
Result<void> PendingHapFrame::add_texture_tasks(std::vector<HapChunkDecodeTask> tasks,
                                                uint64_t expected, HapTextureFormat format) {
    PooledHapFrameBuffer out = services_.buffers->acquire(expected);
    const size_t first = outputs_.size();
    size_t at = 0;
    for (const auto& t : tasks) {
        // at never exceeds out.size(), so this subtraction cannot wrap, whereas adding the length
        // to at might.
        if (t.uncompressed_len > out.size() - at) {
            // Drops this texture's spans so that outputs_ matches tasks_ again; begin still
            // decodes the earlier textures after a failure here.
            outputs_.resize(first);
            return fail("HAP chunk output exceeds texture bounds");
        }
        outputs_.push_back(out.span().subspan(at, t.uncompressed_len));
        at += t.uncompressed_len;
    }
    if (at != out.size()) {
        outputs_.resize(first);
        return fail("HAP chunk decode left texture bytes unwritten");
    }
    // Reserved only once the layout is known to fit, so a rejected texture takes no staging space.
    const std::span<uint8_t> target = stage_target(format, expected);
    for (size_t i = first; i < outputs_.size(); ++i) {
        // The distance from the buffer start gives each chunk the same offset in the staging span
        // as in the decoded texture.
        const size_t offset = static_cast<size_t>(outputs_[i].data() - out.span().data());
        staged_outputs_.push_back(target.empty() ? std::span<uint8_t>{}
                                                 : target.subspan(offset, outputs_[i].size()));
    }
    tasks_.insert(tasks_.end(), tasks.begin(), tasks.end());
    Plane plane;
    plane.plane.format = format;
    // The buffer's bytes stay where they are when it moves, so the spans hold.
    plane.chunked.emplace(std::move(out));
    planes_.push_back(std::move(plane));
    return {};
}

// Parses the section at pos and adds one plane. pos moves to the section's end, which is where the
// caller's next texture starts.
Result<void> PendingHapFrame::add_texture_section(size_t& pos, HapTextureFormat format) {
    auto header = parse_section_header(packet_.span(), pos);
    if (!header) return std::unexpected(header.error());
    // The type byte holds the texture format in its low nibble and the storage kind in its high
    // one, so 0xAB splits into format 0xB and storage 0xA.
    uint8_t nibble = header->type & 0x0F;
    if (nibble != hap_texture_format_code(format)) {
        return std::unexpected(format_mismatch(nibble, hap_texture_format_code(format)));
    }
    auto range = checked_payload_range(packet_.size(), pos, *header);
    if (!range) return std::unexpected(range.error());
    auto expected = hap_texture_byte_len(info_.width, info_.height, format);
    if (!expected) return std::unexpected(expected.error());
    auto payload = packet_.span().subspan(range->start, range->end - range->start);
    pos = range->end;

    Plane plane;
    plane.plane.format = format;
    switch (header->type >> 4) {
        case HAP_STORAGE_STORED:
            // Stored bytes are the texture itself, so their count must equal the size computed
            // from the dimensions. This branch makes no task and reserves no staging space.
            if (payload.size() != *expected) {
                return std::unexpected(length_mismatch(payload.size(), *expected));
            }
            plane.plane.bytes = packet_.slice(range->start, range->end);
            break;
        case HAP_STORAGE_SNAPPY: {
            // Large enough to be worth a pool thread: one task, as a chunk.
            if (services_.chunk_pool && *expected >= HAP_POOLED_CHUNK_MIN) {
                auto announced = snappy_uncompressed_len(payload);
                if (!announced) return std::unexpected(announced.error());
                // Checked here because this path skips plan_chunk_decode, which does the same
                // comparison for chunked textures.
                if (*announced != *expected) {
                    return std::unexpected(length_mismatch(*announced, *expected));
                }
                return add_texture_tasks({{payload, static_cast<uint32_t>(payload.size()),
                                           *announced, HAP_CHUNK_SNAPPY}},
                                         *expected, format);
            }
            auto bytes = decode_snappy_texture(payload, *expected, services_);
            if (!bytes) return std::unexpected(bytes.error());
            // Written into the ring at once, while the decoded bytes are in cache.
            if (auto target = stage_target(format, bytes->size()); !target.empty())
                std::memcpy(target.data(), bytes->data(), target.size());
            plane.plane.bytes = std::move(*bytes);
            break;
        }
        case HAP_STORAGE_COMPLEX:
            // Returns directly because add_texture_tasks pushes its own plane; falling through
            // would add a second, empty one.
            return add_chunked_texture(payload, *expected, format);
        default:
            return fail(fmt::format("unsupported HAP compressor {:#04x}", header->type & 0xF0));
    }
    planes_.push_back(std::move(plane));
    return {};
}

Result<void> PendingHapFrame::add_sections() {
    // HapStreamParser::finish dereferences info.transfer without a test and depends on this check.
    if (!info_.transfer) return fail(HAP_HDR_UNTAGGED_MESSAGE);
    // The size budget is checked before any section is parsed or any buffer acquired.
    auto budget = ensure_hap_decoded_frame_byte_budget(info_.width, info_.height, info_.codec);
    if (!budget) return std::unexpected(budget.error());
    if (info_.codec == HapCodecTag::NotHap) return fail("invalid GStreamer HAP sample");

    const auto buf = packet_.span();
    size_t pos = 0;
    std::span<const HapTextureFormat> formats = hap_codec_textures(info_.codec);
    // Declared at function scope because formats may point at it and is read in the loop at the
    // end.
    HapTextureFormat hdr_format = HapTextureFormat::Bc6hRgbUfloat;
    if (info_.codec == HapCodecTag::HapM) {
        auto container = parse_section_header(buf, 0);
        if (!container) return std::unexpected(container.error());
        if ((container->type & 0x0F) != HAP_CONTAINER_CODE) {
            return fail(
                fmt::format("invalid HAP multi-texture header type {:#04x}", container->type));
        }
        // Steps over the container header only, so the first texture section inside it is parsed
        // next.
        pos = container->header_len;
    } else if (info_.codec == HapCodecTag::HapH) {
        auto first = parse_section_header(buf, 0, "image wrapper");
        if (!first) return std::unexpected(first.error());
        // The wrapper is optional. Without it pos stays 0 and the same header is read again below
        // as the image itself.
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
        // The packet, not the codec tag, says which BC6H variant is used, so the expected format
        // is taken from the header and the loop below then sees a single texture.
        switch (image->type & 0x0F) {
            case 0x2:
                hdr_format = HapTextureFormat::Bc6hRgbUfloat;
                break;
            case 0x3:
                hdr_format = HapTextureFormat::Bc6hRgbFloat;
                break;
            default:
                return fail(fmt::format(
                    "invalid HAP texture format {:#04x}; Hap HDR requires BC6H unsigned or signed",
                    image->type & 0x0F));
        }
        formats = std::span<const HapTextureFormat>(&hdr_format, 1);
    }
    // Each call leaves pos at the next section, and planes are added in the order of formats.
    for (HapTextureFormat f : formats) {
        auto added = add_texture_section(pos, f);
        if (!added) return added;
    }
    return {};
}

// One-shot form that holds no stream state, so formats are not compared between packets.
Result<std::vector<HapTexturePlane>> parse_hap_packet(const SharedBytes& packet,
                                                      const HapStreamInfo& info,
                                                      const HapDecodeServices& services) {
    PendingHapFrame pending;
    pending.begin(packet, info, services);
    return pending.finish_planes();
}

Result<HapFrame> HapStreamParser::frame(const SharedBytes& packet, base::Duration pts) {
    PendingHapFrame pending;
    begin(pending, packet, pts);
    return finish(pending);
}

// The parser's stream state is not touched here, only in finish, so several frames can be begun
// before the first is finished.
void HapStreamParser::begin(PendingHapFrame& pending, const SharedBytes& packet, base::Duration pts,
                            std::shared_ptr<HapDecodeStager> stager) {
    pending.begin(packet, info_, services_, std::move(stager));
    pending.pts_ = pts;
}

// Frames are checked against the stream's HDR format in the order they are finished. The optional
// help frame is one whose run may also be active.
Result<HapFrame> HapStreamParser::finish(PendingHapFrame& pending, PendingHapFrame* help) {
    const HapStreamInfo info = pending.info();
    std::shared_ptr<HapStagingRecord> early;
    auto planes = pending.finish_planes(help, &early);
    if (!planes) return std::unexpected(planes.error());
    auto extent = hap_coded_extent(info.width, info.height);
    if (!extent) return std::unexpected(extent.error());
    HapFrame frame;
    frame.payload.width = info.width;
    frame.payload.height = info.height;
    frame.payload.coded_width = extent->width;
    frame.payload.coded_height = extent->height;
    frame.payload.planes = std::move(*planes);
    // The ring's reservations wait in the cell, which still reads as unstaged.
    if (early) frame.payload.staged.cell->record = std::move(early);
    frame.pts = pending.pts_;
    frame.identity = next_hap_frame_identity();
    frame.color_transfer = *info.transfer;
    HapTextureFormat first = frame.payload.planes.front().format;
    if (!stream_hdr_format_) {
        // The first BC6H frame fixes the format. If that was Bc6hRgbUfloat, a later frame in
        // Bc6hRgbFloat fails. Streams without BC6H never set it and are not compared.
        if (is_bc6h(first)) stream_hdr_format_ = first;
    } else if (first != *stream_hdr_format_) {
        return fail("Hap HDR changes texture format within the stream");
    }
    return frame;
}

}  // namespace vantrel::media::video::hap
