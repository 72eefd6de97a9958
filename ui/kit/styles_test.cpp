/*
 * Pins the kit's looks and the small widgets built on them to exact palette entries, sizes and
 * messages. The style tests call the pure functions directly and compare fields. The widget tests
 * build an element, search or unwrap its tree, and check its style, its texts and the message
 * attached to a press. Expected looks are often written as a call to button_style, so those checks
 * tie a widget to a kind and not to particular colours, which the table test covers.
 */
#include "ui/kit/styles.h"

#include <gtest/gtest.h>

#include "core/settings/settings_save_queue.h"
#include "ui/kit/widgets.h"

namespace vantrel::ui::kit {
namespace {

using namespace palette;
using element::Color;
using S = ButtonStatus;

// One expected row of the button table. The border width is not stored, since the loop derives it
// from the border colour.
struct LookCase {
    ButtonKind kind;
    S status;
    std::optional<Color> background;
    Color text;
    Color border;  // transparent with width 0 when there is no border
};

TEST(KitButtonStyle, EveryKindAndStateMatchesTheTable) {
    // Stored in an optional, this is an engaged transparent colour, so a button that left its
    // background unset would fail the comparison.
    const Color clear = Color::transparent();
    const LookCase cases[] = {
        {ButtonKind::Raised, S::Active, CONTROL_HOVERED, TEXT, STRONG_HAIRLINE},
        {ButtonKind::Raised, S::Hovered, RAISED_CONTROL_HOVERED, TEXT, STRONG_HAIRLINE},
        {ButtonKind::Raised, S::Pressed, CONTROL, TEXT, STRONG_HAIRLINE},
        {ButtonKind::Standard, S::Active, CONTROL, TEXT, HAIRLINE},
        {ButtonKind::Standard, S::Pressed, BASE, TEXT, STRONG_HAIRLINE},
        {ButtonKind::Standard, S::Disabled, BASE, DISABLED_TEXT, HAIRLINE},
        {ButtonKind::Outlined, S::Active, clear, MUTED_TEXT, HAIRLINE},
        {ButtonKind::Outlined, S::Disabled, clear, DISABLED_TEXT, HAIRLINE},
        {ButtonKind::Ghost, S::Hovered, HOVER, TEXT, clear},
        {ButtonKind::QuietGhost, S::Active, clear, MUTED_TEXT, clear},
        {ButtonKind::QuietGhost, S::Hovered, HOVER, TEXT, clear},
        // Accent and Danger hover change only the border.
        {ButtonKind::Accent, S::Active, ACCENT, BASE, ACCENT},
        {ButtonKind::Accent, S::Hovered, ACCENT, BASE, TEXT},
        {ButtonKind::Accent, S::Pressed, ACCENT_PRESSED, BASE, ACCENT},
        {ButtonKind::Accent, S::Disabled, ACCENT_DEEP, DISABLED_TEXT, HAIRLINE},
        {ButtonKind::AccentText, S::Pressed, BASE, ACCENT, clear},
        {ButtonKind::AccentText, S::Disabled, clear, DISABLED_TEXT, clear},
        {ButtonKind::AccentOutline, S::Hovered, CONTROL_HOVERED, ACCENT, ACCENT},
        {ButtonKind::AccentOutline, S::Disabled, BASE, DISABLED_TEXT, HAIRLINE},
        {ButtonKind::Danger, S::Active, DANGER, BASE, DANGER},
        {ButtonKind::Danger, S::Hovered, DANGER, BASE, TEXT},
        // Pressed reverses the look: dark with the danger colour itself as text.
        {ButtonKind::Danger, S::Pressed, BASE, DANGER, DANGER},
    };
    for (const LookCase& c : cases) {
        // The enums are scoped and have no stream operator, so they are cast to int; a failure
        // then names the position of the kind and status.
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " state " << int(c.status));
        ButtonAppearance a = button_style(c.kind, c.status);
        EXPECT_EQ(a.background, c.background);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.border.color, c.border);
        // A clear border stands for no border and expects width 0; any other colour expects 1.
        EXPECT_EQ(a.border.width, c.border == clear ? 0 : 1);
        // Holds for borderless kinds too, because look keeps the control radius even at width 0.
        EXPECT_EQ(a.border.radius, 4);
    }
}

// Guards palette entries that depend on others: changing ACCENT alone, for example, makes the
// ACCENT_PRESSED and ACCENT_DEEP checks fail until they are mixed again.
TEST(KitButtonStyle, DerivedPaletteEntriesAreTheirMixes) {
    // Compares red, green and blue within a tolerance, since rounded constants need not match the
    // computed mix exactly. Alpha is not compared.
    auto near = [](Color a, Color b) {
        return std::abs(a.r - b.r) < 1e-4 && std::abs(a.g - b.g) < 1e-4 &&
               std::abs(a.b - b.b) < 1e-4;
    };
    EXPECT_TRUE(near(DISABLED_TEXT, element::mix(MUTED_TEXT, BASE, 0.32f)));
    EXPECT_TRUE(near(ACCENT_PRESSED, element::mix(ACCENT, BASE, 0.20f)));
    // The argument order matters: this entry starts from BASE and takes a little ACCENT, while
    // ACCENT_PRESSED starts from ACCENT.
    EXPECT_TRUE(near(ACCENT_DEEP, element::mix(BASE, ACCENT, 0.15f)));
    EXPECT_TRUE(near(DANGER_TEXT, element::mix(DANGER, TEXT, 0.30f)));
    EXPECT_TRUE(near(VIOLET_TEXT, element::mix(VIOLET, TEXT, 0.50f)));
    EXPECT_TRUE(near(RAISED_CONTROL_HOVERED, element::mix(CONTROL_HOVERED, TEXT, 0.10f)));
}

// Covers the precedence in both tab styles: disabled beats selected, and open changes only the
// resting background.
TEST(KitTabStyles, SelectedTabIsLitAtRestAndMenuTabShowsOpen) {
    EXPECT_EQ(dialog_tab_style(true, S::Active).text, TEXT);
    EXPECT_EQ(dialog_tab_style(false, S::Active).text, MUTED_TEXT);
    EXPECT_EQ(dialog_tab_style(false, S::Hovered).text, TEXT);
    EXPECT_EQ(dialog_tab_style(true, S::Disabled).text, DISABLED_TEXT);
    // A dialog tab has no background at all, whereas the closed menu tab below has an engaged
    // transparent one inherited from the Ghost look.
    EXPECT_FALSE(dialog_tab_style(true, S::Active).background);
    EXPECT_EQ(menu_tab_button_style(true, S::Active).background, HOVER);
    EXPECT_EQ(menu_tab_button_style(false, S::Active).background, Color::transparent());
    EXPECT_EQ(menu_tab_button_style(false, S::Hovered).border.radius, 0);
}

// Walks the border through rest, hover and focus. Disabled is checked by its value text, because
// its border is the same hairline as at rest.
TEST(KitInputStyle, BorderFollowsTheEditorState) {
    using I = element::InputStatus;
    EXPECT_EQ(input_style(I::Active).border.color, HAIRLINE);
    EXPECT_EQ(input_style(I::Hovered).border.color, STRONG_HAIRLINE);
    EXPECT_EQ(input_style(I::Focused).border.color, ACCENT);
    EXPECT_EQ(input_style(I::Disabled).value, DISABLED_TEXT);
}

// The last argument of chip selects the filled form. Filled puts the tone's text colour on BASE,
// while the plain form uses the tone's tint at 0.16 alpha as its background.
TEST(KitChips, FilledChipKeepsToneTextOnBaseSurface) {
    for (BadgeTone tone : {BadgeTone::Muted, BadgeTone::Neutral, BadgeTone::Accent,
                           BadgeTone::Violet, BadgeTone::Danger}) {
        auto filled = chip("X", tone, element::FontKind::Default, true);
        auto plain = chip("X", tone, element::FontKind::Default, false);
        const auto& fs = filled.as<element::Container>()->style;
        const auto& ps = plain.as<element::Container>()->style;
        EXPECT_EQ(fs.background, BASE);
        EXPECT_EQ(fs.text, tone_text_color(tone));
        EXPECT_EQ(ps.background, tone_tint(tone).with_alpha(0.16f));
        EXPECT_EQ(ps.border.radius, 2);
    }
    // Violet is one of the tones whose text and tint differ, so a mix-up of the two functions
    // would show here.
    EXPECT_EQ(tone_text_color(BadgeTone::Violet), VIOLET_TEXT);
    EXPECT_EQ(tone_tint(BadgeTone::Violet), VIOLET);
    // Status numbers 0 and 1 share the Accent tone; 2 gives Violet and 3 gives Danger.
    EXPECT_EQ(status_badge_tone(0), BadgeTone::Accent);
    EXPECT_EQ(status_badge_tone(1), BadgeTone::Accent);
    EXPECT_EQ(status_badge_tone(2), BadgeTone::Violet);
    EXPECT_EQ(status_badge_tone(3), BadgeTone::Danger);
    auto mono = metric_badge("60 fps", BadgeTone::Accent);
    EXPECT_EQ(mono.as<element::Container>()->child->as<element::Text>()->font,
              element::FontKind::Monospace);
}

TEST(KitMediaPrepBadge, LabelsAndTones) {
    using K = base::MediaPrepKind;
    // The extra parentheses around the expected value keep the preprocessor from splitting the
    // macro argument at the comma inside the braces.
    EXPECT_EQ(media_prep_badge_spec_for_kind(K::HapQ),
              (MediaPrepBadgeSpec{"HAP Q", BadgeTone::Accent}));
    EXPECT_EQ(media_prep_badge_spec_for_kind(K::ShortGopH264),
              (MediaPrepBadgeSpec{"Short GOP", BadgeTone::Accent}));
    EXPECT_EQ(media_prep_badge_spec_for_kind(K::PrepRecommended),
              (MediaPrepBadgeSpec{"Prep recommended", BadgeTone::Violet}));
    // No kind gives an empty element, so a caller can add the result to a layout without checking
    // first.
    EXPECT_TRUE(media_prep_badge(std::nullopt).is_empty());
    EXPECT_EQ(element::texts(media_prep_badge(K::HapHdr)), std::vector<std::string>{"HAP HDR"});
}

// Empty message types: the tests tell one press from another by type alone, through holds<T>().
struct Close {};
struct Save {};

// The widget helpers choose the look, and sends supplies the message separately.
TEST(KitButtons, CallerAttachesThePressMessage) {
    Button b = action_button("Launch");
    EXPECT_FALSE(b.on_press);  // draws disabled until a message is attached
    EXPECT_EQ(b.style(S::Disabled), button_style(ButtonKind::Standard, S::Disabled));
    Button sent = action_button("Launch").sends(Save{});
    EXPECT_TRUE(sent.on_press->holds<Save>());
    // Segmented and toggle buttons express their on state by switching to another kind, so the
    // comparison is with that kind's resting look.
    EXPECT_EQ(segmented_button("A", true).style(S::Active),
              button_style(ButtonKind::Accent, S::Active));
    EXPECT_EQ(segmented_button("A", false).padding, element::Padding(5, 10));
    EXPECT_EQ(danger_toggle_button("Blackout", true).style(S::Active),
              button_style(ButtonKind::Danger, S::Active));
    // When off, this toggle uses the Standard look and not ButtonKind::Outlined, despite its name.
    EXPECT_EQ(outlined_toggle_button("Solo", false).style(S::Active),
              button_style(ButtonKind::Standard, S::Active));
    EXPECT_EQ(matrix_action_button_content(element::Space{}).padding, element::Padding(4, 8));
}

// A dialog takes either a close message or a list of actions. The first form has a close button
// and two children in its column; the second has no close button and a third child holding the
// actions.
TEST(KitDialogFrame, CloseAndActionsAreExclusive) {
    Element with_close = dialog_frame("Preferences", element::Text{.content = "body"},
                                      {element::fixed(560)}, DialogClose{Close{}}, 680);
    // The close button is found by its label, the multiplication sign.
    auto close = element::find_button(with_close, "\u00d7");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->on_press->holds<Close>());
    EXPECT_TRUE(element::find_by_id(with_close, DIALOG_CLOSE_CONTENT_ID));
    const auto& frame = *with_close.as<element::Container>();
    // The last argument of dialog_frame becomes the height limit; the second dialog passes nullopt
    // for it.
    EXPECT_EQ(frame.max_height, 680);
    // Radius and shadow come from dialog_frame_style, so a change there must be matched here.
    EXPECT_EQ(frame.style.border.radius, 12);
    ASSERT_TRUE(frame.style.shadow);
    EXPECT_EQ(frame.style.shadow->offset_y, 18);
    EXPECT_EQ(frame.child->as<element::Column>()->children.size(), 2u);  // no footer

    std::vector<Element> actions{action_button("Accept").sends(Save{})};
    Element with_actions =
        dialog_frame("Terms", element::Text{.content = "body"}, {element::fixed(520)},
                     DialogActions{std::move(actions)}, std::nullopt);
    EXPECT_FALSE(element::find_button(with_actions, "\u00d7"));
    EXPECT_TRUE(element::find_button(with_actions, "Accept"));
    EXPECT_EQ(with_actions.as<element::Container>()->child->as<element::Column>()->children.size(),
              3u);
}

// Runs the notice through a default status, a failure and a success. Only the failure offers the
// retry button, which carries the message passed in.
TEST(KitSettingsNotice, MessageAndRetryFollowTheStatus) {
    using core::settings::SettingsSaveStatus;
    Element idle = settings_save_notice(SettingsSaveStatus(), Save{});
    // With nothing to report the notice is still a Column, just without children.
    EXPECT_TRUE(idle.as<element::Column>()->children.empty());
    Element failed =
        settings_save_notice(SettingsSaveStatus(SettingsSaveStatus::Failed{"disk full"}), Save{});
    EXPECT_EQ(element::texts(failed),
              (std::vector<std::string>{
                  "Changes work for this session but are not saved: disk full", "Retry saving"}));
    EXPECT_TRUE(element::find_button(failed, "Retry saving")->on_press->holds<Save>());
    Element saved = settings_save_notice(SettingsSaveStatus(SettingsSaveStatus::Saved{}), Save{});
    EXPECT_FALSE(element::find_button(saved, "Retry saving"));
}

// Two handles made from one shared image point at the same pixels but have different identities,
// so identity tells handles apart even when their content is the same.
TEST(KitImageHandle, SharesPixelsWithAFreshIdentity) {
    auto pixels = std::make_shared<element::ImageData>(
        element::ImageData{2, 1, std::vector<uint8_t>(8, 255)});
    auto a = ui_image_handle(pixels);
    auto b = ui_image_handle(pixels);
    EXPECT_EQ(a.data.get(), b.data.get());
    EXPECT_NE(a.identity, b.identity);
}

}  // namespace
}  // namespace vantrel::ui::kit
