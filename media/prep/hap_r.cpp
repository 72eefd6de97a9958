/*
 * Encodes a frame in two stages that share one process-wide pool of worker threads: bc7_texture
 * encodes each row of blocks as a job, then compress_texture compresses each chunk as a job and
 * joins the results in order on the calling thread. The pool is made on first use and kept. Its
 * workers choose their scheduling class as they start, so claim_every_core_for_encoding has to
 * come before the first encoder_pool call to have an effect.
 */
#include "media/prep/hap_r.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <snappy-c.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/named_thread.h"
#include "shim/hapr/vantrel_hapr.h"

namespace vantrel::media::prep::hap_r {

namespace {

// Read once by each worker at its start; a later change does not reach workers already running.
std::atomic<bool> ENCODER_CORES{false};

// Batches wait in a queue and workers take one index at a time under mu_, so several callers may
// use run at once and share the threads.
class Pool final : public EncoderPool {
  public:
    explicit Pool(size_t n) : n_(n) {}
    // Also cleans up after a start that failed partway, joining the threads that did start. stop_
    // is set under the lock so that no worker can miss it between its check and its sleep.
    ~Pool() override {
        {
            std::lock_guard g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    bool start() {
        try {
            for (size_t i = 0; i < n_; ++i) threads_.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Blocks the caller until the whole batch is done. A job must not call run itself: it would
    // hold its worker while waiting, and with one thread nobody would be left to take the inner
    // batch.
    void run(size_t count, const std::function<void(size_t)>& job) override {
        // An empty batch would satisfy the wait at once and leave a pointer to a dead stack object
        // in the queue.
        if (count == 0) return;
        Batch b{&job, count};
        {
            std::lock_guard g(mu_);
            queue_.push_back(&b);
        }
        cv_.notify_all();
        std::unique_lock lk(mu_);
        // Workers touch the batch for the last time while holding mu_, so once this wait ends b
        // can go out of scope.
        done_cv_.wait(lk, [&] { return b.finished == b.count; });
    }
    size_t threads() const override { return n_; }

  private:
    // Lives on the stack of run; next counts indices handed out, finished those completed, both
    // guarded by mu_.
    struct Batch {
        const std::function<void(size_t)>* job;
        size_t count;
        size_t next = 0;
        size_t finished = 0;
    };

    void work(size_t index) {
        const std::string name = fmt::format("hapr-encode-{}", index);
        base::set_current_thread_name(name);
        pthread_setname_np(pthread_self(), base::os_thread_name(name).c_str());
        // Beside a running show the encoder only takes cores nobody else
        // wants; the window-less prepare command claimed every core, and
        // there the idle class would starve it on a loaded machine.
        if (!ENCODER_CORES.load(std::memory_order_acquire)) {
            sched_param sp{};
            // SCHED_IDLE accepts no static priority but 0. A refusal is only logged, since
            // encoding works at normal priority too.
            sp.sched_priority = 0;
            if (int err = pthread_setschedparam(pthread_self(), SCHED_IDLE, &sp); err != 0)
                VLOG_WARN("vantrel_media::media_prep::hap_r",
                          "Hap R encoder thread keeps normal CPU priority: {}",
                          base::Error::from_errno(err).to_string());
        }
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Batch* b = queue_.front();
            size_t i = b->next++;
            // The batch leaves the queue when its last index is handed out, not when it is done:
            // with a count of 3 it goes as next reaches 3, while earlier jobs may still run.
            if (b->next == b->count) queue_.pop_front();
            lk.unlock();
            (*b->job)(i);
            lk.lock();
            // Several callers may be waiting on this one condition, each for its own batch, so all
            // are woken.
            if (++b->finished == b->count) done_cv_.notify_all();
        }
    }

    size_t n_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable cv_, done_cv_;
    std::deque<Batch*> queue_;
    bool stop_ = false;
};

std::mutex POOL_MU;
Pool* POOL = nullptr;  // lives until the process ends

// A chunk is either Snappy data it owns (0xB0) or a view of the raw texture bytes (0xA0). A raw
// chunk is valid only while that texture lives.
struct Chunk {
    std::vector<uint8_t> compressed;
    const uint8_t* view = nullptr;
    size_t len = 0;
    uint8_t code = 0xA0;
    const uint8_t* bytes() const { return code == 0xB0 ? compressed.data() : view; }
};

Result<Chunk> compress_chunk(const uint8_t* data, size_t len) {
    Chunk c;
    size_t max = snappy_max_compressed_length(len);
    c.compressed.resize(max);
    size_t out_len = max;
    if (snappy_compress(reinterpret_cast<const char*>(data), len,
                        reinterpret_cast<char*>(c.compressed.data()), &out_len) != SNAPPY_OK)
        return std::unexpected(base::Error("snappy_compress failed")
                                   .context("could not Snappy-compress a Hap R chunk"));
    // Equal size counts as no gain, and the chunk stays raw.
    if (out_len < len) {
        c.compressed.resize(out_len);
        c.len = out_len;
        c.code = 0xB0;
    } else {
        c.compressed.clear();
        c.compressed.shrink_to_fit();
        c.view = data;
        c.len = len;
        c.code = 0xA0;
    }
    return c;
}

}  // namespace

void claim_every_core_for_encoding() {
    bool expected = false;
    ENCODER_CORES.compare_exchange_strong(expected, true);
}

// The affinity mask overrides the hardware count: with 16 hardware threads and a mask of 4, the
// answer is 4.
size_t encoder_threads() {
    unsigned n = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    return n == 0 ? 1 : n;
}

bool every_core_claimed() {
    return ENCODER_CORES.load(std::memory_order_acquire);
}

Result<EncoderPool*> encoder_pool() {
    std::lock_guard g(POOL_MU);
    if (POOL) return POOL;
    auto pool = std::make_unique<Pool>(encoder_threads());
    // On failure the unique_ptr joins the partial pool and POOL stays null, so a later call tries
    // again.
    if (!pool->start()) return base::fail("could not start the Hap R encoder threads");
    POOL = pool.release();
    return POOL;
}

std::vector<std::pair<size_t, size_t>> chunk_ranges(size_t blocks, uint32_t chunks) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t target = chunks == 0 ? 1 : std::min<size_t>(chunks, std::max<size_t>(blocks, 1));
    // Rounding up keeps the count within the target but can give fewer chunks: 9 blocks for 8
    // chunks make (9 + 7) / 8 = 2 per chunk, so five ranges, the last with one block. No blocks
    // give no ranges.
    size_t per = std::max<size_t>(1, (blocks + target - 1) / target);
    for (size_t start = 0; start < blocks; start += per)
        out.emplace_back(start * 16, std::min(start + per, blocks) * 16);
    return out;
}

Result<void> push_section_header(std::vector<uint8_t>& out, uint8_t type, uint64_t size) {
    if (size > 0xFFFFFFFFull) return base::fail("a Hap R section exceeds 4 GiB");
    // Three zero size bytes mark the long form, so a size of 0 has to use it as well. Sizes are
    // little-endian: 33 gives 21 00 00 and then the type.
    if (size >= 1 && size <= 0xFFFFFF) {
        out.insert(out.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), type});
    } else {
        out.insert(out.end(), {0, 0, 0, type, uint8_t(size), uint8_t(size >> 8),
                               uint8_t(size >> 16), uint8_t(size >> 24)});
    }
    return {};
}

Result<std::vector<uint8_t>> bc7_texture(const RgbaPlane& frame, uint32_t width, uint32_t height,
                                         uint32_t quality) {
    if (width == 0 || height == 0 || width % 4 || height % 4)
        return base::fail(
            fmt::format("a Hap R texture must be whole 4x4 blocks, not {}x{}", width, height));
    const size_t row_bytes = size_t(width) * 4;
    const size_t stride = frame.stride;
    // The zero check above keeps height - 1 from wrapping. For 64x16 with a stride of 256 this
    // needs 15 * 256 + 256 = 4096 bytes, so 15 rows are refused.
    if (!frame.data || stride < row_bytes ||
        stride * frame.rows < stride * (height - 1) + row_bytes)
        return base::fail(
            fmt::format("the RGBA frame is smaller than its {}x{} texture", width, height));
    std::vector<uint8_t> texture;
    // Each 4x4 block takes 16 bytes, one per pixel: 64x16 gives 4 * 64 * 4 = 1024.
    const size_t len = size_t(height / 4) * width * 4;
    try {
        texture.resize(len);
    } catch (const std::bad_alloc& e) {
        return base::fail(
            fmt::format("cannot allocate a {}x{} BC7 texture: {}", width, height, e.what()));
    }
    auto pool = encoder_pool();
    if (!pool) return std::unexpected(pool.error());
    const size_t across = width / 4;
    std::mutex err_mu;
    std::optional<base::Error> first_error;
    (*pool)->run(height / 4, [&](size_t r) {
        std::vector<uint32_t> pixels(across * 16);
        const uint8_t* src = frame.data + r * 4 * stride;
        for (size_t bx = 0; bx < across; ++bx)
            for (size_t y = 0; y < 4; ++y)
                std::memcpy(&pixels[bx * 16 + y * 4], src + y * stride + bx * 16, 16);
        if (across > std::numeric_limits<uint32_t>::max()) return;
        std::vector<uint64_t> out(across * 2);
        if (vantrel_hapr_encode_bc7_blocks(pixels.data(), out.data(), uint32_t(across), quality) !=
            1) {
            std::lock_guard g(err_mu);
            // Keeps the first failure only; the other rows still run, and the caller sees the
            // error after run returns.
            if (!first_error) first_error = base::Error("the BC7 block encoder failed");
            return;
        }
        // Each job writes its own row of blocks, so the texture needs no lock.
        std::memcpy(texture.data() + r * across * 16, out.data(), across * 16);
    });
    if (first_error) return std::unexpected(*first_error);
    return texture;
}

Result<std::vector<uint8_t>> compress_texture(const std::vector<uint8_t>& texture) {
    auto pool = encoder_pool();
    if (!pool) return std::unexpected(pool.error());
    auto ranges = chunk_ranges(texture.size() / 16, CHUNK_COUNT);
    // One slot per chunk lets workers finish in any order while the frame keeps texture order.
    std::vector<std::optional<Result<Chunk>>> chunks(ranges.size());
    (*pool)->run(ranges.size(), [&](size_t i) {
        chunks[i] =
            compress_chunk(texture.data() + ranges[i].first, ranges[i].second - ranges[i].first);
    });
    std::vector<Chunk> done;
    for (auto& c : chunks) {
        if (!*c) return std::unexpected(c->error());
        done.push_back(std::move(**c));
    }
    const size_t n = done.size();
    std::vector<uint8_t> content;
    if (auto r = push_section_header(content, 0x02, n); !r) return std::unexpected(r.error());
    // The table holds the high half of the code: 0xB0 becomes 0x0B and 0xA0 becomes 0x0A.
    for (auto& c : done) content.push_back(c.code >> 4);
    if (auto r = push_section_header(content, 0x03, 4 * n); !r) return std::unexpected(r.error());
    uint64_t payload = 0;
    for (auto& c : done) {
        if (c.len > 0xFFFFFFFFull)
            return base::fail("out of range integral type conversion attempted");
        uint32_t l = uint32_t(c.len);
        content.insert(content.end(),
                       {uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24)});
        payload += c.len;
    }
    std::vector<uint8_t> instructions;
    // The outer header needs the size of both tables, so they are built first. One chunk gives 4 +
    // 1 + 4 + 4 = 13 bytes.
    if (auto r = push_section_header(instructions, 0x01, content.size()); !r)
        return std::unexpected(r.error());
    instructions.insert(instructions.end(), content.begin(), content.end());
    uint64_t total = instructions.size();
    if (total > std::numeric_limits<uint64_t>::max() - payload)
        return base::fail("the Hap R frame size overflows");
    total += payload;
    std::vector<uint8_t> frame;
    try {
        // Eight bytes cover the longer header form.
        frame.reserve(total + 8);
    } catch (const std::exception& e) {
        return base::fail(
            fmt::format("cannot allocate a {}-byte Hap R frame: {}", total, e.what()));
    }
    if (auto r = push_section_header(frame, 0xCC, total); !r) return std::unexpected(r.error());
    frame.insert(frame.end(), instructions.begin(), instructions.end());
    // Payloads must follow the order of the two tables. Raw chunks are copied out of the texture
    // only here.
    for (auto& c : done) frame.insert(frame.end(), c.bytes(), c.bytes() + c.len);
    return frame;
}

Result<std::vector<uint8_t>> encode_frame(const RgbaPlane& frame, uint32_t width, uint32_t height,
                                          uint32_t quality) {
    auto texture = bc7_texture(frame, width, height, quality);
    if (!texture) return std::unexpected(texture.error());
    return compress_texture(*texture);
}

}  // namespace vantrel::media::prep::hap_r
