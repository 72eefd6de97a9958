// Typing never keeps the performance keyboard: every text field the control
// window shows (the tempo, the scene names, the Sources folder) is clicked,
// typed into and left with Enter, Escape or Tab, and F9 then blacks out the
// output read beside the control window. Ctrl+S after an Enter saves the
// template and Ctrl+Q after one ends the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fill every text field is drawn with: boxes of it as tall as one line of
// text and wider than any badge. The segmented button rows share the fill but
// hold a lit segment.
constexpr Rgb FIELD_FILL{25, 25, 25};

std::vector<Box4> text_fields(const Image& control) {
    std::vector<Box4> fields;
    for (const auto& b : areas_of(control, FIELD_FILL, 3, 60, 20)) {
        if (b.height() > 40) continue;
        bool lit = false;
        for (int y = b.y0; y < b.y1 && !lit; ++y)
            for (int x = b.x0; x < b.x1 && !lit; ++x)
                lit = control.at(x, y).max_channel_distance(ACCENT) <= 40;
        if (!lit) fields.push_back(b);
    }
    return fields;
}

bool all_black(const Image& i) {
    return !i.empty() && looks_black(i.mean(0, 0, 1, 1));
}

std::string describe(const Box4& b) {
    return std::to_string(b.x0) + "," + std::to_string(b.y0) + " " + std::to_string(b.width()) +
           "x" + std::to_string(b.height());
}

TEST(TextFieldKeys, EveryFieldGivesTheKeyboardBackOnEnterEscapeOrTab) {
    const DemoShowCopy copy("text-field-keys");
    ShowRun run({"--template", copy.path.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
    run.side_by_side(control, output);
    const auto lit = [](const Image& i) { return !all_black(i); };
    ASSERT_TRUE(lit(run.wait_for(output, lit))) << "the output never showed the show";

    const Image shot = run.grab(control);
    ShowRun::keep(shot, "text-fields.png");
    const auto fields = text_fields(shot);
    // The tempo, four scene names and the Sources folder at the least.
    std::string found;
    for (const auto& f : fields) found += " " + describe(f);
    ASSERT_GE(fields.size(), 6u) << "text fields found:" << found;

    // Each field is typed into and left by one of the keys that end typing.
    constexpr std::array<const char*, 3> LEAVE = {"Return", "Escape", "Tab"};
    for (size_t i = 0; i < fields.size(); ++i) {
        const Box4& f = fields[i];
        const std::string where = describe(f) + " left with " + LEAVE[i % LEAVE.size()];
        run.click(control, f.x1 - 8, f.cy());
        run.type("7");
        run.key(control, LEAVE[i % LEAVE.size()]);
        run.key(control, "F9");
        Image shown = run.wait_for(output, all_black, 15s);
        ShowRun::keep(run.grab(control), "text-field-" + std::to_string(i) + ".png");
        EXPECT_TRUE(all_black(shown)) << "F9 after the field at " << where << " did nothing";
        run.key(control, "F9");
        shown = run.wait_for(output, lit, 15s);
        ASSERT_TRUE(lit(shown)) << "the second F9 left the output black after " << where;
    }

    // F9 reaches Blackout while a field still has the keyboard.
    run.click(control, fields[0].x1 - 8, fields[0].cy());
    run.type("1");
    run.key(control, "F9");
    EXPECT_TRUE(all_black(run.wait_for(output, all_black, 15s))) << "F9 while typing did nothing";
    run.key(control, "Escape");
    run.key(control, "F9");
    ASSERT_TRUE(lit(run.wait_for(output, lit, 15s)));

    // Ctrl+S after Enter saves the template.
    const auto before_save = fs::last_write_time(copy.path);
    run.click(control, fields.back().x1 - 8, fields.back().cy());
    run.type("7");
    run.key(control, "Return");
    run.key(control, "ctrl+s");
    EXPECT_TRUE(eventually([&] { return fs::last_write_time(copy.path) != before_save; }, 20s))
        << "Ctrl+S after Enter did not save\n"
        << run.log();

    // Ctrl+Q after Enter ends the program.
    run.click(control, fields.back().x1 - 8, fields.back().cy());
    run.type("7");
    run.key(control, "Return");
    run.key(control, "ctrl+q");
    EXPECT_EQ(run.wait_exit(30s), std::optional(0)) << "Ctrl+Q after Enter\n" << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
