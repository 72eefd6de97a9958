/*
 * Admits a saved preset as a capture workload. apply_capture_preset leads: it loads the file,
 * applies it to the shell, collects the file sources from the resulting model, checks the baseline
 * settings if the plan asks for them, validates each file and finally sets the source layers
 * playing. The shell is changed before the checks run, so a caller that gets an error already has
 * the preset applied. Errors count layers from 1 while LayerIndex counts from 0.
 */
#include "ui/effects/capture_workload.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/preset/template_file.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"

namespace vantrel::ui::effects {

namespace fs = std::filesystem;
namespace app = core::app;

base::Result<void> validate_capture_media(const fs::path& path) {
    const std::string& text = path.native();
    // The empty test must come first, because front() on an empty string is undefined.
    if (text.empty() || text.front() != '/')
        return base::fail("capture media paths must be absolute");
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted and a dangling one is
    // reported as missing.
    if (::stat(text.c_str(), &st) != 0)
        return std::unexpected(base::Error::from_errno(errno, "media is missing or unreadable"));
    // This has to precede the open below: opening a named pipe for reading can block until a
    // writer appears.
    if (!S_ISREG(st.st_mode)) return base::fail("media is not a regular file");
    if (!runtime::standalone_supports_media(path)) return base::fail("unsupported media type");
    // Opened once and closed at once: a file the measurement could never read
    // is refused before any window opens.
    std::ifstream probe(path, std::ios::binary);
    // A stream need not set errno when it fails to open, so a zero falls back to EACCES and the
    // error never carries a success code.
    if (!probe.is_open())
        return std::unexpected(
            base::Error::from_errno(errno ? errno : EACCES, "media is unreadable"));
    return {};
}

base::Result<CaptureSources> capture_sources_from_model(const base::CapturePlan& plan,
                                                        const app::AppModel& model) {
    CaptureSources sources;
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const auto& layer = model.layers[i];
        // Refuses the whole capture even when the same layer also has a video path.
        if (layer.live_source)
            return base::fail(fmt::format(
                "capture layer {} uses a live input; saved-workload capture requires file sources",
                i + 1));
        // Layers without a file are skipped but keep their numbering: files on layers 1 and 3 give
        // indexes 0 and 2, and a count of 2 to compare with the plan.
        if (layer.video_path) sources.emplace_back(base::LayerIndex(i), *layer.video_path);
    }
    if (sources.size() != plan.layers)
        return base::fail(fmt::format("capture expected {} sources but the preset assigns {}",
                                      plan.layers, sources.size()));
    if (!plan.preview_layer) return base::fail("preset capture requires an explicit preview layer");
    const bool previewed = std::any_of(sources.begin(), sources.end(), [&](const auto& s) {
        return s.first == *plan.preview_layer;
    });
    // The preview must be one of the collected sources; an index that merely exists in the model
    // is not enough.
    if (!previewed)
        return base::fail(
            fmt::format("capture preview layer {} has no source", plan.preview_layer->get() + 1));
    return sources;
}

bool hidden_cpu_baseline_settings(const base::CapturePlan& plan, const app::AppModel& model) {
    // A plan with no preview layer fails here too, since an empty optional compares unequal to any
    // index. A warm-up of exactly 30 s passes.
    if (plan.layers != 4 || !plan.output || !plan.output_monitor || !plan.preset ||
        plan.warmup < base::Duration::from_secs(30) || plan.preview_layer != base::LayerIndex(0))
        return false;
    // Exact comparisons on purpose: the baseline is defined by these values,
    // and a NaN fails every one of them.
    if (model.solo_layer || !(model.crossfader == 0.0f) || model.layers.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const auto& l = model.layers[i];
        // Indexes 0 and 1 must be on bus A, 2 and 3 on bus B.
        const auto bus = i < 2 ? app::CrossfaderBusAssignment::A : app::CrossfaderBusAssignment::B;
        if (l.crossfader_bus != bus || !(l.uniforms.opacity == 1.0f) || l.bypassed ||
            !l.loop_enabled)
            return false;
        for (float amount : {l.beat_pulse_opacity, l.beat_pulse_brightness, l.audio_pulse_opacity,
                             l.audio_pulse_brightness})
            if (!(amount == 0.0f)) return false;
        // Look pulses hold a list of amounts per trigger, and a single non-zero one modulates the
        // picture, so every entry is checked.
        for (const auto* looks : {&l.look_pulses.beat, &l.look_pulses.audio})
            for (float amount : *looks)
                if (!(amount == 0.0f)) return false;
    }
    return true;
}

base::Result<AppliedCapturePreset> apply_capture_preset(const base::CapturePlan& plan,
                                                        shell::IcedShell& shell) {
    if (!plan.preset) return base::fail("capture preset was not specified");
    // Keeps the text beside the parsed preset, so the JSON recorded at the end comes from this
    // same read even if the file changes meanwhile.
    auto read = core::preset::Preset::load_keeping_text(*plan.preset);
    if (!read)
        return std::unexpected(
            std::move(read.error())
                .context(fmt::format("capture preset {}", plan.preset->string())));
    // Exact media: what was saved is what is measured, or nothing is.
    shell::apply_preset_with_media_resolution(read->preset, shell.model, shell.ui,
                                              shell.midi_mappings,
                                              [](const fs::path&) { return std::nullopt; });
    // Read back from the model after applying, so the checks see what the shell will play rather
    // than what the file says.
    auto sources = capture_sources_from_model(plan, shell.model);
    if (!sources) return std::unexpected(std::move(sources.error()));
    // Checked only when the plan asks for the baseline; other preset captures may use any
    // crossfader, opacity or modulation.
    if (plan.hidden_cpu_baseline && !hidden_cpu_baseline_settings(plan, shell.model))
        return base::fail(std::string(HIDDEN_CPU_BASELINE_REFUSED));
    // Stops at the first bad file and names its layer and path.
    for (const auto& [layer, path] : *sources)
        if (auto valid = validate_capture_media(path); !valid)
            return std::unexpected(
                std::move(valid.error())
                    .context(fmt::format("capture layer {}: {}", layer.get() + 1, path.string())));
    // The record names the file as it was read: what the operator handed in,
    // not what this program would write of it.
    auto as_read = nlohmann::ordered_json::parse(read->text, nullptr, false);
    // Parsing was told not to throw, so malformed text arrives as a discarded value and must be
    // caught before dump.
    if (as_read.is_discarded())
        return base::fail(fmt::format("capture preset {} is not JSON", plan.preset->string()));
    // A restored layer is paused, and a capture measures playing sources: the
    // workload is the saved show playing.
    for (const auto& source : *sources) shell.model.layers[source.first.get()].playing = true;
    // The ordered JSON type keeps the file's key order, and dump without an indent writes it on
    // one line. The sources are moved out only here, after the loop above has used their indexes.
    return AppliedCapturePreset{std::move(*sources), as_read.dump()};
}

}  // namespace vantrel::ui::effects
