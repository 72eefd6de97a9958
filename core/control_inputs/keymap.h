#pragma once
// The performance keyboard: a closed set of bindable commands, the chords that
// run them, their saved form in the settings file and the show action each
// command runs. A chord runs at most one command and a command has at most
// one chord.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/layer_index.h"
#include "core/app/app_action.h"
#include "core/control_inputs/control_settings.h"
#include "core/control_inputs/key.h"

namespace vantrel::core::control_inputs {

struct KeyLayer {
    // None: the selected performance target layer.
    std::optional<base::LayerIndex> fixed;

    static KeyLayer selected() { return {}; }
    static KeyLayer layer(size_t index) { return {base::LayerIndex(index)}; }
    static std::array<KeyLayer, 5> all();
    std::string label() const;
    // The layer index a command acts on, when the show has it.
    std::optional<base::LayerIndex> resolve(base::LayerIndex selected, size_t count) const;
    bool operator==(const KeyLayer&) const = default;
};

enum class LayerKeyAction : uint8_t {
    PlayPause,
    Restart,
    RestartOnBeat,
    RestartOnBar,
    Solo,
    Bypass,
    ResetEffects,
    ClearWarp,
};
inline constexpr size_t LAYER_KEY_ACTION_COUNT = 8;
std::string_view layer_key_action_id(LayerKeyAction action);
std::string_view layer_key_action_label(LayerKeyAction action);

struct KeyChord;

struct KeyCommand {
    enum class Kind : uint8_t {
        ToggleOutput,
        OutputBlackout,
        OutputFreeze,
        SequenceGo,
        TapTempo,
        MidiAssignment,
        CrossfaderA,
        CrossfaderCenter,
        CrossfaderB,
        CrossfaderNudgeLeft,
        CrossfaderNudgeRight,
        ResetAllEffects,
        GoScene,
        SelectLayer,
        LaunchColumn,
        PlayCell,
        Layer,
    };
    Kind kind = Kind::ToggleOutput;
    // The scene, layer, column or slot (zero-based) of the commands with data.
    uint8_t index = 0;
    KeyLayer layer;                                     // PlayCell, Layer
    LayerKeyAction action = LayerKeyAction::PlayPause;  // Layer

    static KeyCommand plain(Kind k) { return {k, 0, {}, LayerKeyAction::PlayPause}; }
    static KeyCommand go_scene(uint8_t scene) { return {Kind::GoScene, scene, {}, {}}; }
    static KeyCommand select_layer(uint8_t layer) { return {Kind::SelectLayer, layer, {}, {}}; }
    static KeyCommand launch_column(uint8_t slot) { return {Kind::LaunchColumn, slot, {}, {}}; }
    static KeyCommand play_cell(KeyLayer layer, uint8_t slot) {
        return {Kind::PlayCell, slot, layer, {}};
    }
    static KeyCommand layer_action(KeyLayer layer, LayerKeyAction action) {
        return {Kind::Layer, 0, layer, action};
    }

    std::string id() const;
    std::string label() const;
    std::string debug() const;
    std::optional<KeyChord> default_chord() const;
    bool operator==(const KeyCommand&) const = default;
};

// All 108 commands, in the order that drives defaults, loading and saving.
std::span<const KeyCommand> all_commands();

// The lists of commands without data that the Keyboard Shortcuts dialog shows
// side by side; each such command's row names its list (or none).
enum class KeyGuideList : uint8_t { None, OutputAndTempo, Crossfader };
struct KeyGuideListRow {
    KeyGuideList list;
    std::string_view caption;
};
inline constexpr std::array<KeyGuideListRow, 2> KEY_GUIDE_LISTS{{
    {KeyGuideList::OutputAndTempo, "OUTPUT AND TEMPO"},
    {KeyGuideList::Crossfader, "CROSSFADER"},
}};
// The commands of one list, in the order of their rows.
std::vector<KeyCommand> key_guide_list_commands(KeyGuideList list);

struct KeyChord {
    Key key;  // a bindable named key or one lower-case character
    bool shift = false, ctrl = false, alt = false;

    // None when the key cannot be bound (Logo held, other named keys,
    // multi-character text, unidentified).
    static std::optional<KeyChord> make(const Key& key, const KeyModifiers& modifiers);
    static std::optional<KeyChord> from_saved_name(std::string_view text);
    std::string modifier_prefix(std::string_view ctrl_word, std::string_view alt_word,
                                std::string_view shift_word) const;
    std::string label() const;
    std::string saved_name() const;
    // The event's key is the chord's key, modifiers ignored.
    bool is_on_key(const Key& key) const;
    bool operator==(const KeyChord&) const = default;
};

struct KeyChordHash {
    size_t operator()(const KeyChord& c) const;
};
struct KeyCommandHash {
    size_t operator()(const KeyCommand& c) const;
};

// What a command needs of the show to become an action.
struct KeyActionContext {
    base::LayerIndex selected_layer{};
    size_t layer_count = 0;
    std::array<bool, 4> playing{}, soloed{}, bypassed{};
    bool output_enabled = false;

    static KeyActionContext from_model(const app::AppModel& model,
                                       std::optional<base::LayerIndex> selected,
                                       bool output_enabled);
};

// The show action a command runs; none for MidiAssignment and for commands
// naming a layer the show does not have.
std::optional<app::AppAction> key_command_action(const KeyCommand& command,
                                                 const KeyActionContext& context);

// The chords the program keeps for its fixed commands: a saved binding to one
// of them is dropped on load.
using ReservedChord = bool (*)(const KeyChord&);

class Keymap {
  public:
    static Keymap defaults();
    // Binds and returns the command that lost the chord.
    std::optional<KeyCommand> bind(const KeyCommand& command, const KeyChord& chord);
    void clear(const KeyCommand& command);
    std::optional<KeyChord> chord_for(const KeyCommand& command) const;
    std::optional<KeyCommand> command_for(const Key& key, const KeyModifiers& modifiers) const;
    bool key_runs_runtime_only_command(const Key& key) const;
    SavedKeymap to_saved() const;
    static Keymap from_saved(const SavedKeymap& saved, ReservedChord reserved = nullptr);
    size_t bound_count() const { return chords_by_command_.size(); }
    bool operator==(const Keymap& o) const { return chords_by_command_ == o.chords_by_command_; }

  private:
    std::unordered_map<KeyChord, KeyCommand, KeyChordHash> commands_by_chord_;
    std::unordered_map<KeyCommand, KeyChord, KeyCommandHash> chords_by_command_;
};

struct KeyboardState {
    std::optional<std::string> notice;
    std::optional<KeyCommand> capture;
    Keymap keymap = Keymap::defaults();
    // The ToggleOutput key is held: auto-repeat presses do not toggle again.
    bool output_toggle_held = false;

    static KeyboardState from_saved(const SavedKeymap& saved, ReservedChord reserved = nullptr);
    bool capturing() const { return capture.has_value(); }
    std::optional<std::string> label_for(const KeyCommand& command) const;
    void release_key(const Key& key);
};

}  // namespace vantrel::core::control_inputs
