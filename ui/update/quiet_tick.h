#pragma once
// Whether a tick changed what the window shows. An idle window still ticks:
// the MIDI reconnect's deadline and its probe's wake every 2 s while the
// window has the focus. Building the views for such a tick repaints the menu
// bar and costs more than everything else the idle window does.
//
// The proof is narrow on purpose. It is offered only while nothing runs that
// a tick moves: no layer holds media or a live input or loads one, the output
// is off, nothing is scheduled, fading, scrubbed or sequenced, no capture or
// start-up show runs and no open dialog refreshes on ticks; the loop has no
// tick need beyond those whose work writes nothing the views read. Then a tick
// reaches the shown state only through the view-model records it refreshes,
// the statuses it publishes (MIDI, frame health, audio input), the model, the
// beat display's clock and the lazy panels' snapshots; the watch copies them
// before the tick and compares them after it, and any action the tick applied
// or launch it fired counts as a change.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/time.h"
#include "core/app/deck_model.h"
#include "core/app/tempo_engine.h"
#include "ui/effects/loop_state.h"
#include "ui/values/presentation.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

class QuietTickWatch {
  public:
    // Nothing while something runs that a tick moves: that tick is shown.
    static std::optional<QuietTickWatch> begin(const shell::IcedShell& shell,
                                               const effects::LoopState& loop, base::Instant now);
    // True when the tick left everything the views read as it found it.
    bool unchanged(const shell::IcedShell& shell) const;

  private:
    struct Seen {
        view_model::IcedPrototypeState prototype;
        core::app::AppModel model;
        values::MidiStatus midi_status;
        values::FrameHealth frame_health;
        values::AudioInputStatus audio_input_status = values::AudioInputStatus::Off;
        std::optional<values::AudioAnalysisFrame> audio_analysis;
        core::app::BeatDisplayClock beat_clock;
        std::vector<uint64_t> matrix_rows;
        uint64_t browser_rows = 0;
        uint64_t actions_resolved = 0;
        uint64_t due_work_fired = 0;
        bool operator==(const Seen&) const;
    };
    static Seen seen(const shell::IcedShell& shell);
    explicit QuietTickWatch(Seen before) : before_(std::move(before)) {}
    Seen before_;
};

}  // namespace vantrel::ui::update
