/*
 * Defines the commands a key can run, the chords that trigger them and the map between the two.
 * Constant rows give commands their ids, labels, default chords and actions, and all_commands()
 * expands them into one fixed order that defaults, saving and loading walk. Key events and saved
 * names both pass through KeyChord::make, so they reach the Keymap in the same form.
 * key_command_action then turns a command into an app action, using a snapshot of the model. Saved
 * keymaps hold only the differences from the defaults, so loading starts from the defaults and
 * applies the saved entries over them.
 */
#include "core/control_inputs/keymap.h"
#include "base/text_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vantrel::core::control_inputs {

namespace {

namespace action = app::action;

// The saved text is matched exactly on load, so changing it makes chords already stored under the
// old spelling load as unbound. The label is only for display and can change freely.
struct NamedKeyName {
    NamedKey key;
    std::string_view saved;
    std::string_view label;
};
// A named key missing from both this table and INSERT_KEY cannot be part of a chord, because
// KeyChord::make refuses it; Enter, Tab and Escape are such keys. Keep the array size equal to the
// number of rows: a larger size would add rows with empty names.
constexpr std::array<NamedKeyName, 21> BINDABLE_NAMED_KEYS{{
    {NamedKey::F1, "f1", "F1"},
    {NamedKey::F2, "f2", "F2"},
    {NamedKey::F3, "f3", "F3"},
    {NamedKey::F4, "f4", "F4"},
    {NamedKey::F5, "f5", "F5"},
    {NamedKey::F6, "f6", "F6"},
    {NamedKey::F7, "f7", "F7"},
    {NamedKey::F8, "f8", "F8"},
    {NamedKey::F9, "f9", "F9"},
    {NamedKey::F10, "f10", "F10"},
    {NamedKey::F11, "f11", "F11"},
    {NamedKey::F12, "f12", "F12"},
    {NamedKey::Space, "space", "Space"},
    {NamedKey::ArrowLeft, "left", "\u2190"},
    {NamedKey::ArrowRight, "right", "\u2192"},
    {NamedKey::ArrowUp, "up", "\u2191"},
    {NamedKey::ArrowDown, "down", "\u2193"},
    {NamedKey::Home, "home", "Home"},
    {NamedKey::End, "end", "End"},
    {NamedKey::PageUp, "pageup", "PgUp"},
    {NamedKey::PageDown, "pagedown", "PgDn"},
}};
constexpr NamedKeyName INSERT_KEY{NamedKey::Insert, "insert", "Ins"};

// Serves both as the test for whether a named key may be bound and as the lookup of its names. The
// result points into constant storage, and null means the key cannot be bound.
const NamedKeyName* bindable(NamedKey key) {
    if (key == INSERT_KEY.key) return &INSERT_KEY;
    for (const auto& n : BINDABLE_NAMED_KEYS)
        if (n.key == key) return &n;
    return nullptr;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). The two bytes C3 A9
// count as one character, while a letter followed by a combining accent counts as two. The text is
// not checked for being well formed.
size_t utf8_code_points(std::string_view text) {
    return static_cast<size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ASCII lower and upper case; other scripts are kept as typed.
using base::text::ascii_lower;
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The character must already be lower case: this skips KeyChord::make, which lowers the text of
// key events, so a default of 'F' would never match a key press.
KeyChord plain_key(char c) {
    return KeyChord{Key::character(std::string(1, c)), false, false, false};
}
KeyChord plain_named(NamedKey k) {
    return KeyChord{Key::named_key(k), false, false, false};
}

// Turns a zero-based index into the number shown to people. Widening before the addition makes 255
// give 256 instead of wrapping to 0.
size_t saturating_display(uint8_t index) {
    return static_cast<size_t>(index) + 1;
}

// Becomes part of the ids in saved keymaps, so a change of wording here would leave existing
// entries unmatched on load.
std::string layer_word(const KeyLayer& layer) {
    return layer.fixed ? fmt::format("layer{}", layer.fixed->display_number())
                       : std::string("selected");
}

// A default chord: one plain character or one named key, no modifiers.
struct DefaultChord {
    char character = 0;
    NamedKey named = NamedKey::Other;

    // The character wins when both are set, and a row with neither has no default. This is why a 0
    // in the layer table's chord columns means "no default chord".
    std::optional<KeyChord> chord() const {
        if (character != 0) return plain_key(character);
        if (named != NamedKey::Other) return plain_named(named);
        return std::nullopt;
    }
};
constexpr DefaultChord on_char(char c) {
    return {c, NamedKey::Other};
}
constexpr DefaultChord on_named(NamedKey k) {
    return {0, k};
}

using Action = std::optional<app::AppAction>;

// Everything about a command without data, in one row: its debug name, the id
// saved keymaps use, its label, its default chord, the Keyboard Shortcuts
// dialog's list that shows it and what it does.
struct PlainCommand {
    KeyCommand::Kind kind;
    std::string_view name;
    std::string_view id;
    std::string_view label;
    DefaultChord chord;
    KeyGuideList guide;
    // A plain function pointer, so the lambdas in the rows can capture nothing and must read all
    // state from the context. An empty result means there is no model action to send.
    Action (*action)(const KeyActionContext&);
};
using K = KeyCommand::Kind;
using G = KeyGuideList;
constexpr std::array<PlainCommand, 12> PLAIN_COMMANDS{{
    {K::ToggleOutput, "ToggleOutput", "toggle_output", "Toggle output", on_char('f'),
     G::OutputAndTempo,
     [](const KeyActionContext& c) -> Action {
         // Asks for a definite state, not a flip, so the context must carry the current output
         // state: with an outdated output_enabled the key would request the state the output is
         // already in.
         return action::SetOutput{c.output_enabled ? app::OutputAction::Disable
                                                   : app::OutputAction::Enable};
     }},
    {K::OutputBlackout, "OutputBlackout", "blackout", "Blackout output", on_named(NamedKey::F9),
     G::OutputAndTempo,
     [](const KeyActionContext&) -> Action { return action::ToggleOutputBlackout{}; }},
    {K::OutputFreeze, "OutputFreeze", "freeze", "Freeze output", on_named(NamedKey::F10),
     G::OutputAndTempo,
     [](const KeyActionContext&) -> Action { return action::ToggleOutputFreeze{}; }},
    {K::SequenceGo, "SequenceGo", "sequence_go", "Sequence GO", on_named(NamedKey::Space), G::None,
     [](const KeyActionContext&) -> Action { return action::SequenceGo{}; }},
    {K::TapTempo, "TapTempo", "tap_tempo", "Tap tempo", on_char('t'), G::OutputAndTempo,
     [](const KeyActionContext&) -> Action { return action::TapTempo{}; }},
    // Assignment mode is the control window's own state, not a model action.
    {K::MidiAssignment, "MidiAssignment", "midi_assignment", "MIDI assignment mode", on_char('m'),
     G::OutputAndTempo, [](const KeyActionContext&) -> Action { return std::nullopt; }},
    {K::CrossfaderA, "CrossfaderA", "crossfader_a", "Crossfader to A", on_char('1'), G::Crossfader,
     [](const KeyActionContext&) -> Action { return action::SetCrossfader{0.0f}; }},
    {K::CrossfaderCenter, "CrossfaderCenter", "crossfader_center", "Crossfader to center",
     on_char('2'), G::Crossfader,
     [](const KeyActionContext&) -> Action { return action::SetCrossfader{0.5f}; }},
    {K::CrossfaderB, "CrossfaderB", "crossfader_b", "Crossfader to B", on_char('3'), G::Crossfader,
     [](const KeyActionContext&) -> Action { return action::SetCrossfader{1.0f}; }},
    {K::CrossfaderNudgeLeft, "CrossfaderNudgeLeft", "crossfader_nudge_left",
     "Nudge crossfader left", on_named(NamedKey::ArrowLeft), G::Crossfader,
     [](const KeyActionContext&) -> Action { return action::NudgeCrossfader{-0.05f}; }},
    {K::CrossfaderNudgeRight, "CrossfaderNudgeRight", "crossfader_nudge_right",
     "Nudge crossfader right", on_named(NamedKey::ArrowRight), G::Crossfader,
     [](const KeyActionContext&) -> Action { return action::NudgeCrossfader{0.05f}; }},
    {K::ResetAllEffects, "ResetAllEffects", "reset_all_effects", "Reset effects on all layers",
     on_char('r'), G::OutputAndTempo,
     [](const KeyActionContext&) -> Action { return action::ResetAllEffects{}; }},
}};

// plain_command() uses the kind's numeric value as a table index. This check stops the build when
// a row or an enumerator moves, which would otherwise give commands each other's ids and actions.
// It also forces the plain kinds to hold the values 0 to 11.
constexpr bool plain_rows_in_kind_order() {
    for (size_t i = 0; i < PLAIN_COMMANDS.size(); ++i) {
        if (static_cast<size_t>(PLAIN_COMMANDS[i].kind) != i) return false;
    }
    return true;
}
static_assert(plain_rows_in_kind_order(), "a plain command's row sits at its kind's index");

// Null for the kinds that carry data, whose values lie past the table. The switches below call
// this in their default branch and rely on a non-null result, so a new kind with data needs its
// own case in id(), label(), debug(), default_chord() and key_command_action().
const PlainCommand* plain_command(K kind) {
    const auto i = static_cast<size_t>(kind);
    return i < PLAIN_COMMANDS.size() ? &PLAIN_COMMANDS[i] : nullptr;
}

// The same for each layer action; the default chords are for the selected
// layer, Layer 1 and Layer 2 (the other layers have none).
struct LayerActionRow {
    LayerKeyAction action;
    std::string_view name;
    std::string_view id;
    std::string_view label;
    std::array<char, 3> chords;
};
constexpr std::array<LayerActionRow, LAYER_KEY_ACTION_COUNT> LAYER_ACTIONS{{
    {LayerKeyAction::PlayPause, "PlayPause", "play_pause", "Play / pause", {0, 0, 0}},
    {LayerKeyAction::Restart, "Restart", "restart", "Restart clip", {'g', 'z', 'x'}},
    {LayerKeyAction::RestartOnBeat,
     "RestartOnBeat",
     "restart_on_beat",
     "Restart on next beat",
     {'h', 'c', 'v'}},
    {LayerKeyAction::RestartOnBar,
     "RestartOnBar",
     "restart_on_bar",
     "Restart on next bar",
     {'j', 'b', 'n'}},
    {LayerKeyAction::Solo, "Solo", "solo", "Solo", {0, 0, 0}},
    {LayerKeyAction::Bypass, "Bypass", "bypass", "Bypass", {0, 0, 0}},
    {LayerKeyAction::ResetEffects,
     "ResetEffects",
     "reset_effects",
     "Reset effects",
     {'e', 'q', 'w'}},
    {LayerKeyAction::ClearWarp, "ClearWarp", "clear_warp", "Clear warp", {'d', 'a', 's'}},
}};

constexpr bool layer_rows_in_order() {
    for (size_t i = 0; i < LAYER_ACTIONS.size(); ++i) {
        if (static_cast<size_t>(LAYER_ACTIONS[i].action) != i) return false;
    }
    return true;
}
static_assert(layer_rows_in_order(), "a layer action's row sits at its index");

// Indexes directly, relying on the compile-time order check above; the action must be one of the
// declared enumerators.
const LayerActionRow& layer_action_row(LayerKeyAction action) {
    return LAYER_ACTIONS[static_cast<size_t>(action)];
}

// The order matters beyond listing: from_saved() binds in this order, so when two saved entries
// claim the same chord, the command that comes later here keeps it.
std::vector<KeyCommand> build_all_commands() {
    std::vector<KeyCommand> out;
    // 12 plain commands, 4 scenes, 4 layer selections, 8 columns, and for each of 5 layer targets
    // 8 cells and 8 actions: 12 + 4 + 4 + 8 + 5 * 16 = 108. It is only a reservation, so a stale
    // number costs a reallocation and nothing else.
    out.reserve(108);
    for (const auto& row : PLAIN_COMMANDS) out.push_back(KeyCommand::plain(row.kind));
    for (uint8_t i = 0; i < 4; ++i) out.push_back(KeyCommand::go_scene(i));
    for (uint8_t i = 0; i < 4; ++i) out.push_back(KeyCommand::select_layer(i));
    for (uint8_t i = 0; i < 8; ++i) out.push_back(KeyCommand::launch_column(i));
    for (const auto& layer : KeyLayer::all()) {
        for (uint8_t s = 0; s < 8; ++s) out.push_back(KeyCommand::play_cell(layer, s));
        for (const auto& row : LAYER_ACTIONS)
            out.push_back(KeyCommand::layer_action(layer, row.action));
    }
    return out;
}

// Column 0 is the selected layer, and a fixed layer uses its index plus one. Restart on the layer
// with index 1 reads column 2 of {'g', 'z', 'x'} and gets 'x'. Fixed layers with index 2 or more
// have no column, so they return before the lookup.
std::optional<KeyChord> default_layer_chord(const KeyLayer& layer, LayerKeyAction action) {
    size_t column = 0;
    if (layer.fixed) {
        if (layer.fixed->get() > 1) return std::nullopt;
        column = layer.fixed->get() + 1;
    }
    return on_char(layer_action_row(action).chords[column]).chord();
}

}  // namespace

std::array<KeyLayer, 5> KeyLayer::all() {
    return {KeyLayer::selected(), KeyLayer::layer(0), KeyLayer::layer(1), KeyLayer::layer(2),
            KeyLayer::layer(3)};
}

std::string KeyLayer::label() const {
    return fixed ? fmt::format("Layer {}", fixed->display_number()) : std::string("Selected");
}

// A fixed layer that does not exist gives nothing, while a selection past the end falls back to
// the last layer: selected 5 with count 3 gives 2. The zero test must come before the clamp, since
// count - 1 would wrap around for an unsigned zero.
std::optional<base::LayerIndex> KeyLayer::resolve(base::LayerIndex selected, size_t count) const {
    if (fixed) {
        if (fixed->get() < count) return *fixed;
        return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    return base::LayerIndex(std::min(selected.get(), count - 1));
}

std::string_view layer_key_action_id(LayerKeyAction action) {
    return layer_action_row(action).id;
}

std::string_view layer_key_action_label(LayerKeyAction action) {
    return layer_action_row(action).label;
}

// These strings are the keys of the saved keymap, so they must stay distinct and unchanged between
// releases. Numbers are one-based: cell index 0 on the selected layer is "play_cell_selected_1".
std::string KeyCommand::id() const {
    using K = Kind;
    switch (kind) {
        case K::GoScene:
            return fmt::format("go_scene_{}", saturating_display(index));
        case K::SelectLayer:
            return fmt::format("select_layer_{}", saturating_display(index));
        case K::LaunchColumn:
            return fmt::format("launch_column_{}", saturating_display(index));
        case K::PlayCell:
            return fmt::format("play_cell_{}_{}", layer_word(layer), saturating_display(index));
        case K::Layer:
            return fmt::format("{}_{}", layer_word(layer), layer_key_action_id(action));
        default:
            return std::string(plain_command(kind)->id);
    }
}

std::string KeyCommand::label() const {
    using K = Kind;
    switch (kind) {
        case K::GoScene:
            return fmt::format("Go scene {}", saturating_display(index));
        case K::SelectLayer:
            return fmt::format("Select Layer {}", saturating_display(index));
        case K::LaunchColumn:
            return fmt::format("Launch column {}", saturating_display(index));
        case K::PlayCell:
            if (layer.fixed)
                return fmt::format("Play cell {} on Layer {}", saturating_display(index),
                                   layer.fixed->display_number());
            return fmt::format("Play cell {} on the selected layer", saturating_display(index));
        case K::Layer:
            if (layer.fixed)
                return fmt::format("{} on Layer {}", layer_key_action_label(action),
                                   layer.fixed->display_number());
            return fmt::format("{} on the selected layer", layer_key_action_label(action));
        default:
            return std::string(plain_command(kind)->label);
    }
}

// Indexes stay zero-based here, unlike in id() and label(): the scene that id() calls "go_scene_1"
// prints as GoScene(0).
std::string KeyCommand::debug() const {
    const auto layer_debug = [&] {
        return layer.fixed ? fmt::format("Fixed(LayerIndex({}))", layer.fixed->get())
                           : std::string("Selected");
    };
    switch (kind) {
        case Kind::GoScene:
            return fmt::format("GoScene({})", index);
        case Kind::SelectLayer:
            return fmt::format("SelectLayer({})", index);
        case Kind::LaunchColumn:
            return fmt::format("LaunchColumn({})", index);
        case Kind::PlayCell:
            return fmt::format("PlayCell({}, {})", layer_debug(), index);
        case Kind::Layer:
            return fmt::format("Layer({}, {})", layer_debug(), layer_action_row(action).name);
        default:
            return std::string(plain_command(kind)->name);
    }
}

std::optional<KeyChord> KeyCommand::default_chord() const {
    switch (kind) {
        case K::GoScene:
            // Indexes 0 to 3 give the keys 4 to 7, between the crossfader's 1 to 3 and the layer
            // selection keys that begin at 8. Raising the limit would run into those.
            if (index < 4) return plain_key(static_cast<char>('4' + index));
            return std::nullopt;
        case K::SelectLayer: {
            static constexpr std::array<char, 4> KEYS{'8', '9', '0', '-'};
            if (index < 4) return plain_key(KEYS[index]);
            return std::nullopt;
        }
        case K::LaunchColumn:
            return std::nullopt;
        case K::PlayCell:
            // Relies on F1 to F8 having consecutive values, so index 7 gives F8. The limit also
            // keeps clear of F9 and F10, the defaults for blackout and freeze.
            if (!layer.fixed && index < 8)
                return plain_named(
                    static_cast<NamedKey>(static_cast<uint32_t>(NamedKey::F1) + index));
            return std::nullopt;
        case K::Layer:
            return default_layer_chord(layer, action);
        default:
            return plain_command(kind)->chord.chord();
    }
}

// Built on the first call and kept in a static, so the returned span stays valid after the
// function returns.
std::span<const KeyCommand> all_commands() {
    static const std::vector<KeyCommand> ALL = build_all_commands();
    return ALL;
}

std::vector<KeyCommand> key_guide_list_commands(KeyGuideList list) {
    std::vector<KeyCommand> out;
    // None marks a row that no list shows. Without this return, asking for None would match such
    // rows and list SequenceGo.
    if (list == KeyGuideList::None) return out;
    for (const auto& row : PLAIN_COMMANDS)
        if (row.guide == list) out.push_back(KeyCommand::plain(row.kind));
    return out;
}

// Brings a key into the one form the map compares, whether it comes from an event or a saved name.
// Nothing is returned for chords that cannot be bound: any with the logo modifier, an unlisted
// named key, an unidentified key, or text that is empty or longer than one character.
std::optional<KeyChord> KeyChord::make(const Key& key, const KeyModifiers& modifiers) {
    if (modifiers.logo) return std::nullopt;
    KeyChord chord{{}, modifiers.shift, modifiers.ctrl, modifiers.alt};
    switch (key.kind) {
        case Key::Kind::Named:
            if (!bindable(key.named)) return std::nullopt;
            chord.key = Key::named_key(key.named);
            return chord;
        case Key::Kind::Character:
            if (utf8_code_points(key.text) != 1) return std::nullopt;
            // Space can arrive as a named key or as the text " ". Chord equality includes the kind
            // of key, so both are folded into the named form to find the same entry.
            if (key.text == " ") {
                chord.key = Key::named_key(NamedKey::Space);
                return chord;
            }
            // Case is dropped because Shift is recorded separately: "F" with Shift becomes shift
            // plus "f", distinct from plain "f", and "F" without Shift, as Caps Lock can give,
            // still matches plain "f".
            chord.key = Key::character(ascii_lower(key.text));
            return chord;
        case Key::Kind::Unidentified:
            return std::nullopt;
    }
    return std::nullopt;
}

// The fixed order of Ctrl, Alt, Shift gives each chord a single spelling, such as "ctrl+shift+f".
// from_saved_name() accepts the modifiers in any order.
std::string KeyChord::modifier_prefix(std::string_view ctrl_word, std::string_view alt_word,
                                      std::string_view shift_word) const {
    std::string out;
    if (ctrl) (out += ctrl_word) += '+';
    if (alt) (out += alt_word) += '+';
    if (shift) (out += shift_word) += '+';
    return out;
}

std::string KeyChord::label() const {
    std::string out = modifier_prefix("Ctrl", "Alt", "Shift");
    if (key.kind == Key::Kind::Named) {
        if (const auto* n = bindable(key.named)) out += n->label;
    } else {
        out += ascii_upper(key.text);
    }
    return out;
}

// Writes the character as stored, since make() has already lowered it. The plus key with Ctrl
// becomes "ctrl++", which from_saved_name() handles as a special case.
std::string KeyChord::saved_name() const {
    std::string out = modifier_prefix("ctrl", "alt", "shift");
    if (key.kind == Key::Kind::Named) {
        if (const auto* n = bindable(key.named)) out += n->saved;
    } else {
        out += key.text;
    }
    return out;
}

std::optional<KeyChord> KeyChord::from_saved_name(std::string_view text) {
    std::string_view modifiers_part, key_part;
    // A final plus is the key itself, not a separator. "ctrl++" splits into the key "+" and the
    // modifiers "ctrl+", and a lone "+" is the plain plus key. Searching for the last plus first
    // would leave an empty key.
    if (!text.empty() && text.back() == '+') {
        key_part = "+";
        modifiers_part = text.substr(0, text.size() - 1);
    } else if (const auto at = text.rfind('+'); at != std::string_view::npos) {
        key_part = text.substr(at + 1);
        modifiers_part = text.substr(0, at);
    } else {
        key_part = text;
    }
    KeyModifiers mods;
    while (!modifiers_part.empty()) {
        const auto at = modifiers_part.find('+');
        const auto piece = modifiers_part.substr(0, at);
        modifiers_part =
            at == std::string_view::npos ? std::string_view{} : modifiers_part.substr(at + 1);
        // Repeated separators are tolerated: "ctrl++alt+f" yields the pieces "ctrl", an empty one
        // and "alt". Any other unknown piece, including "Ctrl" in capitals, rejects the whole
        // name.
        if (piece.empty()) continue;
        if (piece == "ctrl")
            mods.ctrl = true;
        else if (piece == "alt")
            mods.alt = true;
        else if (piece == "shift")
            mods.shift = true;
        else
            return std::nullopt;
    }
    // Assumes a character and replaces it when the text is a named key's saved name. Those names
    // all have at least two characters, so they cannot hide a single-character key. An unknown
    // word stays a character and is refused by make() for its length.
    Key key = Key::character(std::string(key_part));
    if (key_part == INSERT_KEY.saved) key = Key::named_key(INSERT_KEY.key);
    for (const auto& n : BINDABLE_NAMED_KEYS)
        if (key_part == n.saved) key = Key::named_key(n.key);
    return make(key, mods);
}

// Compares the key alone and ignores modifiers, so the release of a key is still recognised after
// its modifiers were let go. Because it does not go through make(), it has to repeat the treatment
// of Space as text and the lowering of case.
bool KeyChord::is_on_key(const Key& event_key) const {
    if (key.kind == Key::Kind::Named) {
        if (event_key.kind == Key::Kind::Named) return event_key.named == key.named;
        return key.named == NamedKey::Space && event_key.kind == Key::Kind::Character &&
               event_key.text == " ";
    }
    return event_key.kind == Key::Kind::Character && ascii_lower(event_key.text) == key.text;
}

// The modifiers take bits 1 to 3, the named key starts at bit 4 and the kind at bit 12. The
// highest NamedKey value, 99, shifted by 4 is 1584, below 4096, so these parts do not overlap.
// Collisions with the text hash cost only time, as the map still compares chords.
size_t KeyChordHash::operator()(const KeyChord& c) const {
    size_t h = std::hash<std::string>{}(c.key.text);
    h ^= (static_cast<size_t>(c.key.named) << 4) ^ (static_cast<size_t>(c.key.kind) << 12);
    return h ^ (static_cast<size_t>(c.shift) << 1) ^ (static_cast<size_t>(c.ctrl) << 2) ^
           (static_cast<size_t>(c.alt) << 3);
}

// Packs kind, index, layer and action from bits 0, 8, 16 and 24. The selected layer counts as 0
// and a fixed one as its index plus one, which keeps "selected" apart from the first layer.
size_t KeyCommandHash::operator()(const KeyCommand& c) const {
    const size_t layer = c.layer.fixed ? c.layer.fixed->get() + 1 : 0;
    return static_cast<size_t>(c.kind) | (static_cast<size_t>(c.index) << 8) | (layer << 16) |
           (static_cast<size_t>(c.action) << 24);
}

KeyActionContext KeyActionContext::from_model(const app::AppModel& model,
                                              std::optional<base::LayerIndex> selected,
                                              bool output_enabled) {
    KeyActionContext ctx;
    ctx.layer_count = model.layers.size();
    const size_t sel = selected ? selected->get() : 0;
    // No selection counts as the first layer, and one past the end as the last. With no layers the
    // 0 is only a filler: KeyLayer::resolve() returns nothing when the count is zero.
    ctx.selected_layer =
        base::LayerIndex(ctx.layer_count == 0 ? 0 : std::min(sel, ctx.layer_count - 1));
    for (size_t i = 0; i < 4 && i < model.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        ctx.playing[i] = model.layers[i].playing;
        ctx.soloed[i] = model.layer_soloed(layer);
        ctx.bypassed[i] = model.layer_bypassed(layer);
    }
    ctx.output_enabled = output_enabled;
    return ctx;
}

// An empty result means there is nothing to send to the model: the target layer does not exist, or
// the command is MidiAssignment, which the caller has to handle itself. Layers are checked against
// the context, while scene and column indexes are passed on as they are.
std::optional<app::AppAction> key_command_action(const KeyCommand& command,
                                                 const KeyActionContext& ctx) {
    switch (command.kind) {
        case K::GoScene:
            return action::TriggerClipScene{app::SceneIndex(command.index)};
        case K::SelectLayer:
            if (command.index < ctx.layer_count)
                return action::SelectPerformanceTargetLayer{base::LayerIndex(command.index)};
            return std::nullopt;
        case K::LaunchColumn:
            return action::TriggerClipColumn{app::SlotIndex(command.index)};
        case K::PlayCell: {
            const auto layer = command.layer.resolve(ctx.selected_layer, ctx.layer_count);
            if (!layer) return std::nullopt;
            return action::TriggerClipSlot{*layer, app::SlotIndex(command.index)};
        }
        case K::Layer:
            break;
        default:
            return plain_command(command.kind)->action(ctx);
    }
    const auto resolved = command.layer.resolve(ctx.selected_layer, ctx.layer_count);
    if (!resolved) return std::nullopt;
    const auto layer = *resolved;
    // Layers past the fourth carry no flags here: they count as stopped,
    // unsoloed and not bypassed.
    const size_t i = layer.get();
    const bool playing = i < 4 && ctx.playing[i];
    const bool soloed = i < 4 && ctx.soloed[i];
    const bool bypassed = i < 4 && ctx.bypassed[i];
    switch (command.action) {
        // Play/pause, solo and bypass are worked out from the snapshot and sent as definite
        // requests, so a playing layer gets PauseLayer and a soloed one gets false. The context
        // should therefore be built afresh for each key press.
        case LayerKeyAction::PlayPause:
            if (playing) return action::PauseLayer{layer};
            return action::PlayLayer{layer};
        case LayerKeyAction::Restart:
            return action::RestartLayer{layer};
        case LayerKeyAction::RestartOnBeat:
            return action::ScheduleRestart{layer, app::QuantizedRestart::Beat};
        case LayerKeyAction::RestartOnBar:
            return action::ScheduleRestart{layer, app::QuantizedRestart::Bar};
        case LayerKeyAction::Solo:
            return action::SetLayerSoloed{layer, !soloed};
        case LayerKeyAction::Bypass:
            return action::SetLayerBypassed{layer, !bypassed};
        case LayerKeyAction::ResetEffects:
            return action::ResetLayerEffects{layer};
        case LayerKeyAction::ClearWarp:
            return action::ResetLayerWarp{layer};
    }
    return std::nullopt;
}

// The default chords must all differ. The displaced command that bind() returns is ignored here,
// so a repeated chord would silently go to the later command, and to_saved() would then record the
// earlier one as cleared.
Keymap Keymap::defaults() {
    Keymap map;
    for (const auto& command : all_commands())
        if (auto chord = command.default_chord()) map.bind(command, *chord);
    return map;
}

// Keeps the two maps exact mirrors, with at most one chord per command and one command per chord.
// If TapTempo moves from "t" to "f", "t" becomes free, ToggleOutput loses "f" and is returned as
// displaced. Clearing first also means that rebinding a command to its own chord reports nothing
// displaced.
std::optional<KeyCommand> Keymap::bind(const KeyCommand& command, const KeyChord& chord) {
    clear(command);
    std::optional<KeyCommand> displaced;
    if (auto it = commands_by_chord_.find(chord); it != commands_by_chord_.end()) {
        displaced = it->second;
        // Must run before the next line, which overwrites the old command that serves as the
        // lookup key here.
        chords_by_command_.erase(it->second);
        it->second = command;
    } else {
        commands_by_chord_.emplace(chord, command);
    }
    chords_by_command_.insert_or_assign(command, chord);
    return displaced;
}

void Keymap::clear(const KeyCommand& command) {
    if (auto it = chords_by_command_.find(command); it != chords_by_command_.end()) {
        // The chord is read through the iterator, so this entry has to go before the one the
        // iterator points to.
        commands_by_chord_.erase(it->second);
        chords_by_command_.erase(it);
    }
}

std::optional<KeyChord> Keymap::chord_for(const KeyCommand& command) const {
    if (auto it = chords_by_command_.find(command); it != chords_by_command_.end())
        return it->second;
    return std::nullopt;
}

// Modifiers must match exactly: with a command on plain "f", Ctrl+F finds nothing.
std::optional<KeyCommand> Keymap::command_for(const Key& key, const KeyModifiers& modifiers) const {
    const auto chord = KeyChord::make(key, modifiers);
    if (!chord) return std::nullopt;
    if (auto it = commands_by_chord_.find(*chord); it != commands_by_chord_.end())
        return it->second;
    return std::nullopt;
}

// Follows the current bindings, not the defaults, and ignores modifiers: while SequenceGo is on
// Space, the answer for Space is true even if Shift is held.
bool Keymap::key_runs_runtime_only_command(const Key& key) const {
    for (auto kind : {K::OutputBlackout, K::OutputFreeze, K::SequenceGo})
        if (auto chord = chord_for(KeyCommand::plain(kind)); chord && chord->is_on_key(key))
            return true;
    return false;
}

SavedKeymap Keymap::to_saved() const {
    SavedKeymap out;
    for (const auto& command : all_commands()) {
        const auto current = chord_for(command);
        // Commands still on their default are left out, so they follow the default table on the
        // next load. Moving TapTempo to "f" saves two entries: "tap_tempo" as "f", and
        // "toggle_output" as empty because it lost its key. Two empty values compare equal, so an
        // unbound command without a default is not saved either.
        if (current == command.default_chord()) continue;
        out.emplace(command.id(), current ? std::optional(current->saved_name()) : std::nullopt);
    }
    return out;
}

Keymap Keymap::from_saved(const SavedKeymap& saved, ReservedChord reserved) {
    Keymap map = defaults();
    std::vector<std::pair<KeyCommand, const std::optional<std::string>*>> named;
    // Walking the known commands instead of the saved entries skips unknown ids and fixes the
    // binding order. The stored pointers refer into saved, which outlives this function's use of
    // them.
    for (const auto& command : all_commands())
        if (auto it = saved.find(command.id()); it != saved.end())
            named.emplace_back(command, &it->second);
    // Removes the defaults of all named commands up front, so an entry that is empty, unreadable
    // or reserved leaves its command without a key instead of on its default.
    for (const auto& [command, value] : named) map.clear(command);
    for (const auto& [command, value] : named) {
        if (!value->has_value()) continue;
        auto chord = KeyChord::from_saved_name(**value);
        // A saved chord can also displace a command that has no entry: "tap_tempo" as "f" on its
        // own leaves ToggleOutput unbound. A null reserved callback turns that check off.
        if (chord && !(reserved && reserved(*chord))) map.bind(command, *chord);
    }
    return map;
}

KeyboardState KeyboardState::from_saved(const SavedKeymap& saved, ReservedChord reserved) {
    KeyboardState state;
    state.keymap = Keymap::from_saved(saved, reserved);
    return state;
}

std::optional<std::string> KeyboardState::label_for(const KeyCommand& command) const {
    if (auto chord = keymap.chord_for(command)) return chord->label();
    return std::nullopt;
}

void KeyboardState::release_key(const Key& key) {
    // Matches the key without its modifiers, so letting go of Ctrl before the key still ends the
    // hold.
    if (auto chord = keymap.chord_for(KeyCommand::plain(KeyCommand::Kind::ToggleOutput));
        chord && chord->is_on_key(key))
        output_toggle_held = false;
}

}  // namespace vantrel::core::control_inputs
