#pragma once
// The control window as the sequence runtime sees it: layer flags, the loaded
// cells, the clip grid, the layer model, the launch schedule and the decoders.
// Decoder commands only start work (seeks are asynchronous).

#include "core/app/sequence_runtime.h"

namespace vantrel::ui::shell {

class IcedShell;

class ShellSequenceHost final : public core::app::SequenceHost {
  public:
    explicit ShellSequenceHost(IcedShell& shell) : shell_(shell) {}

    size_t layer_count() const override;
    bool capture_run_active() const override;
    bool has_layer_ui(base::LayerIndex layer) const override;
    bool loading(base::LayerIndex layer) const override;
    bool paused(base::LayerIndex layer) const override;
    void set_paused(base::LayerIndex layer, bool paused) override;
    void set_stopped_at_end(base::LayerIndex layer, bool stopped) override;
    std::optional<core::app::ClipCellRef> loaded_cell(base::LayerIndex layer) const override;
    core::app::SharedSequence sequence_for_layer(core::app::ClipCellRef cell,
                                                 base::LayerIndex layer) const override;
    const std::filesystem::path* video_path(base::LayerIndex layer) const override;
    bool playing(base::LayerIndex layer) const override;
    bool decoder_loops(base::LayerIndex layer) const override;
    core::app::LaunchSchedule& launch_schedule() override;
    const core::app::LaunchSchedule& launch_schedule() const override;
    bool has_decoder(base::LayerIndex layer) const override;
    base::Result<void> pause_decoder(base::LayerIndex layer) override;
    base::Result<void> seek_decoder(base::LayerIndex layer, base::Duration position,
                                    bool accurate) override;
    // The sequence ended: a cut still queued for its cell is not taken.
    void hold_pending_sequence_cut(base::LayerIndex layer, core::app::ClipCellRef cell) override;
    void sync_standalone_decoder_layer(base::LayerIndex layer) override;
    void rebuild_from_runtime() override;

  private:
    IcedShell& shell_;
};

}  // namespace vantrel::ui::shell
