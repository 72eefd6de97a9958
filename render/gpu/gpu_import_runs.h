#pragma once
// How the compositor lives through failing GPU-source imports: each source's
// failure run keeps the previous picture for a one-second grace, then reports
// the persistent failure to the live input once. A pending acquire fence only
// marks the source retrying. A lost device explains every later failure.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "media/video/dmabuf_frame.h"
#include "render/program/texture_pool.h"

namespace vantrel::render::gpu {

inline constexpr base::Duration IMPORT_FAILURE_GRACE = base::Duration::from_secs(1);
inline constexpr size_t MAX_IMPORT_FAILURE_RUNS = 16;

// Identity of one source's shared GPU texture.
struct GpuSharedTextureKey {
    uint64_t identity = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t variant = 0;
    uint32_t texture_kind = 0;
    uint32_t texture_format_code = 0;
    auto operator<=>(const GpuSharedTextureKey&) const = default;
    GpuSharedTextureKey without_variant() const {
        GpuSharedTextureKey k = *this;
        k.variant = 0;
        return k;
    }
};

class ImportFailureRuns {
  public:
    enum class Outcome : uint8_t { First, Retained, Terminal, AlreadyTerminal };
    Outcome note_failure(const GpuSharedTextureKey& key, base::Instant now);
    void clear(const GpuSharedTextureKey& key) { runs_.erase(key.without_variant()); }
    size_t size() const { return runs_.size(); }

  private:
    struct Run {
        base::Instant first_failure;
        bool terminal = false;
    };
    std::map<GpuSharedTextureKey, Run> runs_;
};

// The process-wide loss flag; the first loss logs and counts once.
void mark_retained_device_lost(std::string_view message);
bool retained_device_lost();
// True when the device is lost (now, from the error's chain, or before).
bool retained_device_loss_explains(const base::Error& error);

struct ImportSource {
    media::video::DmabufImportFeedback feedback;
    std::optional<media::video::DmabufImportFeedback::WakeFn> wake;
};

// Whether the previous picture may stay; consumes the error. `on_terminal`
// drops the source's shared texture.
bool retain_through_import_failure(ImportFailureRuns& runs, const ImportSource& source,
                                   const GpuSharedTextureKey& key, const base::Error& error,
                                   base::Instant now, const std::function<void()>& on_terminal);

// One import attempt's result, as the importer reports it.
struct Imported {};
struct FencePending {};
using ImportAttempt = std::variant<Imported, FencePending, base::Error>;

// Settles an attempt that did not import: the previous picture stays
// (`RetainedPrior`) when allowed and the slot still holds a compatible one,
// else nothing is drawn. A successful attempt ends the run and returns none:
// the caller goes on to copy or bind the import.
std::optional<program::ProgramTexturePrepareOutcome> settle_import_attempt(
    const ImportAttempt& attempt, ImportFailureRuns& runs, const ImportSource& source,
    const GpuSharedTextureKey& key, base::Instant now, bool prior_compatible,
    const std::function<void()>& on_terminal);

}  // namespace vantrel::render::gpu
