// The Sequence dock as an operator uses it on the demo show: layer 4's red
// cell made into a sequence, the yellow clip dragged in from Sources, a hold
// on the first clip and a fade on the second, played and read from the output
// window beside the control window (the clock and the playhead running, both
// waiting at the hold until GO); the second block dragged before the first,
// played, undone, played again, saved and opened again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/testing/test_time.h"
#include "control_operator.h"
#include "core/preset/template_file.h"
#include "core/settings/app_settings.h"
#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double BOX[] = {0.66, 0.60, 0.90, 0.68};  // layer 4 on the output
Rgb box_of(const Image& i) {
    return i.mean(BOX[0], BOX[1], BOX[2], BOX[3]);
}

// The timeline's ruler band and clip blocks, and a block's outline.
constexpr Rgb BAND{46, 43, 49};
constexpr Rgb EDGE{97, 95, 100};
constexpr Rgb HOLD{173, 161, 187};
constexpr Rgb FADE{64, 52, 76};

Image crop(const Image& i, const Box4& b) {
    Image out{b.width(), b.height(), {}};
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(i.rgb.begin() + (ptrdiff_t(y + b.y0) * i.width + b.x0) * 3,
                    size_t(out.width) * 3, out.rgb.begin() + ptrdiff_t(y) * out.width * 3);
    return out;
}

// The timeline canvas: found by its ruler, a band 22 px tall, the widest of its colour.
struct Timeline {
    int left = 0, right = 0, top = 0;
    int ruler_y() const { return top + 11; }
    int clip_y() const { return top + 57; }
    Box4 box() const { return {left, top, right, top + 94}; }
};
std::optional<Timeline> timeline_of(const Image& shot) {
    std::optional<Box4> ruler;
    for (const auto& b : areas_of(shot, BAND, 3, 200, 19))
        if (b.height() <= 23 && (!ruler || b.width() > ruler->width())) ruler = b;
    if (!ruler) return std::nullopt;
    return Timeline{ruler->x0 - 1, ruler->x1, ruler->y0};
}

// The x of every edge between two blocks along the clip row (the canvas's own
// ends excepted), left to right.
std::vector<int> block_edges(const Image& shot, const Timeline& t) {
    auto edge = [&](int x, int y) {
        const Rgb c = shot.at(x, y);
        return c.max_channel_distance(EDGE) <= 14 || c.max_channel_distance(ACCENT) <= 14;
    };
    std::vector<int> xs;
    for (int x = t.left + 4; x < t.right - 4; ++x)
        if (edge(x, t.top + 52) && edge(x, t.top + 84) && (xs.empty() || x - xs.back() > 3))
            xs.push_back(x);
    return xs;
}

// A block's fill (or its fade wedge) at the clip row's middle.
bool block_at(const Image& shot, const Timeline& t, int x) {
    const Rgb c = shot.at(x, t.top + 57);
    return c.max_channel_distance(BAND) <= 6 || c.max_channel_distance(FADE) <= 6;
}

// The fade wedge's colour just inside a block's top-left corner.
bool wedge_at(const Image& shot, const Timeline& t, int block_left) {
    return shot.at(block_left + 4, t.top + 31).max_channel_distance(FADE) <= 8;
}

// The x of every hold flag on the ruler: a flag is a few pixels wide at the
// ruler's top, a playhead waiting at a hold one line.
std::vector<int> hold_flags(const Image& shot, const Timeline& t) {
    const auto flag = [&](int x) { return shot.at(x, t.top + 2).max_channel_distance(HOLD) <= 14; };
    std::vector<int> xs;
    for (int x = t.left; x + 2 < t.right; ++x)
        if (flag(x) && flag(x + 1) && flag(x + 2) && (xs.empty() || x - xs.back() > 12))
            xs.push_back(x);
    return xs;
}

// The toolbar's buttons, left to right, as the centres of their labels (a lit
// button is one run of ink), on the row of the lit cell button.
struct Toolbar {
    int y = 0;
    std::vector<int> x;
    std::vector<std::pair<int, int>> runs;
    std::vector<Box4> lit;  // its lit buttons, left to right
};
std::optional<Toolbar> toolbar_of(const Image& shot, int below) {
    // The first row of lit buttons.
    std::vector<Box4> lit;
    for (const auto& b : areas_of(shot, ACCENT, 8, 14, 16))
        if (b.y0 > below && b.height() < 40) lit.push_back(b);
    if (lit.empty()) return std::nullopt;
    const int top = std::min_element(lit.begin(), lit.end(), [](const Box4& a, const Box4& b) {
                        return a.y0 < b.y0;
                    })->y0;
    std::erase_if(lit, [&](const Box4& b) { return b.y0 > top + 4; });
    std::sort(lit.begin(), lit.end(), [](const Box4& a, const Box4& b) { return a.x0 < b.x0; });
    Toolbar t{lit[0].cy(), {}, {}, lit};
    t.runs = ink_runs(shot, lit[0].y0 + 3, lit[0].y1 - 3, 8, shot.width - 8, 10);
    // GO's frame is lit while a layer waits at a hold: a sliver of a pixel or
    // two beside it, narrower than any label (a "-" is four).
    std::erase_if(t.runs, [](const std::pair<int, int>& r) { return r.second - r.first < 3; });
    for (const auto& [x0, x1] : t.runs) t.x.push_back((x0 + x1) / 2);
    return t;
}

using Operator = ControlOperator;

// Red, then the mix of the fade, then yellow, in a span of colours_over
// letters (what follows the first yellow is not read): no yellow before the
// mix. The mix reads as such for under half of the 2 s fade, and a loaded
// machine presents and grabs only a few frames in that time, so one grab of
// it is all the order asks for.
bool fades_red_into_yellow(const std::string& seen) {
    std::string runs;
    for (char c : seen)
        if (c != '.' && (runs.empty() || runs.back() != c)) runs += c;
    return runs.starts_with("roy");
}

// What layer 4's box shows over a span: one letter per output grab (r red,
// o the fade between red and yellow, y yellow, . anything else). The checks
// read the order of the colours, never when they came, so a slower machine
// is watched for longer, unless what follows needs the layer not to have
// played on past the span (`grows` false).
std::string colours_over(Operator& op, std::chrono::milliseconds span, bool grows = true) {
    std::string seen;
    const auto end =
        grows ? vantrel::testing::deadline(span) : std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        const Rgb c = box_of(op.output());
        seen += looks_red(c) ? 'r' : looks_yellow(c) ? 'y' : looks_orange(c) ? 'o' : '.';
    }
    return seen;
}

TEST(SequenceDock, MakesEditsAndPlaysASequenceOnLayerFour) {
    const DemoShowCopy copy("sequence");
    const fs::path& show = copy.path;
    const fs::path media = demo_template().parent_path();
    auto run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"}, true,
        tall_dock);
    ASSERT_TRUE(run->started()) << "no private display";
    std::string control = run->control_window();
    std::string output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    Operator op(*run, control, output);
    Image shown = op.output_when([](const Image& i) { return looks_magenta(box_of(i)); }, 60s);
    ASSERT_TRUE(looks_magenta(box_of(shown))) << "the show does not play";

    op.key("minus");  // layer 4
    Image shot = op.control();
    const auto sources = sources_tab(shot);
    ASSERT_TRUE(sources) << "no dock tabs on the control window";
    const auto tabs =
        ink_runs(shot, sources->y0 + 3, sources->y1 - 3, sources->x1 + 2, shot.width / 2);
    ASSERT_GE(tabs.size(), 2u);
    op.click((tabs[1].first + tabs[1].second) / 2, sources->cy());  // Sequence
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-opened.png");
    auto bar = toolbar_of(shot, sources->y1 + 2);
    ASSERT_TRUE(bar && bar->x.size() >= 9) << "no cell buttons";
    const auto buttons = [&](const Image& i) { return toolbar_of(i, sources->y1 + 2); };

    // Cell 3 holds layer 4's red clip: Make sequence.
    op.click(bar->x[2], bar->y);
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-cell-3.png");
    bar = buttons(shot);
    ASSERT_TRUE(bar && bar->x.size() >= 10);
    op.click(bar->x[9], bar->y);  // Make sequence, right of GO
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-made.png");
    const auto timeline = timeline_of(shot);
    ASSERT_TRUE(timeline) << "no timeline";
    const int width = timeline->right - timeline->left;
    // One 10 s clip (measured or not yet) fills the fitted timeline.
    EXPECT_TRUE(block_at(shot, *timeline, timeline->left + width / 2)) << "no block";
    EXPECT_TRUE(block_edges(shot, *timeline).empty()) << "not one block";

    // The demo media listed beside the timeline.
    std::optional<Box4> media_tab;
    for (const auto& b : areas_of(shot, ACCENT, 8, 30, 16))
        if (b.y0 > bar->y + 12 && b.x0 < 100 && (!media_tab || b.y0 < media_tab->y0)) media_tab = b;
    ASSERT_TRUE(media_tab) << "no Media tab beside the timeline";
    op.click(media_tab->x1 + 115, media_tab->cy());
    op.type(media.string());
    op.key("Return");
    // The yellow clip's thumbnail, a field of one colour: scrolled to.
    const Box4 list{0, media_tab->y1, timeline->left - 4, shot.height};
    // The gradient clip's thumbnail above it has a yellow end, which a loaded
    // machine shows before the yellow one is scrolled to: the yellow clip's
    // is a field nearly as wide as a thumbnail and filled with the colour.
    const auto yellow_in_list = [&](const Image& i) -> std::optional<Box4> {
        const Rgb yellow{224, 192, 32};
        const Image l = crop(i, list);
        for (const auto& b : areas_of(l, yellow, 45, 80, 30)) {
            int near = 0;
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x)
                    near += l.at(x, y).max_channel_distance(yellow) <= 45;
            if (near < b.width() * b.height() * 17 / 20) continue;
            return Box4{b.x0 + list.x0, b.y0 + list.y0, b.x1 + list.x0, b.y1 + list.y0};
        }
        return std::nullopt;
    };
    std::optional<Box4> yellow;
    shot = op.control_when(
        [&](const Image& i) {
            return areas_of(crop(i, list), Rgb{32, 64, 208}, 45, 60, 30).size() +
                       yellow_in_list(i).has_value() >
                   0;
        },
        60s);
    // Each scroll is waited for: the yellow clip shown, or the list moved on
    // (a list at its end does not move, and the wait then ends the search).
    for (int i = 0; i < 12 && !(yellow = yellow_in_list(shot)); ++i) {
        const Image before = crop(shot, list);
        run->scroll(control, list.cx(), list.cy(), 3);
        bool moved = false;
        shot = op.control_when(
            [&](const Image& now) {
                moved = crop(now, list).changed_share(before, 0, 0, 1, 1) > 0.02;
                return moved || yellow_in_list(now).has_value();
            },
            5s);
        if (!moved && !yellow_in_list(shot)) break;
    }
    ShowRun::keep(shot, "sequence-dock-listed.png");
    ASSERT_TRUE(yellow) << "no yellow thumbnail in Sources";
    const int yx = yellow->cx(), yy = yellow->cy();

    // Dropped on the red block past its middle: the second clip, after the
    // 10 s of the first.
    op.drag(yx, yy, timeline->left + width * 3 / 4, timeline->clip_y(), 10, 50ms);
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-two-clips.png");
    auto edges = block_edges(shot, *timeline);
    ASSERT_EQ(edges.size(), 1u) << "the drop did not add a block";
    const int boundary = edges[0];
    const double px_per_s = double(boundary - timeline->left) / 10.0;
    ASSERT_GT(boundary, timeline->left + width / 2) << "the yellow clip is not the shorter one";
    const auto x_at = [&](double seconds) { return timeline->left + int(seconds * px_per_s); };

    // A hold at 5 s in the first clip: the cursor there, Add hold.
    op.click(x_at(5), timeline->ruler_y());
    shot = op.control();
    bar = buttons(shot);
    ASSERT_TRUE(bar && bar->x.size() >= 11);
    op.click(bar->x[10], bar->y);  // Add hold, right of Play
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-hold.png");
    auto holds = hold_flags(shot, *timeline);
    ASSERT_EQ(holds.size(), 1u) << "no hold on the ruler";
    EXPECT_NEAR(holds[0], x_at(5), 3);
    // What the readout shows with the cursor there.
    bar = buttons(shot);
    ASSERT_TRUE(bar);
    const auto [r0, r1] = bar->runs.back();
    const Box4 readout{r0 - 4, bar->y - 8, r1 + 4, bar->y + 8};
    const Box4 go{bar->x[8] - 16, bar->y - 8, bar->x[8] + 16, bar->y + 8};
    const Image at_hold = crop(shot, readout);
    const Image go_off = crop(shot, go);

    // The second block selected, its fade 2 s: the last of the fade buttons
    // right of the lit "Cut".
    const int second = (boundary + timeline->right) / 2;
    op.click(second, timeline->clip_y());
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-selected.png");
    bar = buttons(shot);
    ASSERT_TRUE(bar && bar->lit.size() >= 2) << "no fade buttons";
    std::vector<int> fades;
    for (size_t i = 0; i < bar->runs.size(); ++i)
        if (bar->runs[i].first > bar->lit[1].x1) fades.push_back(bar->x[i]);
    ASSERT_GE(fades.size(), 3u);
    op.click(fades[2], bar->y);
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-faded.png");
    EXPECT_TRUE(wedge_at(shot, *timeline, boundary)) << "no fade drawn on the second block";
    EXPECT_FALSE(wedge_at(shot, *timeline, timeline->left + 1));

    // Played from the start: red up to the hold, where it waits with GO
    // enabled and the clock at the hold.
    const auto play_from = [&](double seconds) {
        op.click(timeline->left + 10, timeline->top + 90);  // below the blocks: nothing selected
        op.click(seconds == 0 ? timeline->left + 1 : x_at(seconds), timeline->ruler_y());
        const auto b = buttons(op.control());
        ASSERT_TRUE(b && b->x.size() >= 10);
        op.press(b->x[9], b->y);  // Play
    };
    play_from(0);
    shown = op.output_when([](const Image& i) { return looks_red(box_of(i)); });
    ASSERT_TRUE(looks_red(box_of(shown)))
        << "the sequence does not play: " << to_string(box_of(shown));
    // The clock and the timeline's playhead run with playback.
    const auto playhead = [&](const Image& i) -> std::optional<int> {
        for (int x = timeline->left; x < timeline->right; ++x)
            if (i.at(x, timeline->ruler_y()).max_channel_distance(ACCENT) <= 20) return x;
        return std::nullopt;
    };
    // On a loaded machine the control window's first frames after the start
    // can come late (the render thread readies the layer's fade then), even
    // after the layer reached the hold or so near it that the quarter second
    // of running asked below cannot come: nothing ran to be seen, so it plays
    // from the start again, with the fade's programs ready.
    const auto seen_in_time = [&](const Image& i) {
        const auto x = playhead(i);
        return x && crop(i, readout).changed_share(at_hold, 0, 0, 1, 1) >= 0.01 &&
               *x + int(px_per_s / 4) + 2 < x_at(5);
    };
    Image running_a = op.control_when([&](const Image& i) { return playhead(i).has_value(); });
    for (int again = 0; again < 2 && !seen_in_time(running_a); ++again) {
        play_from(0);
        running_a = op.control_when(seen_in_time);
    }
    // Those frames can come so late that the layer reaches the hold soon
    // after: waiting there, the playhead stands under the hold's flag, and
    // the readout reads the hold's time. The readout is asked first: under
    // the flag the playhead is hidden, and the first accent pixel the ruler
    // shows is then a mark further right.
    // GO lights up at the hold too: either says the layer is waiting there.
    const auto go_on = [&](const Image& i) {
        return crop(i, go).changed_share(go_off, 0, 0, 1, 1) > 0.1;
    };
    const auto head_or_hold = [&](const Image& i) -> std::optional<int> {
        if (crop(i, readout).changed_share(at_hold, 0, 0, 1, 1) < 0.01 || go_on(i)) return x_at(5);
        return playhead(i);
    };
    const auto ran_on = [&](const Image& i) {
        const auto a = playhead(running_a), b = head_or_hold(i);
        return crop(running_a, readout).changed_share(crop(i, readout), 0, 0, 1, 1) > 0.01 && a &&
               b && *b > *a + int(px_per_s / 4);
    };
    const Image running_b = op.control_when(ran_on, 10s);
    EXPECT_GT(crop(running_a, readout).changed_share(crop(running_b, readout), 0, 0, 1, 1), 0.01)
        << "the readout stood still";
    const auto head_a = playhead(running_a), head_b = head_or_hold(running_b);
    ASSERT_TRUE(head_a && head_b) << "no playhead on the timeline";
    EXPECT_GT(*head_b, *head_a + int(px_per_s / 4)) << "the playhead stood still";
    EXPECT_LT(*head_b, x_at(5) + 2) << "the playhead ran past the hold";
    if (*head_b >= x_at(5) + 2) ShowRun::keep(running_b, "sequence-dock-past-hold.png");
    shot = op.control_when(go_on, 20s);
    ShowRun::keep(shot, "sequence-dock-held.png");
    ASSERT_TRUE(go_on(shot)) << "the sequence did not wait at its hold";
    EXPECT_TRUE(looks_red(box_of(op.output())));
    EXPECT_LT(crop(op.control(), readout).changed_share(at_hold, 0, 0, 1, 1), 0.01)
        << "held, the readout does not read the hold's time";
    const Image held_a = crop(op.control(), readout);
    // The show's time runs on meanwhile: layer 1 plays under the held layer,
    // its test tile crossing the output's middle a quarter of the picture a
    // second (tools/demo-media). Only the tile's old and new places change
    // there, so a fifth of the band changed means it moved a fifth of a
    // second at least, two tenths a running readout would have shown.
    const Image held_out = op.output();
    const Image ran = op.output_when(
        [&](const Image& i) { return i.changed_share(held_out, 0, 0.45, 1, 0.55) >= 0.2; });
    ASSERT_GE(ran.changed_share(held_out, 0, 0.45, 1, 0.55), 0.2) << "layer 1 stood still";
    EXPECT_LT(crop(op.control(), readout).changed_share(held_a, 0, 0, 1, 1), 0.01)
        << "the readout runs on while the layer waits";

    // GO: the rest of the red clip, its 2 s fade into yellow, then yellow (and
    // the sequence again from its start, red, as the layer loops).
    op.click(go.cx(), go.cy());
    std::string seen = colours_over(op, 9s);
    EXPECT_EQ(seen.find_first_not_of("r."), seen.find_first_of("oy")) << seen;
    EXPECT_GT(seen.find('y'), 3u) << "GO did not play the rest of red first: " << seen;
    EXPECT_NE(seen.find('y'), std::string::npos) << "no yellow after red: " << seen;
    EXPECT_TRUE(fades_red_into_yellow(seen)) << "red does not fade into yellow: " << seen;

    // The second block dragged before the first: yellow plays first, its fade
    // and the red clip's hold moved with their clips.
    op.drag(second, timeline->clip_y(), timeline->left + 10, timeline->clip_y(), 10, 50ms);
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-moved.png");
    EXPECT_TRUE(wedge_at(shot, *timeline, timeline->left + 1)) << "the fade did not move";
    holds = hold_flags(shot, *timeline);
    ASSERT_EQ(holds.size(), 1u);
    const int yellow_end = timeline->left + (timeline->right - boundary);
    EXPECT_NEAR(holds[0], yellow_end + (x_at(5) - timeline->left), 4) << "the hold did not move";
    // Yellow's last second, then the cut to red.
    op.click(timeline->left + 10, timeline->top + 90);
    op.click(yellow_end - int(px_per_s), timeline->ruler_y());
    bar = buttons(op.control());
    ASSERT_TRUE(bar && bar->x.size() >= 13);
    op.click(bar->x[9], bar->y);
    // Over before red's hold, 6 s on: the Undo below edits a sequence that
    // is playing, as it did when this check was written.
    seen = colours_over(op, 4s, false);
    // Cut into at an offset the yellow clip fades in too: the mix may come first.
    EXPECT_EQ(seen.find_first_not_of("yo."), seen.find('r')) << "not yellow, then red: " << seen;
    EXPECT_NE(seen.find('r'), std::string::npos) << seen;

    // Undo: the old order, red from 9 s fading into yellow at 10 s.
    op.click(bar->x[12], bar->y);  // Undo, right of Remove
    shot = op.control();
    ShowRun::keep(shot, "sequence-dock-undone.png");
    EXPECT_TRUE(wedge_at(shot, *timeline, boundary)) << "Undo left the order";
    play_from(9);
    // Watched from the Play on: 1 s of red, the fade, then yellow. The first
    // grabs can come before the Play takes effect and show what the layer
    // played after the Undo (its red, or already the fade into yellow when
    // the Undo came as red ran): what comes before the first red is not read.
    seen = colours_over(op, 6s);
    seen.erase(0, std::min(seen.find('r'), seen.size()));
    EXPECT_EQ(seen.find_first_not_of("r."), seen.find_first_of("oy")) << seen;
    EXPECT_NE(seen.find('r'), std::string::npos) << "not red first: " << seen;
    EXPECT_NE(seen.find('y'), std::string::npos) << seen;
    EXPECT_TRUE(fades_red_into_yellow(seen)) << "Undo lost the fade: " << seen;

    // Saved and opened again: the same sequence.
    const auto saved_before = fs::last_write_time(show);
    op.key("ctrl+s");
    for (int i = 0; i < 100 && fs::last_write_time(show) == saved_before; ++i)
        std::this_thread::sleep_for(100ms);
    auto preset = core::preset::Preset::load(show);
    ASSERT_TRUE(preset.has_value());
    const auto& sequences = preset->wire().clip_cell_sequences_v9;
    const auto cell = std::find_if(sequences.begin(), sequences.end(), [](const auto& s) {
        return s.scene == 0 && s.layer == 3 && s.slot == 2;
    });
    ASSERT_NE(cell, sequences.end()) << "no sequence saved for layer 4's cell 3";
    ASSERT_EQ(cell->clips.size(), 2u);
    EXPECT_EQ(cell->clips[0].path.filename(), "l4-red.mp4");
    EXPECT_EQ(cell->clips[0].holds_ms, std::vector<uint64_t>{5000});
    EXPECT_EQ(cell->clips[1].fade_ms, 2000u);
    EXPECT_EQ(cell->clips[0].length_ms, 10000u);
    run->close_control(control);
    ASSERT_EQ(run->wait_exit(30s), std::optional(0)) << run->log();

    run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"}, true,
        tall_dock);
    control = run->control_window();
    output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    Operator again(*run, control, output);
    // The saved show plays layer 4's sequence cell, where it was saved.
    const auto plays = [](const Image& i) {
        const Rgb c = box_of(i);
        return looks_red(c) || looks_yellow(c) || looks_orange(c);
    };
    ASSERT_TRUE(plays(again.output_when(plays, 60s))) << "the reopened show does not play";
    again.key("minus");
    again.click((tabs[1].first + tabs[1].second) / 2, sources->cy());
    shot = again.control();
    bar = toolbar_of(shot, sources->y1 + 2);
    ASSERT_TRUE(bar && bar->x.size() >= 9);
    again.click(bar->x[2], bar->y);
    shot = again.control();
    ShowRun::keep(shot, "sequence-dock-reopened.png");
    edges = block_edges(shot, *timeline);
    ASSERT_EQ(edges.size(), 1u) << "the reopened cell does not hold two clips";
    EXPECT_NEAR(edges[0], boundary, 3);
    holds = hold_flags(shot, *timeline);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_NEAR(holds[0], x_at(5), 3);
    EXPECT_TRUE(wedge_at(shot, *timeline, boundary)) << "the reopened second clip has no fade";
    run->close_control(control);
    EXPECT_EQ(run->wait_exit(30s), std::optional(0)) << run->log();
}

}  // namespace
}  // namespace vantrel::e2e
