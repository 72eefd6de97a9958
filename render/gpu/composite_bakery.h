#pragma once
// Specialised composite programs compiled on a thread of their own, so that
// no frame waits for one: a frame that needs a program not yet compiled draws
// with the general program, and the compiled one is taken up between frames.
// On Vulkan the same thread also creates each program's pipeline for the
// targets it was asked for, the longest step on a software device, and there
// draws it once on a device of its own, so that the output's first draw with
// it finds the code the driver builds for a draw already made.
// Compiled programs are also kept on disk, so a later start finds them at once.

#include <QtGui/private/qshader_p.h>
#include <QString>

#include <atomic>
#include <compare>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/named_thread.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/vulkan/native_pipeline.h"
#include "render/gpu/vulkan/warm_device.h"
#include "render/program/composite_variant.h"

namespace vantrel::render::gpu {

struct BakeKey {
    // The program encodes sRGB itself (a target that does not).
    bool encode = false;
    program::CompositeVariant variant;
    auto operator<=>(const BakeKey&) const = default;
};

struct BakedProgram {
    BakeKey key;
    QShader shader;  // invalid when the compile failed
    QString error;
    // The pipelines created for the targets asked for, by their tags; a
    // target whose creation failed is missing (the render thread creates it).
    std::vector<std::pair<int, vulkan::NativePipeline>> pipelines;
    // The draws asked for, by target tag and label, and whether each was
    // made once on the bakery's device.
    struct FirstDraw {
        int tag = 0;
        std::string label;
        bool drawn = false;
    };
    std::vector<FirstDraw> drawn_first;
};

// The assembled composite source with the variant's constants, compiled for
// the backend; an invalid shader (and the reason) when it fails.
QShader bake_composite(GpuBackend backend, const BakeKey& key, QString* error);

class CompositeBakery {
  public:
    // `cache_dir`: where compiled programs are kept (none: not kept).
    // `native`: the device pipelines are created on (none: compiled only).
    // `warm`: the device each new program is drawn once on before it is
    // finished (none: a hardware device, which builds its code at creation).
    CompositeBakery(GpuBackend backend, std::optional<std::filesystem::path> cache_dir,
                    std::unique_ptr<vulkan::NativePipelines> native = nullptr,
                    std::unique_ptr<vulkan::WarmDevice> warm = nullptr);
    ~CompositeBakery();
    CompositeBakery(const CompositeBakery&) = delete;
    CompositeBakery& operator=(const CompositeBakery&) = delete;

    // Queued once: a program asked for again before it is taken is not compiled twice.
    // An urgent one goes to the front of the queue. With `target`, its
    // pipeline for that target is created too, if asked before its compile
    // ends, and with `draw` the program is drawn once as that draw binds.
    // `pipeline`: clear when only the draw is asked for (the pipeline is there).
    void request(const BakeKey& key, bool urgent = false,
                 const std::optional<vulkan::NativeTarget>& target = std::nullopt,
                 const std::optional<vulkan::WarmDraw>& draw = std::nullopt, bool pipeline = true);
    bool creates_pipelines() const { return native_ != nullptr; }
    bool draws_first() const { return warm_ != nullptr && warm_draws_; }
    // Benches: whether new programs are drawn once before they are finished.
    void set_draws_first(bool on) { warm_draws_ = on; }
    // Blocks until `key`, asked for, has finished compiling; false when it
    // was never asked for or the thread is gone.
    bool wait_for(const BakeKey& key);
    // The programs compiled since the last call.
    std::deque<BakedProgram> take_finished();
    // Whether a request is queued or compiling (tests: wait until nothing is).
    bool busy() const;

  private:
    // `urgent_only`: takes only what a frame waits for.
    void run(bool urgent_only);
    std::optional<QShader> cached(const BakeKey& key) const;
    void keep(const BakeKey& key, const QShader& shader) const;

    GpuBackend backend_;
    std::optional<std::filesystem::path> cache_dir_;
    std::unique_ptr<vulkan::NativePipelines> native_;
    // The targets each asked-for program gets a pipeline for.
    std::map<BakeKey, std::vector<vulkan::NativeTarget>> targets_;
    std::unique_ptr<vulkan::WarmDevice> warm_;
    std::atomic<bool> warm_draws_ = true;
    // The draws each asked-for program is drawn once as, with the vertex program's target.
    std::map<BakeKey, std::vector<std::pair<vulkan::NativeTarget, vulkan::WarmDraw>>> draws_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // What frames wait for, and what is only wanted later.
    std::deque<BakeKey> urgent_;
    std::deque<BakeKey> queue_;
    std::set<BakeKey> asked_;
    // A deque: its programs are moved, never copied (a QShader's move may throw).
    std::deque<BakedProgram> finished_;
    int compiling_ = 0;
    bool stop_ = false;
    base::NamedThread<void> thread_;
    base::NamedThread<void> urgent_thread_;
};

}  // namespace vantrel::render::gpu
