/*
 * Turns requested program variants into compiled shaders on two background threads and hands them
 * back in batches. A key goes from request into one of two queues; run takes it, loads or compiles
 * the shader, creates pipelines, makes the first draws and puts the result in finished_, where
 * take_finished collects it. One mutex guards the queues, the wanted targets and draws, the
 * results and the stop flag, and is released during the slow work. A key stays in asked_ from its
 * request until its result is taken, which is what prevents a second compile.
 */
#include "render/gpu/composite_bakery.h"

#include <QtShaderTools/private/qshaderbaker_p.h>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/app_paths.h"
#include "base/cache_dir.h"
#include "base/log.h"
#include "base/perf/perf.h"

namespace vantrel::render::gpu {

namespace {
constexpr std::string_view kTarget = "vantrel_render::composite_bakery";

// Both sources are read on the first call and kept for the life of the process; initialising a
// local static is thread-safe, so both bake threads may arrive here together. A resource that
// cannot be opened stays an empty array, which bake_composite reports as an error.
const QByteArray& composite_source(bool encode) {
    static const QByteArray plain = [] {
        QFile f(QStringLiteral(":/vantrel/gpu/src/composite.frag"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    static const QByteArray encoding = [] {
        QFile f(QStringLiteral(":/vantrel/gpu/src/composite_encode.frag"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return encode ? encoding : plain;
}

// The file a compiled program is kept in: named by everything it was made
// from, so a changed source or another backend never finds an old one.
std::string cache_name(GpuBackend backend, const BakeKey& key) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(backend_name(backend)));
    h.addData(composite_source(key.encode));
    h.addData(QByteArray::fromStdString(program::composite_variant_defines(key.variant)));
    return h.result().toHex().left(40).toStdString() + ".qsb";
}
}  // namespace

QShader bake_composite(GpuBackend backend, const BakeKey& key, QString* error) {
    const QByteArray& source = composite_source(key.encode);
    if (source.isEmpty()) {
        *error = QStringLiteral("the composite program's source is missing");
        return {};
    }
    QShaderBaker baker;
    baker.setSourceString(source, QShader::FragmentStage);
    // The variant's defines go in ahead of the shared source, so one text serves all variants.
    // cache_name hashes this same string.
    baker.setPreamble(QByteArray::fromStdString(program::composite_variant_defines(key.variant)));
    baker.setGeneratedShaderVariants({QShader::StandardShader});
    if (backend == GpuBackend::Vulkan) {
        baker.setGeneratedShaders({{QShader::SpirvShader, QShaderVersion(100)}});
    } else {
        // Other backends get both GLSL ES 3.00 and desktop GLSL 3.30, so one baked shader serves
        // either kind of OpenGL context.
        baker.setGeneratedShaders(
            {{QShader::GlslShader, QShaderVersion(300, QShaderVersion::GlslEs)},
             {QShader::GlslShader, QShaderVersion(330)}});
    }
    QShader shader = baker.bake();
    if (!shader.isValid()) *error = baker.errorMessage();
    return shader;
}

CompositeBakery::CompositeBakery(GpuBackend backend, std::optional<std::filesystem::path> cache_dir,
                                 std::unique_ptr<vulkan::NativePipelines> native,
                                 std::unique_ptr<vulkan::WarmDevice> warm)
    : backend_(backend),
      cache_dir_(std::move(cache_dir)),
      native_(std::move(native)),
      warm_(std::move(warm)) {
    // Without a usable directory the path is dropped, and cached and keep then do nothing:
    // programs are compiled afresh on each start.
    if (cache_dir_ && !base::ensure_private_cache_dir(*cache_dir_)) cache_dir_.reset();
    auto thread = base::spawn_named("vantrel-shader-bake", [this] { run(false); });
    if (thread) {
        thread_ = std::move(*thread);
    } else {
        VLOG_WARN(kTarget, "Composite programs will not be specialised: {}",
                  thread.error().message());
        // thread_ stays empty, which request and wait_for test to return at once, so no key is
        // queued that nothing would take.
        return;
    }
    // A program a frame waits for never waits behind one only wanted later
    // (a pipeline's creation takes most of a second on a software device).
    auto urgent = base::spawn_named("vantrel-shader-now", [this] { run(true); });
    if (urgent) {
        urgent_thread_ = std::move(*urgent);
    } else {
        // Urgent keys are still served without this thread, since the general one also empties
        // urgent_ before it looks at queue_.
        VLOG_WARN(kTarget, "Programs a frame waits for are compiled after the others: {}",
                  urgent.error().message());
    }
}

CompositeBakery::~CompositeBakery() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread about to sleep cannot miss it. Keys still queued
        // are dropped, but a program already being made is finished, draws included, before the
        // join returns.
        stop_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (urgent_thread_.joinable()) urgent_thread_.join();
}

void CompositeBakery::request(const BakeKey& key, bool urgent,
                              const std::optional<vulkan::NativeTarget>& target,
                              const std::optional<vulkan::WarmDraw>& draw, bool pipeline) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        // Recorded even when the key was asked for before, so a program still compiling picks up
        // the new target when run collects them.
        if (target && native_ && pipeline) {
            auto& wanted = targets_[key];
            if (std::ranges::find(wanted, *target) == wanted.end()) wanted.push_back(*target);
        }
        if (target && draw && warm_) {
            auto& wanted = draws_[key];
            const auto entry = std::make_pair(*target, *draw);
            if (std::ranges::find(wanted, entry) == wanted.end()) wanted.push_back(entry);
        }
        if (!asked_.insert(key).second) {
            if (!urgent) return;
            // Already queued: it moves ahead of what is only wanted later.
            const auto at = std::ranges::find(queue_, key);
            // Not in queue_ means it is already urgent, being made or finished, so there is
            // nothing to move.
            if (at == queue_.end()) return;
            queue_.erase(at);
        }
        if (urgent)
            urgent_.push_front(key);
        else
            queue_.push_back(key);
    }
    // Both threads sleep on wake_ with different conditions. Waking just one could pick the urgent
    // thread for an ordinary key, and that key would lie there unnoticed.
    wake_.notify_all();
}

bool CompositeBakery::wait_for(const BakeKey& key) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return false;
    const auto done = [&] {
        return stop_ || !asked_.contains(key) ||
               std::ranges::any_of(finished_, [&](const BakedProgram& b) { return b.key == key; });
    };
    done_.wait(lock, done);
    // True does not mean the program is usable: a failed compile also lands in finished_ and ends
    // the wait, so the caller still has to check the shader.
    return !stop_;
}

std::deque<BakedProgram> CompositeBakery::take_finished() {
    bool again = false;
    std::deque<BakedProgram> taken;
    {
        std::lock_guard lock(mutex_);
        for (const auto& b : finished_) {
            // From here on the key counts as new, and a later request queues it again.
            asked_.erase(b.key);
            // Draws asked for once its thread had finished with it: made on
            // a second round (its compile is kept, its pipelines are not made again).
            if (draws_.contains(b.key) && asked_.insert(b.key).second) {
                // Such a draw was only stored in draws_, because request found the key still in
                // asked_ and queued nothing. Without this round it would wait for another request.
                queue_.push_back(b.key);
                again = true;
            }
        }
        taken = std::exchange(finished_, {});
    }
    if (again) wake_.notify_all();
    return taken;
}

bool CompositeBakery::busy() const {
    std::lock_guard lock(mutex_);
    // Results waiting in finished_ do not count as busy.
    return compiling_ > 0 || !queue_.empty() || !urgent_.empty();
}

std::optional<QShader> CompositeBakery::cached(const BakeKey& key) const {
    if (!cache_dir_) return std::nullopt;
    std::ifstream in(*cache_dir_ / cache_name(backend_, key), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    QShader shader = QShader::fromSerialized(QByteArray::fromStdString(bytes));
    // A damaged file is treated like a missing one: run compiles the program and keep replaces the
    // file.
    if (!shader.isValid()) return std::nullopt;
    return shader;
}

void CompositeBakery::keep(const BakeKey& key, const QShader& shader) const {
    if (!cache_dir_) return;
    const QByteArray bytes = shader.serialized();
    // A lost write costs the next start one compile, nothing more.
    (void)base::atomic_write_file_with_unix_mode(
        *cache_dir_ / cache_name(backend_, key),
        std::span(reinterpret_cast<const std::byte*>(bytes.constData()), size_t(bytes.size())),
        0600);
}

void CompositeBakery::run(bool urgent_only) {
    for (;;) {
        BakeKey key;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return stop_ || !urgent_.empty() || (!urgent_only && !queue_.empty());
            });
            if (stop_) return;
            // The urgent thread wakes only for a stop or a key in urgent_, so it never falls
            // through to queue_ here.
            auto& from = urgent_.empty() ? queue_ : urgent_;
            key = from.front();
            from.pop_front();
            // Raised under the same lock as the pop, so busy never sees the key in neither place.
            ++compiling_;
        }
        BakedProgram baked{key, {}, {}, {}, {}};
        const auto started = base::Instant::now();
        if (auto kept = cached(key)) {
            baked.shader = std::move(*kept);
        } else {
            baked.shader = bake_composite(backend_, key, &baked.error);
            if (baked.shader.isValid()) keep(key, baked.shader);
            base::perf::record_duration("program_output_preview.specialised_compile",
                                        base::Instant::now().saturating_duration_since(started));
        }
        std::vector<vulkan::NativeTarget> targets;
        std::vector<std::pair<vulkan::NativeTarget, vulkan::WarmDraw>> draws;
        {
            // Collected only after the compile, so targets and draws asked for meanwhile are
            // included. Removing the entries keeps a second round from creating the same pipelines
            // again.
            std::lock_guard lock(mutex_);
            if (auto it = targets_.find(key); it != targets_.end()) {
                targets = std::move(it->second);
                targets_.erase(it);
            }
            if (auto it = draws_.find(key); it != draws_.end()) {
                draws = std::move(it->second);
                draws_.erase(it);
            }
        }
        for (const auto& target : targets) {
            if (!baked.shader.isValid() || !native_) break;
            const auto creating = base::Instant::now();
            auto made = native_->create_composite(target, baked.shader);
            if (!made) {
                // The render thread creates it through QRhi instead.
                VLOG_WARN(kTarget, "A composite pipeline was not created ahead: {}",
                          made.error().message());
                continue;
            }
            base::perf::record_duration("program_output_preview.specialised_pipeline",
                                        base::Instant::now().saturating_duration_since(creating));
            baked.pipelines.emplace_back(target.tag, std::move(*made));
        }
        // Finished only once drawn: the output's first draw with it then
        // loads the code this draw had the driver build. Draws asked for
        // while it was made are made too.
        const QByteArray fragment =
            baked.shader.isValid() && warm_ ? vulkan::spirv_of(baked.shader) : QByteArray();
        while (!draws.empty()) {
            for (const auto& [target, draw] : draws) {
                // Entered as not drawn before the attempt, so a draw that is skipped or fails is
                // still reported; only success sets the flag.
                baked.drawn_first.push_back({target.tag, draw.label, false});
                if (fragment.isEmpty() || !warm_draws_) continue;
                const auto drawing = base::Instant::now();
                if (auto drawn = warm_->draw_once(target.vertex, fragment, draw); !drawn) {
                    VLOG_WARN(kTarget, "A composite program was not drawn ahead: {}",
                              drawn.error().message());
                    continue;
                }
                baked.drawn_first.back().drawn = true;
                const auto took = base::Instant::now().saturating_duration_since(drawing);
                base::perf::record_duration("program_output_preview.specialised_first_draw", took);
                VLOG_DEBUG(kTarget, "Drew a composite program once on the bake device in {} ms",
                           took.as_millis_u64());
            }
            draws.clear();
            // Looks again for draws that arrived during the last pass; the loop ends once there
            // are none. The lock is released at the end of each pass, before any further drawing.
            std::lock_guard lock(mutex_);
            if (auto it = draws_.find(key); it != draws_.end()) {
                draws = std::move(it->second);
                draws_.erase(it);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // The result is stored and the count lowered under one lock, so once busy returns
            // false each result is already in finished_. A draw requested just before this lock
            // stays in draws_ for take_finished to requeue.
            finished_.push_back(std::move(baked));
            --compiling_;
        }
        // Waiters may want different keys, so all of them wake and check their own.
        done_.notify_all();
    }
}

}  // namespace vantrel::render::gpu
