#pragma once
// "Use prepared": the cells that play a source are repointed at its prepared
// file, and layers showing the source switch to it. The prepared files are
// checked again on a worker first; everything the worker could not see (job
// entries, cells, live output) is checked once more when its answer comes
// back, against the versions and media records taken when it was asked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clip_bank.h"
#include "media/prep/prepared_use.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/values/view_model_inputs.h"

namespace vantrel::ui::shell {

class IcedShell;

inline constexpr size_t USE_PREPARED_MAX_PATHS = 64;
inline constexpr size_t USE_PREPARED_MAX_CELL_REFERENCES = 256;
inline constexpr std::string_view USE_PREPARED_LOG_TARGET =
    "vantrel_ui::app::media_prep::use_prepared";
inline constexpr std::string_view USE_PREPARED_SKIPPED_NOTICE =
    "Use prepared skipped: stop live output before changing clip cells";

using media::prep::PreparedMediaCheck;
using media::prep::PreparedMediaVerification;

struct PreparedMediaRequest {
    std::vector<PreparedMediaCheck> checks;
    uint64_t id = 0;
};

// What a completed verification changed: the repointed cells as the layer
// runtime follows them (one per layer the cell plays on), the layers to move
// and the counts of the status line.
struct PreparedUseOutcome {
    std::vector<runtime::PreparedCellReplacement> replacements;
    std::vector<runtime::PreparedLayerSwitch> switches;
    uint32_t cells = 0;
    uint32_t layers = 0;
};

class PreparedMediaUseRuntime {
  public:
    // One verification at a time; the status line says why none started.
    std::optional<PreparedMediaRequest> admit(IcedShell& shell,
                                              const std::vector<std::filesystem::path>& sources);
    // Nothing for an answer nobody waits for; an empty outcome when the
    // answer is refused as a whole.
    std::optional<PreparedUseOutcome> complete(
        IcedShell& shell, uint64_t id,
        const std::vector<media::prep::PreparedMediaVerification>& results);
    // A show was opened: the answer of the flight under way changes nothing.
    void revoke();
    bool busy() const { return flight_.has_value(); }

    struct Target {
        core::app::ClipCellMediaBinding binding;
        core::app::ClipCellRef cell;
    };
    struct Use {
        PreparedMediaCheck check;
        values::PreparedMediaRecord record;
        std::vector<Target> targets;
    };
    // For tests: the counter at its end.
    void set_counter(uint64_t value) { counter_ = value; }

  private:
    struct Flight {
        std::optional<std::vector<Use>> uses;  // none: revoked
        uint64_t id = 0;
    };
    std::optional<Flight> flight_;
    uint64_t counter_ = 0;
};

// "2 cells and 1 layer"
std::string use_prepared_counts_phrase(uint32_t cells, uint32_t layers);

}  // namespace vantrel::ui::shell
