/*
 * Measures GPU time per batch by writing a timestamp before and after each timed pass and reading
 * the pairs back in a later batch. The batch's first begin_pass claims a slot, each end_pass
 * completes a pair, finish_batch hands the slot to the book, and a later collect turns its ticks
 * into one duration. All slots are equal ranges of a single query pool. The state of the batch
 * being recorded is cleared only by finish_batch, so that call has to close each batch before the
 * next one begins. Nothing here takes a lock.
 */
#include "render/gpu/vulkan/gpu_pass_timer.h"

#include <QtGui/private/qrhivulkan_p.h>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <array>

#include "render/gpu/vulkan/device_owned.h"
#include "render/program/gpu_timing.h"

namespace vantrel::render::gpu::vulkan {

struct GpuPassTimer::Impl {
    QRhi* rhi = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    QVulkanDeviceFunctions* df = nullptr;
    OwnedQueryPool pool;
    uint32_t capacity = 0;
    float period = 0;
    // How many bits of a timestamp the graphics queue fills in. create() refuses a queue that
    // reports zero.
    uint32_t valid_bits = 0;
    program::TimerSlotBook book{READBACK_SLOTS};
    // The batch being recorded.
    std::optional<size_t> slot;
    bool refused = false;  // no slot was free for this batch
    bool pass_open = false;
    // Pairs completed in this batch, and so also the index of the pair the next pass writes.
    uint32_t pairs = 0;

    // Each slot owns capacity * 2 consecutive queries. With a capacity of 4, slot 2 starts at
    // query 16, and its pair 1 uses query 18 before the pass and 19 after it.
    uint32_t first_query(size_t s) const { return uint32_t(s) * capacity * 2; }
    // Leaves the command buffer in external mode: the caller has to call endExternal() once its
    // native commands are recorded. beginExternal() comes first so that QRhi's own queued commands
    // are flushed ahead of the native ones.
    VkCommandBuffer external(QRhiCommandBuffer* cb) const {
        cb->beginExternal();
        return static_cast<const QRhiVulkanCommandBufferNativeHandles*>(cb->nativeHandles())
            ->commandBuffer;
    }
};

GpuPassTimer::GpuPassTimer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GpuPassTimer::~GpuPassTimer() {
    // Frames still in flight may write into the queries.
    impl_->rhi->finish();
    impl_->pool.reset();
}

// Gives null for every failure, so a caller has a single case to handle: no timing.
std::unique_ptr<GpuPassTimer> GpuPassTimer::create(QRhi* rhi, QVulkanInstance* instance,
                                                   uint32_t capacity) {
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan || capacity == 0) return nullptr;
    const auto* handles = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
    if (!handles || !handles->dev || !handles->physDev || handles->gfxQueueFamilyIdx < 0)
        return nullptr;
    QVulkanFunctions* f = instance->functions();
    VkPhysicalDeviceProperties props{};
    f->vkGetPhysicalDeviceProperties(handles->physDev, &props);
    uint32_t families = 0;
    // The first call only fetches the number of families; the second fills a vector of that size.
    f->vkGetPhysicalDeviceQueueFamilyProperties(handles->physDev, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family(families);
    f->vkGetPhysicalDeviceQueueFamilyProperties(handles->physDev, &families, family.data());
    const auto index = size_t(handles->gfxQueueFamilyIdx);
    // Zero valid bits means the queue family cannot write timestamps. The negated comparison also
    // turns away a period that is not a number.
    if (index >= family.size() || family[index].timestampValidBits == 0 ||
        !(props.limits.timestampPeriod > 0))
        return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->rhi = rhi;
    impl->device = handles->dev;
    impl->df = instance->deviceFunctions(handles->dev);
    impl->capacity = capacity;
    impl->period = props.limits.timestampPeriod;
    impl->valid_bits = family[index].timestampValidBits;
    // Two queries per pass for every slot: a capacity of 4 makes 3 * 4 * 2 = 24.
    const uint32_t queries = uint32_t(READBACK_SLOTS) * capacity * 2;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queries;
    impl->pool = OwnedQueryPool(impl->df, impl->device);
    if (impl->df->vkCreateQueryPool(impl->device, &info, nullptr, impl->pool.out()) != VK_SUCCESS)
        return nullptr;
    // The name only helps debugging tools. The lookup gives null when the debug extension is not
    // enabled, and the timer works the same without it.
    if (auto name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            instance->getInstanceProcAddr("vkSetDebugUtilsObjectNameEXT"))) {
        VkDebugUtilsObjectNameInfoEXT label{};
        label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
        label.objectType = VK_OBJECT_TYPE_QUERY_POOL;
        label.objectHandle = uint64_t(impl->pool.get());
        label.pObjectName = "gpu_pass_timer.queries";
        name(impl->device, &label);
    }
    // Queries start undefined: every slot is reset once, and waited for, so
    // that all of them begin Free.
    QRhiCommandBuffer* cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return nullptr;
    impl->df->vkCmdResetQueryPool(impl->external(cb), impl->pool.get(), 0, queries);
    cb->endExternal();
    rhi->endOffscreenFrame();
    return std::unique_ptr<GpuPassTimer>(new GpuPassTimer(std::move(impl)));
}

// Polls the slots first and records resets afterwards, so ticks are copied out before any reset of
// their queries can run. The resets are why this must be called outside a pass: Vulkan forbids
// them inside one.
std::vector<base::Duration> GpuPassTimer::collect(QRhiCommandBuffer* cb) {
    Impl& m = *impl_;
    std::vector<base::Duration> figures;
    const uint32_t span = m.capacity * 2;
    // Each query's value followed by whether the GPU has written it.
    std::vector<std::array<uint64_t, 2>> read(span);
    for (size_t s : m.book.to_poll()) {
        const VkResult r = m.df->vkGetQueryPoolResults(
            m.device, m.pool.get(), m.first_query(s), span, read.size() * sizeof(read[0]),
            read.data(), sizeof(read[0]),
            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
        // VK_NOT_READY is an ordinary answer: it comes whenever any query of the span is
        // unwritten, and the availability words are still filled in. On a real error the book is
        // told nothing about the slot.
        if (r != VK_SUCCESS && r != VK_NOT_READY) continue;
        const bool submitted = m.book.state(s) == program::TimerSlotState::Submitted;
        // Only the pairs the batch wrote are counted. With a capacity of 4 and 3 timed passes, 6
        // of the 8 queries are ever written, so waiting for all 8 would never end.
        const uint32_t used = submitted ? m.book.pairs(s) * 2 : span;
        uint32_t written = 0;
        for (uint32_t q = 0; q < used; ++q) written += read[q][1] != 0 ? 1 : 0;
        // A timed batch is read when all its queries are written; a slot being
        // reset is free when none is.
        if (m.book.observe(s, submitted ? written == used : written > 0)) {
            std::vector<uint64_t> ticks(used);
            // The ticks stay in query order, before and after alternating pass by pass.
            for (uint32_t q = 0; q < used; ++q) ticks[q] = read[q][0];
            figures.push_back(program::timed_pairs_duration(ticks, m.period, m.valid_bits));
        }
    }
    const auto stale = m.book.take_stale();
    if (!stale.empty()) {
        VkCommandBuffer vcb = m.external(cb);
        for (size_t s : stale) m.df->vkCmdResetQueryPool(vcb, m.pool.get(), m.first_query(s), span);
        cb->endExternal();
    }
    return figures;
}

bool GpuPassTimer::begin_pass(QRhiCommandBuffer* cb) {
    Impl& m = *impl_;
    // pairs does not move until end_pass, so a second begin while a pass is open would write the
    // same query again.
    if (m.pass_open || m.refused || m.pairs >= m.capacity) return false;
    const bool claiming = !m.slot;
    if (claiming) {
        m.slot = m.book.claim();
        if (!m.slot) {
            // Remembered until finish_batch, so a batch that got no slot at its first pass stays
            // untimed as a whole and never yields a figure for only its later passes.
            m.refused = true;
            return false;
        }
    }
    VkCommandBuffer vcb = m.external(cb);
    const uint32_t first = m.first_query(*m.slot);
    // A query must be reset before it is written again. The whole slot is reset once, ahead of the
    // batch's first timestamp in the same command buffer.
    if (claiming) m.df->vkCmdResetQueryPool(vcb, m.pool.get(), first, m.capacity * 2);
    m.df->vkCmdWriteTimestamp(vcb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, m.pool.get(),
                              first + m.pairs * 2);
    cb->endExternal();
    m.pass_open = true;
    return true;
}

void GpuPassTimer::end_pass(QRhiCommandBuffer* cb) {
    Impl& m = *impl_;
    // Does nothing after a refused begin_pass, so callers may pair the two calls without checking
    // the result.
    if (!m.pass_open) return;
    VkCommandBuffer vcb = m.external(cb);
    // Bottom of pipe makes the GPU write this once the earlier commands have completed, whereas
    // the first timestamp does not wait for them to finish.
    m.df->vkCmdWriteTimestamp(vcb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m.pool.get(),
                              m.first_query(*m.slot) + m.pairs * 2 + 1);
    cb->endExternal();
    m.pass_open = false;
    m.pairs += 1;
}

void GpuPassTimer::finish_batch() {
    Impl& m = *impl_;
    // A batch that never claimed a slot submits nothing. A pass begun but not ended is not in the
    // count.
    if (m.slot) m.book.submit(*m.slot, m.pairs);
    m.slot.reset();
    m.refused = false;
    m.pass_open = false;
    m.pairs = 0;
}

uint32_t GpuPassTimer::capacity() const {
    return impl_->capacity;
}

float GpuPassTimer::period() const {
    return impl_->period;
}

}  // namespace vantrel::render::gpu::vulkan
