/*
 * Repoints cells and layers from a source clip to its prepared file in two steps, with a
 * verification between them. admit collects the receipts and the cells that use each source, fills
 * flight_ and returns the request to be verified. complete takes the answer by its id, compares it
 * with the shell as it is now, edits the cells and returns the replacements and switches for the
 * caller to apply. While flight_ is set admit refuses, and complete is what clears it, even after
 * revoke, so a request that is never answered keeps the runtime busy. Both leave their result on
 * the browser's status line.
 */
#include "ui/shell/prepared_use.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "base/path_compare.h"
#include "ui/shell/shell.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {

namespace app = core::app;
using base::LayerIndex;
using std::filesystem::path;

namespace {

constexpr std::string_view BUSY = "Use prepared busy: wait for the current verification to finish";
constexpr std::string_view VERIFYING = "Verifying prepared media\u2026";
constexpr std::string_view EXHAUSTED =
    "Use prepared unavailable: verification identity exhausted; restart Vantrel";
constexpr std::string_view MISMATCHED =
    "Use prepared refused: verification results did not match the request";
constexpr std::string_view STATE_CHANGED =
    "the preparation state changed during verification; refresh its status and try again";
constexpr std::string_view RECEIPT_CHANGED = "the prepared receipt changed during verification";
constexpr std::string_view CELLS_CHANGED =
    "clip cells changed during verification; use prepared again";

std::string plural(uint32_t n) {
    return n == 1 ? "" : "s";
}

// Compares the media objects by pointer and not by path, so two objects that hold the same path
// count as different.
bool same_binding(const app::ClipCellMediaBinding& a, const app::ClipCellMediaBinding& b) {
    return a.cell == b.cell && a.media.get() == b.media.get();
}

// What one use came to: its counts, or why it was refused.
struct UseResult {
    uint32_t cells = 0;
    uint32_t layers = 0;
    std::optional<std::string> refusal;
    // False for a refused use and also for one that found nothing to change; only refusal tells
    // the two apart.
    bool repointed() const { return !refusal && (cells > 0 || layers > 0); }
};

// A single use gets a line that names its file, several get one summary. The cells argument is the
// total over distinct edits, not the sum over results: a cell fed by two sources counts once here
// but once in each of the two results.
std::string use_prepared_status(const std::vector<PreparedMediaUseRuntime::Use>& uses,
                                const std::vector<UseResult>& results, uint32_t cells,
                                uint32_t layers) {
    if (uses.size() == 1) {
        const auto& r = results.front();
        const auto& use = uses.front();
        if (r.refusal)
            return fmt::format("Use prepared refused for {}: {}",
                               view_model::path_file_name_label(use.check.source), *r.refusal);
        if (r.repointed())
            return fmt::format("Repointed {} to {}", use_prepared_counts_phrase(r.cells, r.layers),
                               view_model::path_file_name_label(use.check.receipt.output));
        return fmt::format("No cells use {}", view_model::path_file_name_label(use.check.source));
    }
    uint32_t refused = 0, repointed = 0;
    // Holds a value whenever refused is above zero, which is what allows the last refusal line to
    // dereference it.
    std::optional<size_t> first_refused;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].refusal) {
            ++refused;
            if (!first_refused) first_refused = i;
        }
        if (results[i].repointed()) ++repointed;
    }
    // Any success decides the wording, and refusals are then only counted. Uses that neither
    // changed anything nor were refused are not mentioned.
    if (repointed > 0) {
        std::string line =
            fmt::format("Repointed {} across {} prepared clip{}",
                        use_prepared_counts_phrase(cells, layers), repointed, plural(repointed));
        if (refused > 0) line += fmt::format("; {} refused, see the log", refused);
        return line;
    }
    if (refused > 0)
        return fmt::format("Use prepared: {} clip{} refused; {}: {}; see the log", refused,
                           plural(refused),
                           view_model::path_file_name_label(uses[*first_refused].check.source),
                           *results[*first_refused].refusal);
    return "No cells use these clips";
}

}  // namespace

// A zero count is left out when the other is above zero. With both at zero the first branch
// answers "0 cells".
std::string use_prepared_counts_phrase(uint32_t cells, uint32_t layers) {
    if (layers == 0) return fmt::format("{} cell{}", cells, plural(cells));
    if (cells == 0) return fmt::format("{} layer{}", layers, plural(layers));
    return fmt::format("{} cell{} and {} layer{}", cells, plural(cells), layers, plural(layers));
}

// Nothing is stored until all checks have passed, so a refusal leaves flight_ and counter_ as they
// were. An empty result without a new status line means that none of the sources had a prepared
// record.
std::optional<PreparedMediaRequest> PreparedMediaUseRuntime::admit(
    IcedShell& shell, const std::vector<path>& sources) {
    auto& browser = shell.ui.browser;
    if (flight_) {
        browser.report(std::string(BUSY));
        return std::nullopt;
    }
    if (shell.ui.output.enabled) {
        browser.report(std::string(USE_PREPARED_SKIPPED_NOTICE));
        return std::nullopt;
    }
    // The limit applies to the list as given, before repeats are dropped. It also keeps the search
    // for repeats below short, as at most 64 sources get there.
    if (sources.size() > USE_PREPARED_MAX_PATHS) {
        browser.report(fmt::format("Use prepared refused: select at most {} clips at once",
                                   USE_PREPARED_MAX_PATHS));
        return std::nullopt;
    }
    std::vector<Use> uses;
    size_t references = 0;
    for (const path& source : sources) {
        const bool repeated = std::any_of(uses.begin(), uses.end(), [&](const Use& u) {
            return base::paths_equal(u.check.source, source);
        });
        if (repeated) continue;
        // The job entry as it stands now; complete captures it again to see whether the receipt is
        // still the same. A source without a record is passed over and does not fail the others.
        auto record = shell.ui.prep_jobs.capture_prepared(source);
        if (!record) continue;
        // The receipt is copied into the check before the record is moved from. That order is
        // certain because a braced list is evaluated from left to right.
        Use use{{source, record->receipt}, std::move(*record), {}};
        // Goes through all scenes and not just the active one, so cells that are out of view are
        // repointed as well.
        for (size_t scene = 0; scene < app::SCENE_COUNT; ++scene) {
            const app::ClipBank& bank = *shell.ui.clip_scenes.scene(app::SceneIndex(scene));
            for (size_t slot = 0; slot < app::SLOTS_PER_SCENE; ++slot) {
                const app::ClipCellRef cell{app::SceneIndex(scene), app::SlotIndex(slot)};
                for (auto& binding : bank.slot(cell.slot)->media_bindings_for_path(source)) {
                    // Counts over all sources together. With 200 references for one clip and 57
                    // for the next, the 257th refuses the whole request, while exactly 256 pass.
                    if (++references > USE_PREPARED_MAX_CELL_REFERENCES) {
                        browser.report(fmt::format(
                            "Use prepared refused: select at most {} cell references at once",
                            USE_PREPARED_MAX_CELL_REFERENCES));
                        return std::nullopt;
                    }
                    use.targets.push_back({std::move(binding), cell});
                }
            }
        }
        // A source no cell uses still switches the layers that show it.
        uses.push_back(std::move(use));
    }
    if (uses.empty()) return std::nullopt;
    // One more increment would wrap to 0 and ids would start to repeat, so a late answer could
    // match a newer flight. The first id handed out is 1.
    if (counter_ == std::numeric_limits<uint64_t>::max()) {
        browser.report(std::string(EXHAUSTED));
        return std::nullopt;
    }
    PreparedMediaRequest request{{}, ++counter_};
    // Checks follow the order of uses, and complete pairs results with uses by that index.
    for (const auto& u : uses) request.checks.push_back(u.check);
    flight_ = Flight{std::move(uses), request.id};
    browser.report(std::string(VERIFYING));
    return request;
}

// Drops the uses but keeps the flight and its id. admit stays busy until the answer arrives, and
// complete can then recognise it and discard it. Without a flight this does nothing.
void PreparedMediaUseRuntime::revoke() {
    if (flight_) flight_->uses.reset();
}

std::optional<PreparedUseOutcome> PreparedMediaUseRuntime::complete(
    IcedShell& shell, uint64_t id,
    const std::vector<media::prep::PreparedMediaVerification>& results) {
    // An unknown id leaves the flight in place, so the answer that belongs to it can still arrive.
    if (!flight_ || flight_->id != id) return std::nullopt;
    // Taken out before the checks below, so each later return leaves the runtime ready for the
    // next request.
    Flight flight = std::move(*flight_);
    flight_.reset();
    if (!flight.uses) return std::nullopt;
    auto& uses = *flight.uses;
    auto& browser = shell.ui.browser;
    // Output was off when the request was admitted but may have been turned on since.
    if (shell.ui.output.enabled) {
        browser.report(std::string(USE_PREPARED_SKIPPED_NOTICE));
        return PreparedUseOutcome{};
    }
    // The sizes are compared first, and a false value stops the loop, so results is not read past
    // its end. A reordered answer fails as a whole, since each check must sit at its own index.
    bool paired = results.size() == uses.size();
    for (size_t i = 0; paired && i < uses.size(); ++i) paired = results[i].check == uses[i].check;
    if (!paired) {
        browser.report(std::string(MISMATCHED));
        return PreparedUseOutcome{};
    }

    // Whatever the worker could not see is checked again here.
    std::vector<UseResult> outcomes(uses.size());
    auto& scenes = shell.ui.clip_scenes;
    for (size_t i = 0; i < uses.size(); ++i) {
        const Use& use = uses[i];
        auto& refusal = outcomes[i].refusal;
        // The first reason found is the one reported: the worker's failure, then the job entry,
        // then the cells. For a missing output the captured record is passed along, so an entry
        // that was prepared again in the meantime is not marked missing and the refusal says that
        // the state changed.
        if (const auto& failure = results[i].failure) {
            using FailureKind = media::prep::PreparedMediaFailure::Kind;
            if (failure->kind == FailureKind::Missing)
                refusal = shell.ui.prep_jobs.invalidate_missing_output(use.check.source, use.record)
                              ? std::string(media::prep::PREPARED_OUTPUT_MISSING)
                              : std::string(STATE_CHANGED);
            else
                refusal = failure->message;
            // Left `Prepared`, the row would offer only this refusal again.
            if (failure->kind == FailureKind::SourceChanged)
                shell.ui.prep_jobs.invalidate_changed_source(use.check.source, use.record,
                                                             failure->message);
        } else if (auto now = shell.ui.prep_jobs.capture_prepared(use.check.source);
                   !now || !(PreparedMediaCheck{use.check.source, now->receipt} == use.check)) {
            // The entry is no longer prepared or holds another receipt, so the confirmation was
            // for something the entry does not describe any more.
            refusal = std::string(RECEIPT_CHANGED);
        } else if (std::any_of(use.targets.begin(), use.targets.end(), [&](const Target& t) {
                       // One changed cell refuses the whole use, and its other cells keep the
                       // source too.
                       const auto* slot = scenes.slot(t.cell);
                       return !slot || !slot->matches_media_binding(t.binding);
                   })) {
            refusal = std::string(CELLS_CHANGED);
        }
        if (refusal)
            VLOG_WARN(USE_PREPARED_LOG_TARGET, "Use prepared refused for {}: {}",
                      use.check.source.string(), *refusal);
    }

    // A cell several sources feed (a sequence over several clips) is rewritten once.
    struct Edit {
        Target target;
        std::vector<size_t> uses;
    };
    // All sources of a cell go into one call, because the edit is tied to the binding taken in
    // admit and the call hands back a new one.
    std::vector<Edit> edits;
    for (size_t i = 0; i < uses.size(); ++i) {
        if (outcomes[i].refusal) continue;
        for (const Target& t : uses[i].targets) {
            auto found = std::find_if(edits.begin(), edits.end(), [&](const Edit& e) {
                // A slot can give several bindings, such as one for each layer with its own media,
                // so the cell alone does not identify an edit.
                return e.target.cell == t.cell && same_binding(e.target.binding, t.binding);
            });
            if (found != edits.end())
                found->uses.push_back(i);
            else
                edits.push_back({t, {i}});
        }
    }

    PreparedUseOutcome outcome;
    const size_t layer_count = shell.model.layers.size();
    for (const Edit& edit : edits) {
        app::ClipSlot* slot = scenes.slot_mut(edit.target.cell);
        if (!slot) continue;
        app::MediaReplacements pairs;
        for (size_t u : edit.uses)
            pairs.emplace_back(uses[u].check.source, uses[u].check.receipt.output);
        auto rebound = slot->replace_media_if_binding(edit.target.binding, pairs);
        // A cell that was not rewritten enters neither the counts nor the replacements.
        if (!rebound) continue;
        ++outcome.cells;
        // One replacement for each source and layer: a cell fed by two sources that plays on four
        // layers gives eight. The new binding is the one asked about, since it is what the slot
        // holds after the edit.
        for (size_t u : edit.uses) {
            ++outcomes[u].cells;
            // The layer runtime follows the cell on every layer it now plays on.
            for (size_t l = 0; l < layer_count; ++l)
                if (slot->media_binding_applies_to_layer(*rebound, LayerIndex(l)))
                    outcome.replacements.push_back({edit.target.cell, LayerIndex(l),
                                                    uses[u].check.source,
                                                    uses[u].check.receipt.output});
        }
    }

    if (shell.standalone) {
        // The same index is used for both lists, so the loop ends with the shorter one.
        const size_t covered = std::min(shell.ui.layers.size(), shell.standalone->layers().size());
        for (size_t i = 0; i < uses.size(); ++i) {
            if (outcomes[i].refusal) continue;
            const path& source = uses[i].check.source;
            const path& prepared = uses[i].check.receipt.output;
            for (size_t l = 0; l < covered; ++l) {
                const LayerIndex layer(l);
                if (!shell.standalone->can_switch_to_prepared(layer, source, prepared)) continue;
                // The loaded cell goes along only if this run repointed it for this layer and this
                // source. Otherwise the switch carries no cell, and the layer changes its file
                // without being tied to one.
                std::optional<app::ClipCellRef> cell = shell.ui.layers[l].loaded_cell;
                const bool repointed =
                    cell && std::any_of(outcome.replacements.begin(), outcome.replacements.end(),
                                        [&](const runtime::PreparedCellReplacement& r) {
                                            return r.cell == *cell && r.applies_to_layer(layer) &&
                                                   base::paths_equal(r.source_path, source);
                                        });
                if (!repointed) cell.reset();
                outcome.switches.push_back({cell, source, prepared, layer});
                ++outcomes[i].layers;
                ++outcome.layers;
            }
        }
    }

    // Comes last because the layer counts are complete only after the switches have been
    // collected.
    browser.report(use_prepared_status(uses, outcomes, outcome.cells, outcome.layers));
    return outcome;
}

}  // namespace vantrel::ui::shell
