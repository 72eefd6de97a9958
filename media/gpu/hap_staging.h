#pragma once
// The HAP staging ring: a process-wide pool of GPU buffers that stay mapped
// for writing, so the sample thread copies each plane of a parsed frame into
// GPU-visible memory one frame ahead and the render thread only records
// buffer-to-texture copies. It is an optimisation only: a plane the ring cannot
// take is uploaded from its CPU bytes.
//
// Slots cycle Available -> Leased -> Retired -> Remapping -> Available. The
// buffers come from a factory the renderer supplies (native Vulkan buffers of
// its device); tests use fakes.
//
// A slot belongs to the lane (one clip's decoder) that leased it last. When the
// lane closes, with its layer or at a clip change, its idle slots are destroyed
// at once and the others as soon as the GPU has finished with them, so a ring
// holds buffers only for the clips still playing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/perf/staging.h"
#include "media/video/hap_frame.h"
#include "media/video/hap_stager.h"

namespace vantrel::media::gpu {

inline constexpr uint64_t STAGING_BUDGET_BYTES = 192ull * 1024 * 1024;
inline constexpr size_t STAGING_MAX_SLOTS = 16;
inline constexpr uint32_t STAGING_ROW_ALIGNMENT = 256;

// One mapped GPU buffer. `request_map` asks for it to be writable again once
// the GPU no longer reads it; `done` runs later (from the render thread) with
// the outcome. A false return means the request was refused at once.
class StagingBuffer {
  public:
    virtual ~StagingBuffer() = default;
    virtual std::span<uint8_t> mapped() = 0;
    virtual bool request_map(std::function<void(bool ok)> done) = 0;
    // The device that made it: a copy batch of another device refuses it.
    virtual const void* device() const = 0;
};

class StagingBufferFactory {
  public:
    virtual ~StagingBufferFactory() = default;
    // Called on the sample thread with the pool lock held; null on failure.
    virtual std::unique_ptr<StagingBuffer> create(uint64_t size) = 0;
};

enum class SlotState : uint8_t { Available = 0, Leased = 1, Retired = 2, Remapping = 3 };
enum class MapOutcome : uint8_t { Pending = 0, Ready = 1, Failed = 2 };

struct StagingSlot {
    std::unique_ptr<StagingBuffer> buffer;
    uint64_t capacity = 0;
    // Under the pool's lock: the lane that leased it last (0: none), and
    // whether that lane has closed, so the slot goes once the GPU is done.
    uint64_t owner = 0;
    bool orphaned = false;
    std::atomic<uint8_t> state{uint8_t(SlotState::Available)};
    std::mutex map_mutex;
    MapOutcome map_outcome = MapOutcome::Pending;
    SlotState load_state() const { return SlotState(state.load(std::memory_order_acquire)); }
};

// Dropping the last copy retires the slot.
class SlotLease {
  public:
    explicit SlotLease(std::shared_ptr<StagingSlot> slot) : slot_(std::move(slot)) {}
    ~SlotLease() { slot_->state.store(uint8_t(SlotState::Retired), std::memory_order_release); }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    StagingSlot& slot() const { return *slot_; }

  private:
    std::shared_ptr<StagingSlot> slot_;
};

struct StagingLayout {
    uint32_t bytes_per_row = 0;
    uint32_t rows = 0;
    bool operator==(const StagingLayout&) const = default;
};

struct HapStagedPlane {
    std::shared_ptr<SlotLease> lease;
    StagingLayout layout;
    StagingBuffer& buffer() const { return *lease->slot().buffer; }
};

// The layout of a plane when it can be copied straight from a buffer: whole
// rows of blocks, each a multiple of the GPU's row alignment.
std::optional<StagingLayout> staging_layout(video::hap::HapTextureFormat format,
                                            uint32_t coded_width, uint32_t coded_height,
                                            size_t byte_length);

// What the pool does for a plane of `needed` bytes.
struct SlotView {
    uint64_t capacity = 0;
    bool available = false;
};
struct SlotPlan {
    enum class Kind : uint8_t { Reuse, Create, Evict, NoSlot };
    Kind kind = Kind::NoSlot;
    size_t index = 0;  // the reused or evicted slot
    bool operator==(const SlotPlan&) const = default;
};
SlotPlan plan_slot_acquire(std::span<const SlotView> slots, uint64_t total, uint64_t needed);

// Why planes went to the CPU path, and what the ring did; read by tests and
// diagnostics (the same events go to the metric recorders).
struct StagingCounts {
    uint64_t staged = 0;
    uint64_t unaligned_rows = 0;
    uint64_t no_slot = 0;
    uint64_t slots_created = 0;
    uint64_t slots_evicted = 0;
    uint64_t map_failed = 0;
};

class HapStagingService final {
  public:
    explicit HapStagingService(std::shared_ptr<StagingBufferFactory> factory)
        : factory_(std::move(factory)) {}

    // Sample thread: stages every plane of the payload once per shared cell,
    // in slots leased for `owner` (a lane's id; 0 keeps them in the pool).
    // Planes the parse reserved (reserve_plane) are staged as they were
    // written then; the others are copied now.
    void stage_payload(const video::hap::HapTexturePayload& payload, uint64_t owner = 0);
    // Sample thread, while parsing: leases a slot for the plane as staging it
    // would, and gives its mapped bytes for the decode to write into.
    std::span<uint8_t> reserve_plane(uint64_t owner,
                                     std::shared_ptr<video::hap::HapStagingRecord>& early,
                                     size_t index, video::hap::HapTextureFormat format,
                                     uint32_t coded_width, uint32_t coded_height,
                                     size_t byte_length);
    // Render thread: recycles retired slots; twice per prepared frame.
    void reclaim();

    bool serves(const StagingBufferFactory* factory) const { return factory_.get() == factory; }
    // The device is going: every slot not leased is destroyed now.
    void release_idle_slots();
    StagingCounts counts() const;
    size_t slot_count() const;
    // Lanes open: the streams that stage into the ring.
    size_t lane_count() const;
    uint64_t total_bytes() const;
    // (capacity, state) per slot in list order.
    std::vector<std::pair<uint64_t, SlotState>> slots_for_test() const;

  private:
    friend class HapStagingLane;
    uint64_t open_lane();
    // The lane's slots go: idle ones now, the others once the GPU is done.
    void close_lane(uint64_t owner);

    std::optional<HapStagedPlane> stage_plane(const video::hap::HapTexturePlane& plane,
                                              uint32_t coded_width, uint32_t coded_height,
                                              uint64_t owner);
    // The layout check and the slot's lease of a plane, with their counts and
    // keys; none when the plane goes by the CPU path. With `deferred`, a plane
    // that would need an eviction or find no slot is neither leased nor
    // counted, and `deferred` is set.
    std::optional<HapStagedPlane> lease_plane(video::hap::HapTextureFormat format,
                                              uint32_t coded_width, uint32_t coded_height,
                                              size_t byte_length, uint64_t owner,
                                              base::perf::StagingOperation op, bool* deferred);
    void destroy_slot(size_t index);
    size_t create_slot(uint64_t size);  // SIZE_MAX when the factory failed

    std::shared_ptr<StagingBufferFactory> factory_;
    mutable std::mutex pool_mutex_;
    std::vector<std::shared_ptr<StagingSlot>> slots_;
    uint64_t total_ = 0;
    uint64_t next_lane_ = 1;
    size_t lanes_ = 0;
    mutable std::mutex counts_mutex_;
    StagingCounts counts_;
    void count(uint64_t StagingCounts::*field);
};

// One clip's use of the ring, held by its decoder's sample thread: what it
// stages goes in slots of its own, which go with it.
class HapStagingLane final : public video::hap::HapDecodeStager {
  public:
    static std::shared_ptr<HapStagingLane> open(std::shared_ptr<HapStagingService> service);
    ~HapStagingLane() override;
    HapStagingLane(const HapStagingLane&) = delete;
    HapStagingLane& operator=(const HapStagingLane&) = delete;

    void stage_payload(const video::hap::HapTexturePayload& payload) {
        service_->stage_payload(payload, id_);
    }
    std::span<uint8_t> reserve_plane(std::shared_ptr<video::hap::HapStagingRecord>& early,
                                     size_t index, video::hap::HapTextureFormat format,
                                     uint32_t coded_width, uint32_t coded_height,
                                     size_t byte_length) override {
        return service_->reserve_plane(id_, early, index, format, coded_width, coded_height,
                                       byte_length);
    }
    bool serves(const HapStagingService* service) const { return service_.get() == service; }

  private:
    HapStagingLane(std::shared_ptr<HapStagingService> service, uint64_t id)
        : service_(std::move(service)), id_(id) {}
    std::shared_ptr<HapStagingService> service_;
    uint64_t id_;
};

// Render thread: the staged plane `index` of the payload, or none (then the
// plane goes by CPU upload). A cell that is not ready becomes retired, so a
// late sample thread drops what it staged.
std::optional<HapStagedPlane> take_plane(const video::hap::HapStagedPlanes& staged, size_t index);

// The process-wide service: installed once, bound to the first device.
// `disabled` is the no-hap-worker-staging switch. Returns the service in use.
std::shared_ptr<HapStagingService> install_unless_disabled(
    std::shared_ptr<StagingBufferFactory> factory, bool disabled);
std::shared_ptr<HapStagingService> staging_service();

}  // namespace vantrel::media::gpu
