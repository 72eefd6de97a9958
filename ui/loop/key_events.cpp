/*
 * Turns key events into shortcut messages, dropping those a widget has captured, with arrow keys
 * as the exception for releases and repeats.
 */
#include "ui/loop/key_events.h"

namespace vantrel::ui::loop {

namespace m = shell::message;

shell::ShortcutKeyValue named_key(NamedKey key) {
    return {shell::ShortcutKeyValue::Kind::Named, static_cast<uint32_t>(key), {}};
}

bool is_arrow_key(const shell::ShortcutKeyValue& key) {
    // The cast below is meaningful only for the Named kind.
    if (key.kind != shell::ShortcutKeyValue::Kind::Named) return false;
    const auto k = static_cast<NamedKey>(key.named);
    return k == NamedKey::ArrowDown || k == NamedKey::ArrowLeft || k == NamedKey::ArrowRight ||
           k == NamedKey::ArrowUp;
}

std::optional<shell::IcedMessage> shortcut_message_for_key_parts(const KeyEventParts& p) {
    if (p.kind == KeyEventParts::Kind::Released) {
        // A captured arrow release still ends a held nudge.
        if (p.captured && !is_arrow_key(p.key)) return std::nullopt;
        return m::ShortcutKeyReleased{p.key};
    }
    if (p.captured) return std::nullopt;
    if (p.repeated) {
        // Other keys send one message per press, however long they are held, while a held arrow
        // keeps sending.
        if (!is_arrow_key(p.key)) return std::nullopt;
        return m::ShortcutKeyRepeated{p.key, p.modifiers};
    }
    return m::ShortcutKey{p.key, p.modifiers};
}

}  // namespace vantrel::ui::loop
