#pragma once
// Specialised composite programs compiled on a thread of their own, so that
// no frame waits for one: a frame that needs a program not yet compiled draws
// with the general program, and the compiled one is taken up between frames.
// Compiled programs are also kept on disk, so a later start finds them at once.

#include <QtGui/private/qshader_p.h>
#include <QString>

#include <compare>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/named_thread.h"
#include "render/gpu/gpu_device.h"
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
};

// The assembled composite source with the variant's constants, compiled for
// the backend; an invalid shader (and the reason) when it fails.
QShader bake_composite(GpuBackend backend, const BakeKey& key, QString* error);

class CompositeBakery {
  public:
    // `cache_dir`: where compiled programs are kept (none: not kept).
    CompositeBakery(GpuBackend backend, std::optional<std::filesystem::path> cache_dir);
    ~CompositeBakery();
    CompositeBakery(const CompositeBakery&) = delete;
    CompositeBakery& operator=(const CompositeBakery&) = delete;

    // Queued once: a program asked for again before it is taken is not compiled twice.
    // An urgent one goes to the front of the queue.
    void request(const BakeKey& key, bool urgent = false);
    // Blocks until `key`, asked for, has finished compiling; false when it
    // was never asked for or the thread is gone.
    bool wait_for(const BakeKey& key);
    // The programs compiled since the last call.
    std::vector<BakedProgram> take_finished();
    // Whether a request is queued or compiling (tests: wait until nothing is).
    bool busy() const;

  private:
    void run();
    std::optional<QShader> cached(const BakeKey& key) const;
    void keep(const BakeKey& key, const QShader& shader) const;

    GpuBackend backend_;
    std::optional<std::filesystem::path> cache_dir_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<BakeKey> queue_;
    std::set<BakeKey> asked_;
    std::vector<BakedProgram> finished_;
    bool compiling_ = false;
    bool stop_ = false;
    base::NamedThread<void> thread_;
};

}  // namespace vantrel::render::gpu
