/*
 * Keeps a pool of mapped buffers that one thread fills and another drains. stage_payload, and
 * reserve_plane before it, lease slots through lease_plane and leave the filled planes in a cell
 * shared by the copies of a frame; take_plane empties that cell. Dropping a lease only marks its
 * slot Retired, and later calls of reclaim bring it back through a new mapping or destroy it. The
 * slot list, byte total and lane count share pool_mutex_, while the counters have a lock of their
 * own that may be taken inside it.
 */
#include "media/gpu/hap_staging.h"

#include <cstring>
#include <limits>

#include "base/log.h"
#include "base/perf/perf.h"

namespace vantrel::media::gpu {

namespace {

constexpr std::string_view kTarget = "vantrel_media::gpu::hap_staging";

// The cell's contents; no record at all, or only the parse's reservations
// (`EarlyStaged`), means `Available`.
struct StagedHandoff final : video::hap::HapStagingRecord {
    // Filling means a thread is copying with the cell unlocked, and Ready means planes can be
    // taken. Retired is final: no code here moves a record out of it, so a frame taken too early
    // is not staged afterwards.
    enum class State : uint8_t { Filling, Ready, Retired };
    State state = State::Filling;
    // Indexed like the payload's planes. A refused plane keeps an empty entry, so the indices
    // after it still match.
    std::vector<std::optional<HapStagedPlane>> planes;
};

// What the parse reserved, by plane index: a plane tried there is not tried
// again when the frame is staged. Dropped with the cell, its leases retire.
struct EarlyStaged final : video::hap::HapStagingRecord {
    // True with an empty plane is a final refusal; false leaves the plane to be copied by
    // stage_payload.
    std::vector<bool> tried;
    std::vector<std::optional<HapStagedPlane>> planes;
};

void publish(base::perf::StagingOperation op, std::optional<std::string_view> key) {
    std::move(op).stop().publish(key);
}

// Caps instead of wrapping, so that the budget comparisons fail on huge sums: UINT64_MAX - 2 plus
// 16 would wrap to 13 and look affordable.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Smallest available slot passing `fits`, first in list order on ties.
template <class F>
std::optional<size_t> smallest_available(std::span<const SlotView> slots, F&& fits) {
    std::optional<size_t> best;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].available || !fits(slots[i])) continue;
        if (!best || slots[i].capacity < slots[*best].capacity) best = i;
    }
    return best;
}

}  // namespace

std::optional<StagingLayout> staging_layout(video::hap::HapTextureFormat format,
                                            uint32_t coded_width, uint32_t coded_height,
                                            size_t byte_length) {
    // Rounds up without adding 3 first, which could wrap for a width near the 32-bit limit: 1000
    // gives 250 blocks, 1001 gives 251.
    const uint32_t blocks_x = coded_width / 4 + (coded_width % 4 != 0);
    const uint32_t rows = coded_height / 4 + (coded_height % 4 != 0);
    uint32_t bytes_per_row = 0;
    if (__builtin_mul_overflow(blocks_x, uint32_t(video::hap::hap_texture_bytes_per_block(format)),
                               &bytes_per_row)) {
        return std::nullopt;
    }
    // A zero width ends here through its zero row size. At 8 bytes per block, 1000 pixels make a
    // 2000-byte row, refused because 2000 % 256 is 208; 1920 pixels make 3840, which is 15 * 256
    // and passes.
    if (coded_height == 0 || bytes_per_row == 0 || bytes_per_row % STAGING_ROW_ALIGNMENT != 0) {
        return std::nullopt;
    }
    // Widened to 64 bits so the product cannot wrap. The match is exact, so data one byte short or
    // carrying padding is refused.
    if (uint64_t{rows} * bytes_per_row != byte_length) return std::nullopt;
    return StagingLayout{bytes_per_row, rows};
}

SlotPlan plan_slot_acquire(std::span<const SlotView> slots, uint64_t total, uint64_t needed) {
    using K = SlotPlan::Kind;
    // Reuse comes first because it allocates nothing and leaves the total alone. Creation comes
    // before eviction, so small idle slots survive while there is room for another.
    if (auto i =
            smallest_available(slots, [&](const SlotView& s) { return s.capacity >= needed; })) {
        return {K::Reuse, *i};
    }
    if (slots.size() < STAGING_MAX_SLOTS && saturating_add(total, needed) <= STAGING_BUDGET_BYTES) {
        return {K::Create, 0};
    }
    // At most one slot is given up. With 190 MiB held, 6 needed and idle slots of 3 and 5 MiB,
    // dropping the 3 leaves 187 + 6 = 193, over the budget of 192, so the 5 is chosen: 185 + 6 =
    // 191. When no single slot frees enough, the plan is NoSlot.
    auto evict = smallest_available(slots, [&](const SlotView& s) {
        const uint64_t rest = total > s.capacity ? total - s.capacity : 0;
        return s.capacity < needed && saturating_add(rest, needed) <= STAGING_BUDGET_BYTES;
    });
    if (evict) return {K::Evict, *evict};
    return {K::NoSlot, 0};
}

// Needs a mutex other than pool_mutex_, because create_slot and reclaim count while holding that
// one and std::mutex cannot be locked twice by a thread.
void HapStagingService::count(uint64_t StagingCounts::*field) {
    std::lock_guard lock(counts_mutex_);
    counts_.*field += 1;
}

StagingCounts HapStagingService::counts() const {
    std::lock_guard lock(counts_mutex_);
    return counts_;
}

size_t HapStagingService::slot_count() const {
    std::lock_guard lock(pool_mutex_);
    return slots_.size();
}

size_t HapStagingService::lane_count() const {
    std::lock_guard lock(pool_mutex_);
    return lanes_;
}

uint64_t HapStagingService::total_bytes() const {
    std::lock_guard lock(pool_mutex_);
    return total_;
}

std::vector<std::pair<uint64_t, SlotState>> HapStagingService::slots_for_test() const {
    std::lock_guard lock(pool_mutex_);
    std::vector<std::pair<uint64_t, SlotState>> out;
    for (const auto& s : slots_) out.emplace_back(s->capacity, s->load_state());
    return out;
}

// The caller holds pool_mutex_. The slot is appended, so indices already handed out stay valid and
// the new one is last. When the factory fails, neither the list nor the total has changed.
size_t HapStagingService::create_slot(uint64_t size) {
    auto op = base::perf::StagingOperation::begin();
    auto buffer = factory_->create(size);
    if (!buffer) return SIZE_MAX;
    publish(std::move(op), "gpu.hap_staging.v2.slot_created");
    auto slot = std::make_shared<StagingSlot>();
    slot->buffer = std::move(buffer);
    slot->capacity = size;
    total_ = saturating_add(total_, size);
    slots_.push_back(std::move(slot));
    count(&StagingCounts::slots_created);
    return slots_.size() - 1;
}

// The caller holds pool_mutex_. The last slot moves into the gap, so `index` then names another
// slot and a loop must visit it again instead of advancing. The buffer is reset explicitly because
// reclaim still holds a reference to the slot at this point.
void HapStagingService::destroy_slot(size_t index) {
    std::shared_ptr<StagingSlot> slot = std::move(slots_[index]);
    slots_[index] = std::move(slots_.back());
    slots_.pop_back();
    total_ = total_ > slot->capacity ? total_ - slot->capacity : 0;
    // The pool's reference goes; an Available or failed slot has no lease left.
    slot->buffer.reset();
}

std::optional<HapStagedPlane> HapStagingService::lease_plane(
    video::hap::HapTextureFormat format, uint32_t coded_width, uint32_t coded_height,
    size_t byte_length, uint64_t owner, base::perf::StagingOperation op, bool* deferred) {
    auto layout = staging_layout(format, coded_width, coded_height, byte_length);
    if (!layout) {
        count(&StagingCounts::unaligned_rows);
        publish(std::move(op), "video.native_hap.staging.v2.fallback.unaligned_rows");
        return std::nullopt;
    }
    const uint64_t needed = byte_length;
    std::shared_ptr<StagingSlot> slot;
    {
        // One lock spans the snapshot, the plan and the Leased mark, so the planned index stays
        // valid and two threads cannot lease the same slot. A lease dropped meanwhile only turns
        // Leased into Retired, which does not make a slot available.
        std::lock_guard lock(pool_mutex_);
        std::vector<SlotView> views;
        views.reserve(slots_.size());
        for (const auto& s : slots_) {
            views.push_back({s->capacity, s->load_state() == SlotState::Available && !s->orphaned});
        }
        const SlotPlan plan = plan_slot_acquire(views, total_, needed);
        // Reserved ahead, a slot is held through the frame's wait for its time:
        // only a slot the ring has to spare, never one taken from another slot.
        const bool defer =
            deferred && plan.kind != SlotPlan::Kind::Reuse && plan.kind != SlotPlan::Kind::Create;
        size_t index = SIZE_MAX;
        switch (defer ? SlotPlan::Kind::NoSlot : plan.kind) {
            case SlotPlan::Kind::Reuse:
                index = plan.index;
                break;
            case SlotPlan::Kind::Create:
                index = create_slot(needed);
                break;
            case SlotPlan::Kind::Evict: {
                auto evict_op = base::perf::StagingOperation::begin();
                // Destroying first takes the old capacity off the total before the new one is
                // added. If the factory then fails, the old slot is gone all the same and the
                // plane ends as no_slot.
                destroy_slot(plan.index);
                publish(std::move(evict_op), "gpu.hap_staging.v2.slot_evicted");
                count(&StagingCounts::slots_evicted);
                index = create_slot(needed);
                break;
            }
            case SlotPlan::Kind::NoSlot:
                break;
        }
        if (index != SIZE_MAX) {
            slot = slots_[index];
            // Rewritten at each lease: a slot reused by another lane changes hands, and closing
            // the former lane no longer touches it.
            slot->owner = owner;
            slot->state.store(uint8_t(SlotState::Leased), std::memory_order_release);
        }
        if (defer) *deferred = true;
    }
    // The caller must pass `*deferred` as false. Nothing is counted here, since stage_payload will
    // ask again for this plane and count the result then.
    if (deferred && *deferred) {
        publish(std::move(op), std::nullopt);
        return std::nullopt;
    }
    if (!slot) {
        count(&StagingCounts::no_slot);
        publish(std::move(op), "video.native_hap.staging.v2.fallback.no_slot");
        return std::nullopt;
    }
    publish(std::move(op), std::nullopt);
    // The lease exists before the size check, so an early return destroys it and the slot becomes
    // Retired instead of staying Leased.
    auto lease = std::make_shared<SlotLease>(slot);
    if (slot->buffer->mapped().size() < needed) {
        // An Available slot is always mapped; anything else is a broken buffer.
        VLOG_WARN(kTarget, "a leased staging slot is mapped");
        return std::nullopt;
    }
    return HapStagedPlane{std::move(lease), *layout};
}

std::optional<HapStagedPlane> HapStagingService::stage_plane(
    const video::hap::HapTexturePlane& plane, uint32_t coded_width, uint32_t coded_height,
    uint64_t owner) {
    // The null `deferred` permits an eviction, which reserve_plane does not allow itself.
    auto staged = lease_plane(plane.format, coded_width, coded_height, plane.bytes.size(), owner,
                              base::perf::StagingOperation::begin(), nullptr);
    if (!staged) return std::nullopt;
    auto copy_op = base::perf::StagingOperation::begin();
    std::memcpy(staged->buffer().mapped().data(), plane.bytes.data(), plane.bytes.size());
    publish(std::move(copy_op), "video.native_hap.staging.v2.memcpy");
    count(&StagingCounts::staged);
    return staged;
}

std::span<uint8_t> HapStagingService::reserve_plane(
    uint64_t owner, std::shared_ptr<video::hap::HapStagingRecord>& early, size_t index,
    video::hap::HapTextureFormat format, uint32_t coded_width, uint32_t coded_height,
    size_t byte_length) {
    if (!early) early = std::make_shared<EarlyStaged>();
    auto& reserved = static_cast<EarlyStaged&>(*early);
    if (reserved.tried.size() <= index) {
        reserved.tried.resize(index + 1, false);
        reserved.planes.resize(index + 1);
    }
    if (reserved.tried[index]) return {};
    bool deferred = false;
    // Unaligned rows or a failed creation do not set `deferred`, so the plane counts as tried and
    // stage_payload will not count its fallback a second time.
    reserved.planes[index] = lease_plane(format, coded_width, coded_height, byte_length, owner,
                                         base::perf::StagingOperation::begin(), &deferred);
    // A ring short of slots is left to stage the plane by copy when the frame is shown.
    reserved.tried[index] = !deferred;
    if (!reserved.planes[index]) return {};
    // A reused slot can be larger than the plane, so the span is cut to the plane's own length.
    return reserved.planes[index]->buffer().mapped().subspan(0, byte_length);
}

void HapStagingService::stage_payload(const video::hap::HapTexturePayload& payload,
                                      uint64_t owner) {
    auto& cell = *payload.staged.cell;
    std::shared_ptr<video::hap::HapStagingRecord> early;
    {
        std::lock_guard lock(cell.mutex);
        if (cell.record && !dynamic_cast<EarlyStaged*>(cell.record.get())) {
            return;  // staged by a copy of this frame, or taken
        }
        // The Filling record claims the cell, and the lock is then released, so take_plane need
        // not wait for the copies below. Reservations move to `early`; those matching no plane of
        // the payload retire when it goes out of scope.
        early = std::exchange(cell.record, std::make_shared<StagedHandoff>());
    }
    auto* reserved = static_cast<EarlyStaged*>(early.get());
    std::vector<std::optional<HapStagedPlane>> planes;
    planes.reserve(payload.planes.size());
    bool any = false;
    for (size_t i = 0; i < payload.planes.size(); ++i) {
        if (reserved && i < reserved->tried.size() && reserved->tried[i]) {
            // Written while it was decoded; a plane the ring refused then stays refused.
            if (reserved->planes[i]) {
                // This operation encloses no work. It keeps the key and the count at one per
                // staged plane, however the bytes got there.
                publish(base::perf::StagingOperation::begin(),
                        "video.native_hap.staging.v2.memcpy");
                count(&StagingCounts::staged);
            }
            planes.push_back(std::move(reserved->planes[i]));
        } else {
            planes.push_back(
                stage_plane(payload.planes[i], payload.coded_width, payload.coded_height, owner));
        }
        any = any || planes.back().has_value();
    }
    std::lock_guard lock(cell.mutex);
    auto* handoff = static_cast<StagedHandoff*>(cell.record.get());
    // take_plane may have run during the copying and retired the record; the planes are then too
    // late for this frame.
    if (handoff->state != StagedHandoff::State::Filling) return;  // the list drops, slots retire
    if (any) {
        handoff->state = StagedHandoff::State::Ready;
        handoff->planes = std::move(planes);
    } else {
        handoff->state = StagedHandoff::State::Retired;
    }
}

std::optional<HapStagedPlane> take_plane(const video::hap::HapStagedPlanes& staged, size_t index) {
    auto& cell = *staged.cell;
    std::lock_guard lock(cell.mutex);
    // The cast gives null both for an empty cell and for an EarlyStaged record, so the two are
    // handled alike.
    auto* handoff = dynamic_cast<StagedHandoff*>(cell.record.get());
    if (!handoff || handoff->state != StagedHandoff::State::Ready) {
        if (!handoff) {
            // Unstaged: any reservations of the parse go, and their slots retire.
            auto retired = std::make_shared<StagedHandoff>();
            retired->state = StagedHandoff::State::Retired;
            cell.record = std::move(retired);
        } else {
            handoff->state = StagedHandoff::State::Retired;
        }
        return std::nullopt;
    }
    if (index >= handoff->planes.size()) return std::nullopt;
    // The entry is emptied, so a plane is handed out once. With two planes, taking 0 leaves the
    // cell Ready; taking 1 then finds all entries empty and retires it.
    std::optional<HapStagedPlane> taken = std::exchange(handoff->planes[index], std::nullopt);
    bool empty = true;
    for (const auto& p : handoff->planes) empty = empty && !p;
    if (empty) {
        handoff->state = StagedHandoff::State::Retired;
        handoff->planes.clear();
    }
    return taken;
}

void HapStagingService::reclaim() {
    std::lock_guard lock(pool_mutex_);
    for (size_t i = 0; i < slots_.size();) {
        std::shared_ptr<StagingSlot> slot = slots_[i];
        MapOutcome outcome;
        {
            std::lock_guard map_lock(slot->map_mutex);
            outcome = slot->map_outcome;
        }
        const SlotState state = slot->load_state();
        if (state == SlotState::Retired) {
            {
                std::lock_guard map_lock(slot->map_mutex);
                // Must precede request_map. A Ready left from the slot's previous round would let
                // the next pass hand it out while the GPU may still read it, and a reset after the
                // request could erase the new outcome.
                slot->map_outcome = MapOutcome::Pending;
            }
            slot->state.store(uint8_t(SlotState::Remapping), std::memory_order_release);
            // Records only the outcome; the next reclaim changes the state. It must not take
            // pool_mutex_, because a refused request runs it right below with that lock held. The
            // weak reference lets a slot destroyed in the meantime be ignored.
            auto complete = [this, weak = std::weak_ptr<StagingSlot>(slot)](bool ok) {
                auto s = weak.lock();
                if (!s) return;
                auto op = base::perf::StagingOperation::begin();
                {
                    std::lock_guard map_lock(s->map_mutex);
                    s->map_outcome = ok ? MapOutcome::Ready : MapOutcome::Failed;
                }
                if (!ok) count(&StagingCounts::map_failed);
                publish(std::move(op),
                        ok ? std::nullopt
                           : std::optional<std::string_view>("gpu.hap_staging.v2.map_failed"));
            };
            if (!slot->buffer->request_map(complete)) complete(false);
        } else if (state == SlotState::Remapping && outcome == MapOutcome::Failed) {
            destroy_slot(i);
            continue;
        } else if (state == SlotState::Remapping && outcome == MapOutcome::Ready) {
            if (slot->orphaned) {
                // Its lane has closed and the GPU no longer reads it.
                destroy_slot(i);
                continue;
            }
            slot->state.store(uint8_t(SlotState::Available), std::memory_order_release);
        }
        ++i;
    }
}

// Retired and Remapping slots go as well as Available ones, and a map completing later finds its
// slot gone. Leased slots stay in the list until their lease is dropped and reclaim handles them.
void HapStagingService::release_idle_slots() {
    std::lock_guard lock(pool_mutex_);
    for (size_t i = 0; i < slots_.size();) {
        if (slots_[i]->load_state() == SlotState::Leased) {
            ++i;
        } else {
            destroy_slot(i);
        }
    }
}

// Ids rise from 1, so slots leased with owner 0 match no lane and close_lane leaves them alone.
uint64_t HapStagingService::open_lane() {
    std::lock_guard lock(pool_mutex_);
    ++lanes_;
    return next_lane_++;
}

void HapStagingService::close_lane(uint64_t owner) {
    std::lock_guard lock(pool_mutex_);
    if (lanes_ > 0) --lanes_;
    for (size_t i = 0; i < slots_.size();) {
        auto& slot = *slots_[i];
        if (slot.owner != owner) {
            ++i;
        } else if (slot.load_state() == SlotState::Available) {
            // Only a lease makes an available slot busy, and leases take this lock.
            destroy_slot(i);
        } else {
            slot.orphaned = true;
            ++i;
        }
    }
}

std::shared_ptr<HapStagingLane> HapStagingLane::open(std::shared_ptr<HapStagingService> service) {
    // The id is fetched in its own statement: within the constructor's arguments, `service` might
    // already have been moved from.
    const uint64_t id = service->open_lane();
    return std::shared_ptr<HapStagingLane>(new HapStagingLane(std::move(service), id));
}

HapStagingLane::~HapStagingLane() {
    service_->close_lane(id_);
}

namespace {
std::mutex& service_mutex() {
    // Built on first call, so use during static initialisation does not depend on the order of
    // translation units.
    static std::mutex m;
    return m;
}
std::shared_ptr<HapStagingService>& service_cell() {
    static std::shared_ptr<HapStagingService> s;
    return s;
}
}  // namespace

std::shared_ptr<HapStagingService> install_unless_disabled(
    std::shared_ptr<StagingBufferFactory> factory, bool disabled) {
    // Disabling prevents only a new installation; a service installed earlier is still returned.
    if (disabled) {
        base::perf::record_event("video.native_hap.staging.v2.disabled");
        return staging_service();
    }
    {
        // The scope ends before staging_service locks the same non-recursive mutex. A second
        // caller gets the first service, its factory is dropped, and no further enabled event is
        // recorded.
        std::lock_guard lock(service_mutex());
        if (service_cell()) return service_cell();
        service_cell() = std::make_shared<HapStagingService>(std::move(factory));
    }
    base::perf::record_event("video.native_hap.staging.v2.enabled");
    VLOG_INFO(kTarget,
              "Native-HAP worker staging enabled: staging buffers are filled one frame ahead off "
              "the render thread, which records only copies");
    return staging_service();
}

std::shared_ptr<HapStagingService> staging_service() {
    std::lock_guard lock(service_mutex());
    return service_cell();
}

}  // namespace vantrel::media::gpu
