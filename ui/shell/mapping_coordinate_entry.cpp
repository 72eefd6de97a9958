/*
 * Turns typing in a coordinate field into at most one edit message per draft.
 * MappingCoordinateEntry holds the state: edited() starts a draft, submit() judges it through
 * mapping_coordinate_field::submission, and cancel() or a rebuild for something else drops it.
 * EntryProgram is the const adapter for the text input: the mutable entry lives in a std::any
 * passed into each call. Methods that return messages send nothing themselves; the adapter appends
 * them to the publish list.
 */
#include "ui/shell/mapping_coordinate_entry.h"

#include "ui/values/float_bits.h"

namespace vantrel::ui::shell {

namespace {

bool same_range(const std::optional<CoordinateRange>& a, const std::optional<CoordinateRange>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (values::same_bits(a->first, b->first) && values::same_bits(a->second, b->second));
}

}  // namespace

MappingCoordinateEntry::MappingCoordinateEntry(MappingCoordinateContext context,
                                               std::optional<CoordinateRange> range)
    : context_(context), range_(range) {}

std::string MappingCoordinateEntry::shown() const {
    // A submitted entry still shows the typed text, so the field does not jump back to the old
    // value before the next rebuild.
    if (entry_ != Entry::Idle) return draft_;
    return mapping_coordinate_field::canonical_text(context_).value_or("");
}

bool MappingCoordinateEntry::invalid() const {
    return entry_ == Entry::Draft &&
           std::holds_alternative<mapping_coordinate_field::Invalid>(
               mapping_coordinate_field::submission(context_, range_, draft_));
}

bool MappingCoordinateEntry::editable() const {
    return range_ && mapping_coordinate_field::canonical_text(context_);
}

std::vector<values::IcedMessage> MappingCoordinateEntry::focused() const {
    return {values::message::MappingCoordinateFocused{.field = context_.field}};
}

void MappingCoordinateEntry::edited(std::string text) {
    entry_ = Entry::Draft;
    draft_ = std::move(text);
}

MappingCoordinateEntry::Submitted MappingCoordinateEntry::submit() {
    // Enter with nothing typed, or again after a submission, acts as a cancel and gives the
    // keyboard up.
    if (entry_ != Entry::Draft) return {cancel(), true};
    const auto outcome = mapping_coordinate_field::submission(context_, range_, draft_);
    // The empty result keeps both the draft and the keyboard, so the operator can correct the
    // text.
    if (std::holds_alternative<mapping_coordinate_field::Invalid>(outcome)) return {};
    if (const auto* changed = std::get_if<mapping_coordinate_field::Changed>(&outcome)) {
        // The draft stays for shown() until rebuilt() clears it, and no MappingCoordinateReleased
        // goes out on this path.
        entry_ = Entry::Submitted;
        return {{values::message::MappingCoordinateSet{.field = context_.field,
                                                       .value = changed->value}},
                true};
    }
    // Valid text that changes nothing ends like a cancel, with no set message.
    return {cancel(), true};
}

std::vector<values::IcedMessage> MappingCoordinateEntry::cancel() {
    entry_ = Entry::Idle;
    draft_.clear();
    return {values::message::MappingCoordinateReleased{.field = context_.field}};
}

void MappingCoordinateEntry::rebuilt(MappingCoordinateContext context,
                                     std::optional<CoordinateRange> range) {
    // A draft survives only if field, value and range are all unchanged: text typed against 0.2 is
    // dropped when the value becomes 0.3. This has to be worked out before the members are
    // overwritten.
    const bool same = context.field == context_.field &&
                      values::same_bits(context.value, context_.value) && same_range(range, range_);
    context_ = context;
    range_ = range;
    if (!same || entry_ == Entry::Submitted) {
        entry_ = Entry::Idle;
        draft_.clear();
    }
}

namespace {

class EntryProgram final : public element::TextEntryProgram {
  public:
    EntryProgram(MappingCoordinateContext context, std::optional<CoordinateRange> range)
        : context_(context), range_(range) {}

    std::any create_state() const override { return MappingCoordinateEntry(context_, range_); }
    // The state outlives the program that made it, so a later program hands its own context and
    // range to the existing entry here.
    void rebuilt(std::any& state) const override { entry(state).rebuilt(context_, range_); }
    std::string shown(const std::any& state) const override { return entry(state).shown(); }
    bool invalid(const std::any& state) const override { return entry(state).invalid(); }
    bool editable(const std::any& state) const override { return entry(state).editable(); }
    void focused(std::any& state, std::vector<element::Message>& publish) const override {
        append(entry(state).focused(), publish);
    }
    void edited(std::any& state, std::string text) const override {
        entry(state).edited(std::move(text));
    }
    bool submit(std::any& state, std::vector<element::Message>& publish) const override {
        auto outcome = entry(state).submit();
        append(std::move(outcome.messages), publish);
        return outcome.release_keyboard;
    }
    void cancel(std::any& state, std::vector<element::Message>& publish) const override {
        append(entry(state).cancel(), publish);
    }

  private:
    // A state made by another kind of program is replaced, never misread.
    MappingCoordinateEntry& entry(std::any& state) const {
        if (!std::any_cast<MappingCoordinateEntry>(&state)) state = create_state();
        return *std::any_cast<MappingCoordinateEntry>(&state);
    }
    const MappingCoordinateEntry& entry(const std::any& state) const {
        if (const auto* e = std::any_cast<MappingCoordinateEntry>(&state)) return *e;
        // A const state cannot be replaced, so an idle entry is built instead. The reference holds
        // until the next such call on the same thread, which builds it anew.
        static thread_local std::optional<MappingCoordinateEntry> fresh;
        fresh.emplace(context_, range_);
        return *fresh;
    }
    static void append(std::vector<values::IcedMessage> messages,
                       std::vector<element::Message>& out) {
        for (auto& m : messages) out.emplace_back(std::move(m));
    }
    MappingCoordinateContext context_;
    std::optional<CoordinateRange> range_;
};

}  // namespace

std::shared_ptr<const element::TextEntryProgram> mapping_coordinate_entry_program(
    MappingCoordinateContext context, std::optional<CoordinateRange> range) {
    return std::make_shared<EntryProgram>(context, range);
}

}  // namespace vantrel::ui::shell
