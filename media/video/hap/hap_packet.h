#pragma once
// Turns one HAP packet into its block-compressed textures. Stored textures are
// slices of the packet; Snappy and chunked ones are decoded into pooled buffers,
// chunked ones in parallel on the chunk decode pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "media/video/hap/hap_buffer_pool.h"
#include "media/video/hap/hap_chunk_pool.h"
#include "media/video/hap_format.h"
#include "media/video/hap_frame.h"
#include "media/video/hap_stager.h"

namespace vantrel::media::video::hap {

// Chunk storage as the high nibble: 0xA0 stored, 0xB0 Snappy.
inline constexpr uint8_t HAP_CHUNK_STORED = 0xA0;
inline constexpr uint8_t HAP_CHUNK_SNAPPY = 0xB0;
// The texture bytes from which a frame of a single chunk is decoded on the
// chunk pool rather than inline (a 1080p HAP Q texture and larger).
inline constexpr size_t HAP_POOLED_CHUNK_MIN = size_t(1) << 20;

struct HapChunkDecodeTask {
    std::span<const uint8_t> compressed;
    uint32_t compressed_size = 0;
    uint64_t uncompressed_len = 0;
    uint8_t compressor = 0;
};

struct HapDecodeInstructions {
    std::vector<uint8_t> compressors;  // shifted into the high nibble
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;  // relative to the chunk data area
    size_t chunk_area_start = 0;    // relative to the complex payload
};

Result<HapDecodeInstructions> parse_decode_instructions(std::span<const uint8_t> payload);
Result<std::vector<HapChunkDecodeTask>> plan_chunk_decode(std::span<const uint8_t> payload,
                                                          const HapDecodeInstructions& ins,
                                                          uint64_t expected_len);
Result<void> decode_chunk_into(const HapChunkDecodeTask& task, std::span<uint8_t> out);

// The uncompressed length a raw Snappy block announces.
Result<uint64_t> snappy_uncompressed_len(std::span<const uint8_t> block);

struct HapDecodeServices {
    std::shared_ptr<HapFrameBufferPool> buffers = HapFrameBufferPool::global();
    HapChunkDecodePool* chunk_pool = HapChunkDecodePool::global();
};

// What the stream description says; transfer absent for a HapH stream without
// usable colour tags.
struct HapStreamInfo {
    std::optional<VideoColorTransfer> transfer;
    uint32_t width = 0;
    uint32_t height = 0;
    HapCodecTag codec = HapCodecTag::NotHap;
    bool operator==(const HapStreamInfo&) const = default;
};

// The textures of one packet, in section order.
Result<std::vector<HapTexturePlane>> parse_hap_packet(const SharedBytes& packet,
                                                      const HapStreamInfo& info,
                                                      const HapDecodeServices& services);

// One packet between the two halves of a parse: its chunked textures decode on
// the pool while the caller prepares the next packet. Errors found while
// starting are held back until the chunks of earlier textures are known, so
// the error reported is the one a parse in section order meets first. Not
// movable (the pool threads write through it); its storage is reused from
// packet to packet, and dropping an unfinished one waits for its chunks.
class PendingHapFrame {
  public:
    PendingHapFrame();
    PendingHapFrame(const PendingHapFrame&) = delete;
    PendingHapFrame& operator=(const PendingHapFrame&) = delete;
    ~PendingHapFrame();

    // Started and not yet finished.
    bool active() const { return active_; }
    // Chunks of it are being decoded on the pool threads.
    bool decoding_on_pool() const { return run_.active(); }

    // Starts decoding `packet`; what went wrong is told by finish_planes.
    // With a `stager`, decoded textures are also written into the staging ring
    // as they are decoded (see HapDecodeStager).
    void begin(const SharedBytes& packet, const HapStreamInfo& info,
               const HapDecodeServices& services,
               std::shared_ptr<HapDecodeStager> stager = nullptr);
    // Waits for the chunks (running those of `help`, the caller's next packet,
    // meanwhile) and returns the textures in section order.
    // `early` receives the staging ring's reservations of a frame that parsed.
    Result<std::vector<HapTexturePlane>> finish_planes(
        PendingHapFrame* help = nullptr, std::shared_ptr<HapStagingRecord>* early = nullptr);

    const HapStreamInfo& info() const { return info_; }

  private:
    struct Plane {
        HapTexturePlane plane;                        // stored and Snappy textures
        std::optional<PooledHapFrameBuffer> chunked;  // a chunked texture's output
    };
    friend class HapStreamParser;
    Result<void> add_sections();
    Result<void> add_texture_section(size_t& pos, HapTextureFormat format);
    Result<void> add_chunked_texture(std::span<const uint8_t> payload, uint64_t expected,
                                     HapTextureFormat format);
    // The texture decoded by `tasks`, written one after another.
    Result<void> add_texture_tasks(std::vector<HapChunkDecodeTask> tasks, uint64_t expected,
                                   HapTextureFormat format);
    void decode_chunk(size_t i);
    void stage_chunk(size_t i);
    // Where the staging ring takes the plane about to be added; empty without.
    std::span<uint8_t> stage_target(HapTextureFormat format, uint64_t len);
    // Forgets the packet and hands back its buffers; no chunk may be running.
    void clear();

    SharedBytes packet_;
    HapStreamInfo info_;
    HapDecodeServices services_;
    std::vector<Plane> planes_;
    std::vector<HapChunkDecodeTask> tasks_;
    std::vector<std::span<uint8_t>> outputs_;
    std::vector<std::span<uint8_t>> staged_outputs_;  // per task, empty when not staged
    std::shared_ptr<HapDecodeStager> stager_;
    std::shared_ptr<HapStagingRecord> early_;  // the ring's reservations for this packet
    std::function<void(size_t)> task_;
    HapChunkRun run_;
    std::mutex failure_mutex_;
    std::optional<base::Error> chunk_failure_;
    std::optional<base::Error> deferred_;  // met while starting, after the chunks planned so far
    base::Duration pts_;
    bool active_ = false;
};

// Parses the packets of one stream, remembering the BC6H signedness of its
// first HDR frame. One thread at a time.
class HapStreamParser {
  public:
    explicit HapStreamParser(HapStreamInfo info, HapDecodeServices services = {})
        : info_(info), services_(std::move(services)) {}

    const HapStreamInfo& info() const { return info_; }
    void set_info(const HapStreamInfo& info) { info_ = info; }
    std::optional<HapTextureFormat> stream_hdr_format() const { return stream_hdr_format_; }

    Result<HapFrame> frame(const SharedBytes& packet, base::Duration pts);
    // frame() in two halves, so that the next packet can be begun before this
    // one is finished; packets are finished in the order they were begun.
    void begin(PendingHapFrame& pending, const SharedBytes& packet, base::Duration pts,
               std::shared_ptr<HapDecodeStager> stager = nullptr);
    Result<HapFrame> finish(PendingHapFrame& pending, PendingHapFrame* help = nullptr);

  private:
    HapStreamInfo info_;
    HapDecodeServices services_;
    std::optional<HapTextureFormat> stream_hdr_format_;
};

inline constexpr const char* HAP_HDR_UNTAGGED_MESSAGE =
    "Hap HDR requires explicit BT.2020 HLG or PQ color tags; untagged, linear or unsupported "
    "color interpretations are not supported";

}  // namespace vantrel::media::video::hap
