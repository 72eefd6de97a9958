/*
 * Checks the wording and tones directly, then builds whole views from a test shell and searches
 * the resulting tree for texts and buttons. A view is a snapshot, so the tests change the shell
 * first and build again before looking at the result. The list checks depend on the 20 px line
 * height and 4 px spacing that monitor_rows uses, so a change there must be made here as well.
 */
#include "ui/views/performance_monitor.h"

#include "ui/views/menu_bar.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;

// Sets one flag per letter, so "LQ" means loading with queued work. Order and repeats do not
// matter, unknown letters are ignored, and an empty string leaves the facts at their defaults.
view_model::RuntimeLifecycleDisplayFacts facts(std::string_view flags) {
    view_model::RuntimeLifecycleDisplayFacts f;
    for (char c : flags) {
        if (c == 'L') f.loading = true;
        if (c == 'Q') f.queued = true;
        if (c == 'M') f.moving_video = true;
        if (c == 'S') f.still_playback = true;
        if (c == 'P') f.midi_polling = true;
        if (c == 'A') f.audio_input = true;
    }
    return f;
}

// Pins label and tone together for each combination, since the two functions walk the facts
// separately and could drift apart.
TEST(PerformanceMonitor, LifecycleSummaryFirstMatchingLineWins) {
    struct Case {
        std::string_view flags;
        std::string_view label;
        kit::BadgeTone tone;
    };
    // Several rows carry more flags than the label mentions, to prove which facts are dropped:
    // "LQMAP" says nothing of audio or MIDI, and "LQS" nothing of the still image.
    const Case cases[] = {
        {"LQMAP", "Load + video + queue active", tone::BAD},
        {"LQS", "Load + queue active", tone::ACCENT},
        {"LM", "Loading + video", tone::ACCENT},
        {"LA", "Load + audio", tone::ACCENT},
        {"L", "Media loading", tone::ACCENT},
        {"QM", "Video + queue active", tone::ACCENT},
        {"QS", "Still + queue active", tone::ACCENT},
        {"QA", "Queue + audio", tone::ACCENT},
        {"Q", "Queued work", tone::ACCENT},
        {"MSA", "Video + audio", tone::NEUTRAL},  // both playbacks count as moving
        {"MS", "Moving video", tone::NEUTRAL},
        {"SA", "Still + audio", tone::NEUTRAL},
        {"S", "Still playback", tone::NEUTRAL},
        {"AP", "Audio input", tone::NEUTRAL},  // audio wins over MIDI
        {"P", "MIDI polling", tone::NEUTRAL},
        {"", "Idle shell", tone::MUTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_lifecycle_summary_label(facts(c.flags)), c.label) << c.flags;
        EXPECT_EQ(runtime_lifecycle_summary_tone(facts(c.flags)), c.tone) << c.flags;
    }
    // With both playbacks set the reason must follow moving video too, as the label does. The
    // still text would claim that no ticks are needed.
    EXPECT_EQ(runtime_reason_tooltip(facts("MS")),
              "Moving-media playback is active, so the shell stays on tick polling for "
              "decoder/runtime advancement.");
    EXPECT_EQ(runtime_reason_tooltip(facts("P")),
              "MIDI polling is active for mappings or learn mode.");
    EXPECT_EQ(runtime_reason_tooltip(facts("")),
              "Nothing is asking the shell to wake beyond direct operator/file input.");
}

TEST(PerformanceMonitor, WakeTooltipsReadTheModeAndTheSubscriptions) {
    EXPECT_EQ(runtime_mode_tooltip("mixed/frames"),
              "Mixed wake policy. Frame redraws and polling are both active from overlapping "
              "runtime needs.");
    // The capital letter is deliberate: mode names match only in lower case, so this one falls
    // through to the general sentence.
    EXPECT_EQ(runtime_mode_tooltip("Polling"),
              "Canonical render mode from the standalone lifecycle execution plan.");
    // The first two rows put the words in different orders, because the function searches for them
    // and does not parse a list. The empty string stands for no periodic wake source.
    const std::pair<std::string_view, std::string_view> subs[] = {
        {"tick+deadline",
         "Tick polling and owned deadlines are active alongside input and worker events."},
        {"frames+tick+deadline",
         "Tick polling, frame redraws and owned deadlines are active alongside input and worker "
         "events."},
        {"frames", "Frame redraws are active in addition to keyboard/file events."},
        {"", "Keyboard and file events only. No periodic wake source is active."},
    };
    for (auto [in, out] : subs) EXPECT_EQ(runtime_subscription_tooltip(in), out) << in;
}

// The lines of the fixed-pitch list under the section titled `title`.
std::vector<const Element*> list_lines(const Element& section) {
    // Collects pointers into the given tree, so the tree must outlive them. The spacing of 4 alone
    // is not enough, because the metric tables use it too; their children are rows, not boxes or
    // spaces, and so fail the pitch test.
    std::vector<const Element*> out;
    walk(section, [&](const Element& e) {
        // Once one list has been collected, the check that out is empty keeps later matches from
        // being added to it.
        if (auto* c = e.as<Column>(); c && c->spacing == 4 && !c->children.empty() && out.empty()) {
            bool pitch = true;
            for (const auto& l : c->children) {
                const auto* box = l.as<Container>();
                const auto* space = l.as<Space>();
                // A real line is a container and a padding line is a space, so both kinds are
                // accepted if they are 20 px high. One child that fits neither rejects the whole
                // column.
                pitch &= (box && box->height == fixed(20)) || (space && space->height == fixed(20));
            }
            if (pitch)
                for (const auto& l : c->children) out.push_back(&l);
        }
        return false;
    });
    return out;
}

TEST(PerformanceMonitor, ListsKeepTheirLinesWhileSourcesComeAndGo) {
    EXPECT_EQ(idle_layers_label(1), "1 idle layer");
    EXPECT_EQ(idle_layers_label(3), "3 idle layers");

    std::vector<Element> two;
    two.push_back(Text{.content = "a"});
    two.push_back(Text{.content = "b"});
    // Two lines and a minimum of five give three blanks, which count as lines but add no text.
    Element rows = monitor_rows(std::move(two), 5);
    EXPECT_EQ(list_lines(rows).size(), 5u);
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"a", "b"}));
    // One line more than the minimum, to show that it is a lower bound and nothing is cut off.
    std::vector<Element> six(6, Text{.content = "x"});
    EXPECT_EQ(list_lines(monitor_rows(std::move(six), 5)).size(), 6u);

    auto shell = make_shell();
    auto& t = shell->operator_telemetry;
    // The number in the inner braces is the source kind: 3 shows as "NV12" and 0 as "Loading".
    t.layer_rows = {{"L1", "1920x1080 playing", {3}}, {"L2", "loading", {0}}};
    t.idle_layer_count = 0;
    Element view = performance_monitor_view(*shell);
    EXPECT_TRUE(has_text(view, "NV12"));
    EXPECT_TRUE(has_text(view, "Loading"));
    EXPECT_FALSE(has_text(view, "No active sources"));
    // With no rows and four idle layers, the placeholder and the idle count must appear together.
    t.layer_rows.clear();
    t.idle_layer_count = 4;
    view = performance_monitor_view(*shell);
    EXPECT_TRUE(has_text(view, "No active sources"));
    EXPECT_TRUE(has_text(view, "4 idle layers"));
    EXPECT_TRUE(has_text(view, "No visible program layers"));
}

TEST(PerformanceMonitor, ShowsTheSnapshotAndTogglesFramePhases) {
    auto shell = make_shell();
    auto& t = shell->operator_telemetry;
    t.status = "Watch";
    t.tone = view_model::StatusBadgeTone::Warning;
    t.window_label = "CURRENT 5s";
    t.badges = {{"Active 2", view_model::StatusBadgeTone::Good}};
    t.summary_rows = {{"UI update", "avg 1.20ms / peak 3.00ms / 16.67ms budget",
                       view_model::StatusBadgeTone::Good}};
    // Emptied so that the later check finds the warm-up text and not a table.
    t.perf_rows.clear();
    Element hidden = performance_monitor_view(*shell);
    for (const char* s : {"Local runtime measurements · no diagnostics upload", "Watch",
                          "CURRENT 5s", "Active 2", "UI update", "Performance", "Runtime",
                          "Active sources", "Program output", "CANVAS", "No MIDI messages yet"})
        EXPECT_TRUE(has_text(hidden, s)) << s;
    EXPECT_FALSE(has_text(hidden, "Frame phases"));
    auto toggle = sent_as<values::message::Menu>(find_button(hidden, "Show frame phases"));
    // Stops the test here if the button sends no menu message, as the next check dereferences the
    // result.
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(
        std::holds_alternative<values::menu_interaction::ToggleFramePhases>(toggle->interaction));

    // Set by hand because the button only sends a message and nothing here handles it.
    shell->menu.show_frame_phases = true;
    Element shown = performance_monitor_view(*shell);
    EXPECT_TRUE(has_text(shown, "Frame phases"));
    EXPECT_TRUE(has_text(shown, "Frame-phase samples are warming up."));
    EXPECT_TRUE(find_button(shown, "Hide frame phases"));
    // One sample is enough to replace the warm-up text with the table.
    t.perf_rows = {{"View build", "avg 0.40ms", view_model::StatusBadgeTone::Neutral}};
    EXPECT_TRUE(has_text(performance_monitor_view(*shell), "View build"));
    EXPECT_EQ(telemetry_badge_tone(view_model::StatusBadgeTone::Critical), tone::BAD);
    // The status called Neutral maps to the MUTED tone, not to the NEUTRAL one.
    EXPECT_EQ(telemetry_badge_tone(view_model::StatusBadgeTone::Neutral), tone::MUTED);
}

TEST(PerformanceMonitor, RuntimeBadgeNeedsTheWholeLifecycle) {
    auto shell = make_shell();
    auto& top = shell->prototype.top_bar;
    // Clearing the mode label alone must be enough to suppress the badge.
    top.runtime_mode_label.reset();
    EXPECT_FALSE(has_text(performance_monitor_view(*shell), "Polling · Idle shell"));
    // All three values have to be set before the badge appears. The mode is given in lower case
    // and the chip shows it as "Polling".
    top.runtime_mode_label = "polling";
    top.runtime_subscription_label = "tick";
    top.runtime_lifecycle = view_model::RuntimeLifecycleDisplayFacts{};
    top.midi_activity_label = "CC 7 = 64";
    Element view = performance_monitor_view(*shell);
    EXPECT_TRUE(has_text(view, "Polling · Idle shell"));
    EXPECT_TRUE(has_text(view, "CC 7 = 64"));
    // The tooltip is matched as one string, which also pins the order of its three parts and the
    // single spaces between them.
    EXPECT_TRUE(has_text(view,
                         "Polling wake policy. Tick stays active while due work or loading needs "
                         "follow-up. Tick polling is "
                         "active in addition to keyboard/file events. Idle shell: Nothing is "
                         "asking the shell to wake "
                         "beyond direct operator/file input."));
}

}  // namespace
}  // namespace vantrel::ui::views
