/*
 * Drives the dialog from screenshots alone: text is read inside the dialog's box, and the places
 * found go to clicks as window pixels. A toggle takes several steps: the text gives its label's
 * bounds, toggle_beside derives a box from them, centre turns that into a click point, and
 * drawn_on samples the same box in a screenshot.
 */
#include "preferences_dialog.h"

#include <cctype>
#include <thread>

namespace vantrel::e2e {

using namespace std::chrono_literals;

// Leaves 10 pixels around the frame on each side: a 1920 x 1080 window gives {610, 250, 1310,
// 830}.
std::array<int, 4> dialog_box(const Image& control) {
    const int cx = control.width / 2, cy = control.height / 2;
    return {cx - 350, cy - 290, cx + 350, cy + 290};
}

ScreenText dialog_text(const Image& control) {
    return ScreenText::read(control, dialog_box(control));
}

// Returns without waiting for the dialog, so follow it with wait_for_text before pressing
// anything.
void open_about(ShowRun& run, const std::string& control) {
    run.click(control, 316, 16);  // Help
    std::this_thread::sleep_for(1s);
    run.click(control, 368, 162);  // About Vantrel
}

ScreenText wait_for_text(ShowRun& run, const std::string& control,
                         const std::function<bool(const ScreenText&)>& ok,
                         std::chrono::seconds wait) {
    // Overwritten by each image tested, so after a timeout the caller holds a reading that failed
    // and must check it again.
    ScreenText seen;
    run.wait_for(
        control,
        [&](const Image& i) {
            seen = dialog_text(i);
            return ok(seen);
        },
        wait);
    return seen;
}
ScreenText wait_for_text(ShowRun& run, const std::string& control, std::string_view phrase,
                         std::chrono::seconds wait) {
    return wait_for_text(
        run, control, [&](const ScreenText& t) { return t.shows(phrase); }, wait);
}

bool gain_shown(const ScreenText& t, std::string_view gain) {
    const auto line = t.line_of("Sensitivity");
    if (!line) return false;
    std::string packed;
    for (char c : *line)
        if (c != ' ') packed += c;
    for (const std::string& end : {std::string(gain) + ".0x", std::string(gain) + ".0×",
                                   std::string(gain) + "x", std::string(gain) + "×"})
        if (packed.ends_with(end)) {
            // A digit before the match means a longer number: "24.0x" ends with "4.0x" but is not
            // a gain of 4.
            const size_t at = packed.size() - end.size();
            return at == 0 || !std::isdigit(static_cast<unsigned char>(packed[at - 1]));
        }
    return false;
}

bool press(ShowRun& run, const std::string& control, std::string_view caption) {
    const auto at = dialog_text(run.grab(control)).where(caption);
    if (!at) return false;
    run.click(control, at->first, at->second);
    return true;
}

std::optional<std::array<int, 4>> toggle_beside(const ScreenText& t, std::string_view label,
                                                Row row) {
    const auto b = t.bounds(label);
    if (!b) return std::nullopt;
    const int cy = ((*b)[1] + (*b)[3]) / 2;
    // A label spanning x 300 to 420 puts the toggle's left edge at 426 in a plain row, 498 in a
    // setting row.
    const int x0 = row == Row::Plain ? (*b)[2] + 6 : (*b)[0] + 198;
    return std::array<int, 4>{x0, cy - 13, x0 + 44, cy + 13};
}
std::pair<int, int> centre(const std::array<int, 4>& b) {
    return {(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
}
bool drawn_on(const Image& i, const std::array<int, 4>& b) {
    int accent = 0;
    for (int y = b[1]; y < b[3]; ++y)
        for (int x = b[0]; x < b[2]; ++x) {
            const Rgb c = i.at(x, y);
            // Green must clearly exceed red, so white or grey pixels don't count however bright.
            accent += c.g > 100 && c.g - c.r > 40;
        }
    return accent >= 20;
}

}  // namespace vantrel::e2e
