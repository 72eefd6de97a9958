/*
 * Checks the scene strip by calling the layout callbacks directly with chosen sizes, so no window
 * or real layout pass is needed. The fixture puts four scenes on a shell and renders the whole
 * strip; the later tests build single cards, or ask the width rule alone. Controls are then found
 * by id or label, and the messages they hold are compared with the expected scene actions.
 */
#include "ui/views/scene_strip.h"

#include <gtest/gtest.h>

#include "ui/views/view_names.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using testing::action_of;
using testing::iced_of;
using testing::within;

// Gives each special case its own scene: only index 1 has a name, only index 2 has a saved look,
// and the viewed index is active. All four name the viewed scene as copy source, so for that scene
// alone the source equals the scene itself.
std::vector<view_model::IcedSceneButtonState> four_scenes(size_t viewed) {
    std::vector<view_model::IcedSceneButtonState> out;
    for (size_t i = 0; i < 4; ++i) {
        view_model::IcedSceneButtonState s;
        s.scene_index = act::SceneIndex(i);
        s.scene_name = i == 1 ? "Chorus" : "";
        s.is_active = i == viewed;
        s.duplicate_from_scene = act::SceneIndex(viewed);
        s.has_saved_mix = i == 2;
        s.midi_button_label = "M";
        out.push_back(s);
    }
    return out;
}

// The shell is built from the helper declared above it, and members are initialised in that order,
// so the two must not be swapped. Index 1 is the viewed scene throughout the fixture's tests.
struct StripFixture : ::testing::Test {
    testing::ShellForViews views;
    std::unique_ptr<shell::IcedShell> shell = views.build();
    void SetUp() override { shell->prototype.media_browser.scene_buttons = four_scenes(1); }
    Element strip_at(float width) {
        const Element strip = scene_management_strip(*shell);
        // Running the callback by hand replaces the layout pass. The tree may outlive the local
        // strip because the callback works on copies of the scenes.
        return strip.as<Responsive>()->build(Size{width, 200});
    }
};

// Widths are taken on both sides of each limit: 960 and 959, then 640 and 639. Four scenes fill
// each row evenly, so the expected counts add up to 4 in every case.
TEST_F(StripFixture, CardsComeFourTwoOrOneToARowByWidth) {
    struct Case {
        float width;
        std::vector<size_t> per_row;
    } cases[] = {{1920, {4}},   {960, {4}},          {959, {2, 2}},
                 {640, {2, 2}}, {639, {1, 1, 1, 1}}, {320, {1, 1, 1, 1}}};
    for (const auto& c : cases) {
        const Element root = strip_at(c.width);
        const auto* row = root.as<Row>();
        ASSERT_TRUE(row);
        // The title and the column of rows are siblings, so the title appears once however many
        // rows there are.
        ASSERT_EQ(row->children.size(), 2u);
        EXPECT_EQ(texts(row->children[0]), std::vector<std::string>{"SCENES"});
        const auto* rows = row->children[1].as<Column>();
        ASSERT_TRUE(rows);
        std::vector<size_t> counts;
        for (const auto& r : rows->children) counts.push_back(r.as<Row>()->children.size());
        EXPECT_EQ(counts, c.per_row) << c.width;
    }
}

// Goes through all four scenes to prove that each control carries its own scene index and not that
// of a neighbour or of the viewed scene. Ids count from 1 while actions count from 0.
TEST_F(StripFixture, ButtonsAndMenuSendTheirSceneActions) {
    const Element root = strip_at(1920);
    for (size_t i = 0; i < 4; ++i) {
        const act::SceneIndex scene(i);
        const std::string n = std::to_string(i + 1);
        auto view = find_button(within(root, "scene-view-" + n), "View");
        auto go = find_button(within(root, "scene-go-" + n), "Go scene");
        ASSERT_TRUE(view && go);
        EXPECT_EQ(action_of(view->on_press), act::AppAction(act::SelectClipScene{scene}));
        EXPECT_EQ(action_of(go->on_press), act::AppAction(act::TriggerClipScene{scene}));
        const Element more = within(root, "scene-more-" + n);
        const auto* pick = more.as<Container>()->child->as<PickList>();
        ASSERT_TRUE(pick);
        EXPECT_EQ(pick->face, "More");
        // The viewed scene cannot be copied onto itself, so its menu is one option shorter.
        const bool viewed = i == 1;
        const std::vector<std::string> expected =
            viewed ? std::vector<std::string>{"Save look", "Clear"}
                   : std::vector<std::string>{"Save look", "Copy here", "Clear"};
        EXPECT_EQ(pick->options, expected);
        EXPECT_EQ(action_of(pick->on_select(0)), act::AppAction(act::SaveClipSceneMix{scene}));
        // "Clear" is last in both menus, at position 1 for the viewed scene and 2 for the others,
        // so its place is taken from the length of the list.
        EXPECT_EQ(action_of(pick->on_select(pick->options.size() - 1)),
                  act::AppAction(act::ClearClipScene{scene}));
        // Position 1 means "Copy here" only in the longer menu; for the viewed scene it is
        // "Clear". The expected action copies from the viewed scene, index 1, into the card's own.
        if (!viewed) {
            EXPECT_EQ(action_of(pick->on_select(1)),
                      act::AppAction(act::DuplicateClipScene{act::SceneIndex(1), scene}));
        }
    }
}

TEST_F(StripFixture, NameFieldRenamesOnEveryEditAndSubmitsItsIdentity) {
    const Element root = strip_at(1920);
    std::optional<TextInput> field;
    // Stops at the field of the second scene by returning true, and keeps a copy so that its
    // callbacks can be called after the walk.
    walk(root, [&](const Element& e) {
        const auto* t = e.as<TextInput>();
        if (!t || t->id != "scene-name-2") return false;
        field = *t;
        return true;
    });
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value, "Chorus");
    EXPECT_EQ(field->placeholder, "Scene name");
    const auto edited = field->on_input("Chorus 2");
    const auto* e = std::get_if<values::message::TextInputEdited>(iced_of(edited));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, act::AppAction(act::SetClipSceneName{act::SceneIndex(1), "Chorus 2"}));
    // The field with id "scene-name-2" identifies itself by index 1.
    EXPECT_EQ(e->input, (values::ActiveTextInput{values::ActiveTextInput::Kind::SceneName, 1}));
    const auto* s = std::get_if<values::message::TextInputSubmitted>(iced_of(field->on_submit));
    ASSERT_TRUE(s);
    // Submitting must carry no action, since the edits have already sent the name. It must still
    // identify the same input as the edit did.
    EXPECT_FALSE(s->action);
    EXPECT_EQ(s->input, e->input);
}

TEST_F(StripFixture, SavedLookShowsAChipElseAOnePixelSpacer) {
    const auto scenes = four_scenes(0);
    const Element with_look = scene_management_card(scenes[2], false);
    const Element without = scene_management_card(scenes[3], false);
    // The first child of a card's body is the responsive part, built here at a width that puts
    // header and actions in one row. The searches below therefore see the texts of both.
    auto header_of = [](const Element& card) {
        const auto* body = card.as<Container>()->child->as<Column>();
        return body->children[0].as<Responsive>()->build(Size{800, 60});
    };
    const Element a = header_of(with_look), b = header_of(without);
    auto has = [](const Element& e, std::string_view text) {
        const auto t = texts(e);
        return std::find(t.begin(), t.end(), text) != t.end();
    };
    EXPECT_TRUE(has(a, "Look saved"));
    // The tooltip text is part of the tree without any hovering, and its number is the index plus
    // one.
    EXPECT_TRUE(has(a, "Scene 3 has a saved look. Go scene recalls it."));
    EXPECT_FALSE(has(b, "Look saved"));
    bool spacer = false;
    // The flag keeps its value once set, because the walk goes on over the remaining elements
    // after a match.
    walk(b, [&](const Element& e) {
        const auto* s = e.as<Space>();
        spacer = spacer || (s && s->width == fixed(1));
        return false;
    });
    EXPECT_TRUE(spacer);
}

TEST(SceneCardLayout, ActionsGoUnderTheHeaderWhenTheNameFieldWouldBeNarrow) {
    const auto scenes = four_scenes(0);
    // The width passed in is the inner one, to which the card adds 16 px of padding before it
    // decides, so 300 is judged as a 316 px card.
    auto arrangement = [&](float width) {
        const Element card = scene_management_card(scenes[3], false);
        const auto* body = card.as<Container>()->child->as<Column>();
        return body->children[0].as<Responsive>()->build(Size{width, 60});
    };
    // Wide cards put header and actions in one row, narrow ones in a column.
    EXPECT_TRUE(arrangement(900).as<Row>());
    EXPECT_TRUE(arrangement(300).as<Column>());
    // These two calls take the full card width. At 480 the name field keeps 201 px, above the 180
    // it needs; at 380 it would keep only 101.
    EXPECT_TRUE(scene_card_actions_beside_header(480, false));
    EXPECT_FALSE(scene_card_actions_beside_header(380, false));
    // The look chip takes room from the name field.
    EXPECT_FALSE(scene_card_actions_beside_header(480, true));
}

}  // namespace
}  // namespace vantrel::ui::views
