// The mapping editors as an operator uses them on the demo show: layer 3's
// corner pin dragged on the Output Monitor and undone, a 3x3 mesh bent at its
// centre, a triangle mask on layer 1 moved to the output, then saved and
// opened again, each read from the output window beside the control window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

#include "core/preset/template_file.h"
#include "core/settings/app_settings.h"
#include "demo_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MappingEditors, CornerPinMeshAndMasksOnTheOutputMonitorReachTheOutput) {
    const DemoShowCopy copy("mapping");
    const fs::path& show = copy.path;
    auto run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run->started()) << "no private display";
    const std::string control = run->control_window();
    const std::string output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    auto pause = [] { std::this_thread::sleep_for(400ms); };
    auto click = [&](int x, int y) {
        run->click(control, x, y);
        pause();
    };
    auto drag = [&](int fx, int fy, int tx, int ty) {
        press_drag(*run, control, {fx, fy}, {tx, ty});
    };

    Image before = run->wait_for(
        output, [](const Image& i) { return looks_green(mean(i, LAYER3_INSIDE)); }, 60s);
    ASSERT_TRUE(looks_green(mean(before, LAYER3_INSIDE))) << to_string(mean(before, LAYER3_INSIDE));
    const auto tab = open_layer_tab(*run, control, "0");  // layer 3
    ASSERT_TRUE(tab) << "no Layer tab with Layer FX in front";
    const Box4 sources = tab->sources;
    const DockLayout dock = tab->dock;
    click(dock.tab[3], dock.y);  // Corner pin
    Image shot = run->grab(control);
    run->scroll(control, shot.width / 2, 300, 40);  // the workspace down to the monitor
    pause();
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-corner.png");
    std::string missing;
    const auto corner = layer3_corner_drag(shot, sources.y0, missing);
    ASSERT_TRUE(corner) << missing;
    const Box4 canvas = corner->canvas, green = corner->box;
    auto fx = [&](int x) { return corner->fx(x); };
    auto fy = [&](int y) { return corner->fy(y); };
    const int old_x = corner->old_x, old_y = corner->old_y;
    const int new_x = corner->new_x, new_y = corner->new_y;

    // The clip's moving tile can cross a sample: the baseline is a moment it does not.
    before = run->wait_for(
        output, [&](const Image& i) { return corner->clear(i); }, 10s);
    drag(old_x, old_y, new_x, new_y);
    auto pinned = [&](const Image& i) { return corner->pinned(i); };
    auto describe = [&](const Image& i) { return corner->describe(i); };
    EXPECT_TRUE(looks_green(beside(before, fx(old_x), fy(old_y), 1, 1))) << describe(before);
    EXPECT_TRUE(looks_green(beside(before, fx(new_x), fy(new_y), -1, -1))) << describe(before);
    Image shown = run->wait_for(output, pinned, 20s);
    ShowRun::keep(shown, "mapping-corner-output.png");
    ShowRun::keep(run->grab(control), "mapping-corner-dragged.png");
    EXPECT_TRUE(pinned(shown)) << "the corner drag did not reach the output: " << describe(shown);

    // One Undo puts every pixel of layer 3's top back.
    const auto buttons = header_buttons(shot, dock, 5);  // Copy, Paste, Undo, Redo, Clear warp
    ASSERT_EQ(buttons.size(), 5u);
    click(buttons[2], dock.y);
    auto restored = [&](const Image& i) {
        return i.changed_share(before, LAYER3_TOP.x0, LAYER3_TOP.y0, LAYER3_TOP.x1, LAYER3_TOP.y1,
                               24) < 0.002;
    };
    shown = run->wait_for(output, restored, 20s);
    ShowRun::keep(shown, "mapping-corner-undone-output.png");
    EXPECT_TRUE(restored(shown)) << "Undo left "
                                 << shown.changed_share(before, LAYER3_TOP.x0, LAYER3_TOP.y0,
                                                        LAYER3_TOP.x1, LAYER3_TOP.y1, 24)
                                 << " of layer 3's top changed: " << describe(shown);
    // Redo pins it again (and the saved show keeps it).
    click(buttons[3], dock.y);
    shown = run->wait_for(output, pinned, 20s);
    EXPECT_TRUE(pinned(shown)) << "Redo did not pin the corner again: " << describe(shown);

    // Mesh: a pick list's popup opens at its current choice; Up and Return take the one before.
    click(dock.tab[4], dock.y);
    auto pick_previous = [&](size_t index) {
        const Image page = run->grab(control);
        std::vector<Box4> lists;
        for (const auto& b : areas_of(page, Rgb{240, 240, 240}, 24, 24, 16))
            if (b.y0 > dock.layer_fx.y1 && b.width() < 120) lists.push_back(b);
        ASSERT_GT(lists.size(), index) << "no Columns and Rows pick lists";
        click(lists[index].cx(), lists[index].cy());
        run->key(control, "Up");
        run->key(control, "Return");
        pause();
    };
    pick_previous(0);  // Columns 3 turns the mesh on
    pick_previous(1);  // Rows 3
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-mesh.png");
    // The centre point (the middle of the pinned quad) dragged 150 pixels left,
    // out past the quad's left side: the picture bulges over the background a
    // third of the way from the left side's middle to where the point went.
    const Image flat = run->grab(output);
    const int centre_x = (new_x + green.x1 + green.x0 + green.x1) / 4,
              centre_y = (new_y + green.y0 + green.y1 + green.y1) / 4;
    const int side_x = (new_x + green.x0) / 2, side_y = (new_y + green.y1) / 2;
    drag(centre_x, centre_y, centre_x - 150, centre_y);
    const double bx = fx(side_x + (centre_x - 150 - side_x) / 3),
                 by = fy(side_y + (centre_y - side_y) / 3);
    const Frac bulge{bx - 0.015, by - 0.02, bx + 0.015, by + 0.02};
    auto bent = [&](const Image& i) {
        return i.changed_share(flat, bulge.x0, bulge.y0, bulge.x1, bulge.y1) > 0.6;
    };
    EXPECT_TRUE(looks_blue(mean(flat, bulge))) << to_string(mean(flat, bulge));
    shown = run->wait_for(output, bent, 20s);
    ShowRun::keep(shown, "mapping-mesh-output.png");
    ShowRun::keep(run->grab(control), "mapping-mesh-dragged.png");
    EXPECT_TRUE(bent(shown)) << "the mesh drag did not bend the output left of layer 3: "
                             << shown.changed_share(flat, bulge.x0, bulge.y0, bulge.x1, bulge.y1)
                             << " changed";

    // Masks on layer 1, switched to the output scope: a new output mask is the
    // middle of the canvas; without its first (top-left) point it is the
    // triangle below and right of the diagonal, blacked out on the output.
    run->key(control, "8");
    pause();
    click(dock.tab[5], dock.y);
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-masks.png");
    auto page_buttons = [&](const Image& page) {
        return ink_runs(page, dock.layer_fx.y1 + 14, dock.layer_fx.y1 + 34, 12, page.width / 2);
    };
    auto row = page_buttons(shot);  // Layer 1 and Output (one run), Add mask
    ASSERT_GE(row.size(), 2u) << "no scope switch and Add mask";
    const int row_y = dock.layer_fx.y1 + 24;
    click(row[0].second - 20, row_y);                  // Output
    click((row[1].first + row[1].second) / 2, row_y);  // Add mask
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-mask-added.png");
    // Canvas (-1..1, y up) to output fractions.
    auto at = [](double x, double y, double r) {
        return Frac{(x + 1) / 2 - r, (1 - y) / 2 - r, (x + 1) / 2 + r, (1 - y) / 2 + r};
    };
    const Frac cut_out = at(0.3, -0.25, 0.04), kept = at(-0.3, 0.2, 0.04);
    auto square = [&](const Image& i) {
        return looks_black(mean(i, cut_out)) && looks_black(mean(i, kept));
    };
    shown = run->wait_for(output, square, 20s);
    ShowRun::keep(shown, "mapping-mask-square-output.png");
    EXPECT_TRUE(square(shown)) << "the new output mask is not black: "
                               << to_string(mean(shown, cut_out)) << " and "
                               << to_string(mean(shown, kept));
    const auto second = ink_runs(shot, row_y + 24, row_y + 42, 12, shot.width * 3 / 4);
    ASSERT_FALSE(second.empty()) << "no mask point buttons";
    click((second.back().first + second.back().second) / 2, row_y + 33);  // Remove point
    auto masked = [&](const Image& i) {
        return looks_black(mean(i, cut_out)) && looks_blue(mean(i, kept));
    };
    shown = run->wait_for(output, masked, 20s);
    ShowRun::keep(shown, "mapping-mask-output.png");
    ShowRun::keep(run->grab(control), "mapping-mask-triangle.png");
    EXPECT_TRUE(masked(shown)) << "inside the triangle " << to_string(mean(shown, cut_out))
                               << ", across its long side " << to_string(mean(shown, kept));

    // Saved, the template holds the pin, the bent mesh and the triangle.
    auto save = [&] {
        const auto before_save = fs::last_write_time(show);
        run->key(control, "ctrl+s");
        for (int i = 0; i < 100 && fs::last_write_time(show) == before_save; ++i)
            std::this_thread::sleep_for(100ms);
        return command_bytes("cat '" + show.string() + "'");
    };
    const std::string saved = save();
    auto preset = core::preset::Preset::load(show);
    ASSERT_TRUE(preset.has_value());
    ASSERT_GE(preset->wire().layers.size(), 3u);
    const auto& layer3 = preset->wire().layers[2];
    ASSERT_TRUE(layer3.corner_pin) << "no corner pin on layer 3";
    // The top-left corner, kept in the layer's own frame (the box at (0.55, 0.5)
    // scaled by 0.35): from (-1, 1), moved 80 and 60 monitor pixels.
    EXPECT_NEAR((*layer3.corner_pin)[0][0], -1 + 160.0 / canvas.width() / 0.35, 0.06);
    EXPECT_NEAR((*layer3.corner_pin)[0][1], 1 - 120.0 / canvas.height() / 0.35, 0.06);
    EXPECT_TRUE(layer3.mesh_warp.enabled);
    EXPECT_EQ(layer3.mesh_warp.columns, 3);
    EXPECT_EQ(layer3.mesh_warp.rows, 3);
    ASSERT_EQ(layer3.mesh_warp.offsets.size(), 9u);
    EXPECT_LT(layer3.mesh_warp.offsets[4][0], -0.3f) << "the centre point's offset";
    ASSERT_EQ(preset->wire().output_masks.size(), 1u);
    EXPECT_EQ(preset->wire().output_masks[0].points.size(), 3u);
    run->close_control(control);
    ASSERT_EQ(run->wait_exit(30s), std::optional(0)) << run->log();

    // Opened again: the output shows them all, and saving writes the same bytes.
    run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", show.string(), "--play", "--open-output"});
    const std::string control2 = run->control_window();
    const std::string output2 = run->output_window();
    ASSERT_FALSE(output2.empty()) << run->log();
    run->side_by_side(control2, output2);
    auto reopened = [&](const Image& i) { return masked(i) && bent(i); };
    shown = run->wait_for(output2, reopened, 60s);
    ShowRun::keep(shown, "mapping-reopened-output.png");
    EXPECT_TRUE(masked(shown)) << "the reopened show lost the mask";
    EXPECT_TRUE(bent(shown)) << "the reopened show lost the mesh";
    EXPECT_FALSE(looks_green(beside(shown, fx(old_x), fy(old_y), 1, 1)))
        << "the reopened show lost the corner pin: " << describe(shown);
    const auto before_save = fs::last_write_time(show);
    run->key(control2, "ctrl+s");
    for (int i = 0; i < 100 && fs::last_write_time(show) == before_save; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(command_bytes("cat '" + show.string() + "'"), saved);
}

// The selected corner card below `below`: between the top and bottom lines
// of its accent outline (its rounded corners keep the sides apart).
std::optional<Box4> selected_card(const Image& shot, int below) {
    std::vector<Box4> lines;
    for (const auto& b : areas_of(shot, ACCENT, 30, 120, 1))
        if (b.y0 > below && b.height() <= 2) lines.push_back(b);
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (std::abs(lines[i].x0 - lines[j].x0) <= 2 && lines[j].y0 - lines[i].y0 > 60)
                return Box4{lines[i].x0, lines[i].y0, lines[i].x1, lines[j].y1};
    return std::nullopt;
}

// The typed fields of a card, top to bottom: boxes drawn with a hairline
// (or, hovered or focused, a brighter or accent) border about 88 px wide.
std::vector<Box4> card_fields(const Image& shot, const Box4& card) {
    auto border = [](const Rgb& c) {
        return c.max_channel_distance(Rgb{50, 50, 50}) <= 12 ||
               c.max_channel_distance(Rgb{89, 89, 89}) <= 12 ||
               c.max_channel_distance(ACCENT) <= 30;
    };
    std::vector<Box4> out;
    std::optional<Box4> open;
    for (int y = card.y0 + 2; y < card.y1 - 2; ++y) {
        for (int x = card.x0 + 2; x < card.x1 - 2;) {
            if (!border(shot.at(x, y))) {
                ++x;
                continue;
            }
            int end = x;
            while (end < card.x1 - 2 && border(shot.at(end, y))) ++end;
            if (end - x >= 70 && end - x <= 100) {
                if (open && std::abs(open->x0 - x) <= 3 && y - open->y0 >= 10) {
                    open->y1 = y + 1;
                    out.push_back(*open);
                    open.reset();
                } else if (!open || y - open->y0 > 40) {
                    open = Box4{x, y, end, y + 1};
                }
            }
            x = end;
        }
    }
    return out;
}

// Inside a field's border, where only its text changes.
Image field_text(const Image& shot, const Box4& f) {
    return cut(shot, Box4{f.x0 + 3, f.y0 + 3, f.x1 - 3, f.y1 - 3});
}

TEST(MappingEditors, AHeldArrowAndATypedCorner) {
    auto run = std::make_unique<ShowRun>(std::vector<std::string>{
        "--template", demo_template().string(), "--play", "--open-output"});
    ASSERT_TRUE(run->started()) << "no private display";
    const std::string control = run->control_window();
    const std::string output = run->output_window();
    ASSERT_FALSE(output.empty()) << run->log();
    run->side_by_side(control, output);
    // A short delay and a quick rate, so a held second is many repeats.
    run->on_display("xset r on r rate 250 30 2>/dev/null");
    auto pause = [] { std::this_thread::sleep_for(400ms); };
    auto click = [&](int x, int y) {
        run->click(control, x, y);
        pause();
    };
    const Image before = run->wait_for(
        output, [](const Image& i) { return looks_green(mean(i, LAYER3_INSIDE)); }, 60s);
    ASSERT_TRUE(looks_green(mean(before, LAYER3_INSIDE))) << to_string(mean(before, LAYER3_INSIDE));
    const auto tab = open_layer_tab(*run, control, "0");  // layer 3
    ASSERT_TRUE(tab) << "no Layer tab with Layer FX in front";
    const DockLayout dock = tab->dock;
    click(dock.tab[3], dock.y);  // Corner pin
    Image shot = run->grab(control);
    const auto buttons = header_buttons(shot, dock, 5);  // Copy, Paste, Undo, Redo, Clear warp
    ASSERT_EQ(buttons.size(), 5u);
    auto restored = [&](const Image& i) {
        return i.changed_share(before, LAYER3_TOP.x0, LAYER3_TOP.y0, LAYER3_TOP.x1, LAYER3_TOP.y1,
                               24) < 0.002;
    };
    auto top_changed = [&](const Image& i) {
        return i.changed_share(before, LAYER3_TOP.x0, LAYER3_TOP.y0, LAYER3_TOP.x1, LAYER3_TOP.y1,
                               24);
    };

    // Shift+Left held for a second slides the top-left corner ten canvas
    // pixels a repeat: left of the old corner, along the top, turns green.
    constexpr Frac LEFT_OF_CORNER{0.54, 0.085, 0.585, 0.11};
    ASSERT_FALSE(looks_green(mean(before, LEFT_OF_CORNER)))
        << to_string(mean(before, LEFT_OF_CORNER));
    run->on_display("xdotool windowactivate --sync " + control +
                    " keydown shift+Left sleep 1 keyup Left keyup shift 2>/dev/null");
    pause();
    ShowRun::keep(run->grab(control), "mapping-nudge-held.png");
    auto slid = [&](const Image& i) { return looks_green(mean(i, LEFT_OF_CORNER)); };
    Image shown = run->wait_for(output, slid, 20s);
    ShowRun::keep(shown, "mapping-nudge-output.png");
    EXPECT_TRUE(slid(shown)) << "the held arrow did not slide the corner far: "
                             << to_string(mean(shown, LEFT_OF_CORNER));
    // One Undo takes the whole held run back.
    click(buttons[2], dock.y);
    shown = run->wait_for(output, restored, 20s);
    ShowRun::keep(shown, "mapping-nudge-undone-output.png");
    EXPECT_TRUE(restored(shown)) << "one Undo left " << top_changed(shown)
                                 << " of layer 3's top changed";

    // The top-left card's X field: typed text and Escape change nothing.
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-typed-corner.png");
    const auto card = selected_card(shot, dock.layer_fx.y1);
    ASSERT_TRUE(card) << "no selected corner card";
    const auto fields = card_fields(shot, *card);
    ASSERT_EQ(fields.size(), 2u) << "the top-left card's X and Y fields";
    const Box4 field = fields[0];
    const Image untouched = field_text(shot, field);
    click(field.cx(), field.cy());
    run->key(control, "ctrl+a");
    run->type("1000");
    pause();
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-typed-draft.png");
    EXPECT_GT(field_text(shot, field).changed_share(untouched, 0, 0, 1, 1, 24), 0.02)
        << "the typed text does not show in the field";
    EXPECT_TRUE(restored(run->grab(output))) << "a draft reached the output";
    run->key(control, "Escape");
    // The pointer off the field, so its tooltip does not cover it.
    run->on_display("xdotool mousemove --window " + control + " " + std::to_string(card->x0 + 60) +
                    " " + std::to_string(card->y0 + 12) + " 2>/dev/null");
    std::this_thread::sleep_for(1500ms);
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-typed-escaped.png");
    EXPECT_LT(field_text(shot, field).changed_share(untouched, 0, 0, 1, 1, 24), 0.01)
        << "Escape did not bring the corner's coordinate back";
    shown = run->grab(output);
    EXPECT_TRUE(restored(shown)) << "Escape changed " << top_changed(shown) << " of layer 3's top";

    // An out-of-range value stays a red draft on Enter; a good one moves the corner.
    click(field.cx(), field.cy());
    run->key(control, "ctrl+a");
    run->type("99999");
    run->key(control, "Return");
    pause();
    shot = run->grab(control);
    ShowRun::keep(shot, "mapping-typed-invalid.png");
    const long red = cut(shot, field).count([](const Rgb& c) {
        return c.max_channel_distance(Rgb{235, 106, 99}) <= 40;
    });
    EXPECT_GT(red, 60) << "the out-of-range draft has no red border";
    EXPECT_TRUE(restored(run->grab(output))) << "an out-of-range value reached the output";
    run->key(control, "ctrl+a");
    run->type("1000");
    run->key(control, "Return");
    auto moved = [&](const Image& i) { return top_changed(i) > 0.03; };
    shown = run->wait_for(output, moved, 20s);
    ShowRun::keep(shown, "mapping-typed-output.png");
    ShowRun::keep(run->grab(control), "mapping-typed-entered.png");
    EXPECT_TRUE(moved(shown)) << "Enter changed only " << top_changed(shown) << " of layer 3's top";
    // The field gave the keyboard back: the arrow keys nudge again, and one
    // Undo each takes the nudge and the typed value back.
    const Image typed = shown;
    run->key(control, "shift+Right");
    shown = run->wait_for(
        output, [&](const Image& i) { return i.changed_share(typed, 0.5, 0, 1, 0.45, 24) > 0.001; },
        10s);
    EXPECT_GT(shown.changed_share(typed, 0.5, 0, 1, 0.45, 24), 0.001)
        << "an arrow after Enter did not nudge";
    click(buttons[2], dock.y);
    click(buttons[2], dock.y);
    shown = run->wait_for(output, restored, 20s);
    EXPECT_TRUE(restored(shown)) << "two Undos left " << top_changed(shown)
                                 << " of layer 3's top changed";

    // A new mask on layer 1: while its Masks tab is open the projector draws
    // the mask's outline and points in the accent; on another tab it does not.
    // The new mask spans the canvas, so its outline runs along the edges; they
    // are counted alone because the playing clips pass through teal now and
    // then.
    auto accent = [](const Image& i) {
        const int bx = std::max(4, i.width * 3 / 100), by = std::max(4, i.height * 3 / 100);
        long n = 0;
        for (int y = 0; y < i.height; ++y)
            for (int x = 0; x < i.width; ++x)
                if ((x < bx || x >= i.width - bx || y < by || y >= i.height - by) &&
                    i.at(x, y).max_channel_distance(ACCENT) <= 30)
                    ++n;
        return n;
    };
    const long unmasked = accent(run->grab(output));
    EXPECT_LT(unmasked, 40) << "the output shows the accent before any mask";
    run->key(control, "8");
    pause();
    click(dock.tab[5], dock.y);
    shot = run->grab(control);
    const auto row = ink_runs(shot, dock.layer_fx.y1 + 14, dock.layer_fx.y1 + 34, 12,
                              shot.width / 2);  // Layer 1 and Output (one run), Add mask
    ASSERT_GE(row.size(), 2u) << "no scope switch and Add mask";
    click((row[1].first + row[1].second) / 2, dock.layer_fx.y1 + 24);
    auto outlined = [&](const Image& i) { return accent(i) > 400; };
    shown = run->wait_for(output, outlined, 20s);
    ShowRun::keep(shown, "mapping-mask-outline-output.png");
    EXPECT_TRUE(outlined(shown)) << "the projector shows " << accent(shown)
                                 << " accent pixels of the mask's outline";
    click(dock.tab[0], dock.y);  // Layer FX
    auto plain = [&](const Image& i) { return accent(i) < 40; };
    shown = run->wait_for(output, plain, 20s);
    EXPECT_TRUE(plain(shown)) << "the outline stayed on the projector: " << accent(shown);
    run->close_control(control);
    ASSERT_EQ(run->wait_exit(30s), std::optional(0)) << run->log();
}

}  // namespace
}  // namespace vantrel::e2e
