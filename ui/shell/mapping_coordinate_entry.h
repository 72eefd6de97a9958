#pragma once
// The typing state of one mapping coordinate field: what the operator typed
// stays a private draft until Enter makes it exactly one edit; Escape, Tab,
// losing the keyboard or any change of what the field stands for throw it
// away. Qt-free: the widget forwards its events here and shows `shown()`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/element/element.h"
#include "ui/shell/mapping_coordinate_policy.h"

namespace vantrel::ui::shell {

class MappingCoordinateEntry {
  public:
    enum class Entry : uint8_t { Idle, Draft, Submitted };

    MappingCoordinateEntry(MappingCoordinateContext context, std::optional<CoordinateRange> range);

    // What the input shows: the canonical text while idle, else the typed text.
    std::string shown() const;
    // Only a draft that would not be accepted.
    bool invalid() const;
    // Typing and Enter are taken only with a range and a canonical text.
    bool editable() const;
    Entry entry() const { return entry_; }

    // The input gained the keyboard.
    std::vector<values::IcedMessage> focused() const;
    void edited(std::string text);
    struct Submitted {
        std::vector<values::IcedMessage> messages;
        bool release_keyboard = false;
    };
    Submitted submit();
    // Escape, Tab, the keyboard or the window's focus gone: back to idle.
    std::vector<values::IcedMessage> cancel();
    // The view was rebuilt for `context` and `range`: a draft for anything
    // else is dropped without a message; a submitted entry becomes idle.
    void rebuilt(MappingCoordinateContext context, std::optional<CoordinateRange> range);

  private:
    MappingCoordinateContext context_;
    std::optional<CoordinateRange> range_;
    Entry entry_ = Entry::Idle;
    std::string draft_;
};

// The entry as a text input's program: the widget keeps one entry from its
// first build and tells it each later build's context and range.
std::shared_ptr<const element::TextEntryProgram> mapping_coordinate_entry_program(
    MappingCoordinateContext context, std::optional<CoordinateRange> range);

}  // namespace vantrel::ui::shell
