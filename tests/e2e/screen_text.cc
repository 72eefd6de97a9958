/*
 * Turns a picture into lines of placed words and answers questions about phrases in them. Reading
 * crops the picture, has ImageMagick enlarge it and Tesseract list its words, then maps their
 * places back to the uncropped picture and groups them into lines. The lookups all rest on one
 * search over those lines, so they agree on which occurrence of a phrase is meant: the topmost
 * line's leftmost.
 */
#include "screen_text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <tuple>

#include "base/testing/test_time.h"

namespace vantrel::e2e {

namespace fs = std::filesystem;

namespace {

// Empty fields are kept, so the column numbers of a tab-separated row stay right: "a", tab, tab,
// "b" gives three fields. Empty text gives one empty field.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Tesseract reads the light-on-dark kit best inverted, grey and three times as
// large. On one thread: its worker threads spin, and on a loaded machine one
// small picture then took minutes.
constexpr int SCALE = 3;
// A whole window takes seconds here and minutes on a software CPU; a read cut
// short returns no words, so the limit stretches with the machine.
std::chrono::seconds ocr_limit() {
    return vantrel::testing::scaled(std::chrono::seconds(60));
}

}  // namespace

ScreenText ScreenText::read(const Image& image, std::optional<std::array<int, 4>> box) {
    ScreenText out;
    if (image.empty()) return out;
    std::array<int, 4> b = box.value_or(std::array<int, 4>{0, 0, image.width, image.height});
    // The box is forced inside the image and to at least one pixel each way: on an 800 by 600
    // image, (-5, 0, 5000, 20) becomes (0, 0, 800, 20). The first corner is clamped before the
    // second, whose lower limit depends on it.
    b[0] = std::clamp(b[0], 0, image.width - 1);
    b[1] = std::clamp(b[1], 0, image.height - 1);
    b[2] = std::clamp(b[2], b[0] + 1, image.width);
    b[3] = std::clamp(b[3], b[1] + 1, image.height);
    Image crop;
    crop.width = b[2] - b[0];
    crop.height = b[3] - b[1];
    crop.rgb.reserve(size_t(crop.width) * crop.height * 3);
    for (int y = b[1]; y < b[3]; ++y) {
        const auto row = image.rgb.begin() + (ptrdiff_t(y) * image.width + b[0]) * 3;
        crop.rgb.insert(crop.rgb.end(), row, row + ptrdiff_t(crop.width) * 3);
    }
    const fs::path dir = fs::temp_directory_path();
    // The process id keeps test programs running side by side off each other's pictures. Reads
    // within one process reuse the same two names, so they must not overlap.
    const std::string stem = "vantrel-ocr-" + std::to_string(getpid());
    const fs::path png = dir / (stem + ".png"), big = dir / (stem + "-big.png");
    if (!crop.save_png(png)) return out;
    const std::string tsv =
        command_bytes("convert '" + png.string() + "' -colorspace Gray -negate -resize " +
                      std::to_string(SCALE * 100) + "% '" + big.string() +
                      "' && OMP_THREAD_LIMIT=1 timeout " + std::to_string(ocr_limit().count()) +
                      " tesseract '" + big.string() + "' stdout --psm 11 tsv 2>/dev/null");
    fs::remove(png);
    fs::remove(big);
    // level page block par line word left top width height conf text. With sparse
    // text each word comes on its own; words are joined into lines by their height.
    std::vector<ScreenWord> words;
    for (const std::string& row : split(tsv, '\n')) {
        const auto f = split(row, '\t');
        // Level 5 rows are the words; the heading row and the page, block, paragraph and line rows
        // fall out here.
        if (f.size() < 12 || f[0] != "5") continue;
        std::string text = f[11];
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        try {
            const int left = std::stoi(f[6]), top = std::stoi(f[7]);
            const int w = std::stoi(f[8]), h = std::stoi(f[9]);
            // Back from the enlarged crop to image pixels: with the box starting at x 100, a word
            // at left 90 and 61 wide spans 130 to 150.
            words.push_back({text, b[0] + left / SCALE, b[1] + top / SCALE,
                             b[0] + (left + w) / SCALE, b[1] + (top + h) / SCALE});
        } catch (...) {
        }
    }
    // Going from the top down makes the lines come out in reading order, as a new line is appended
    // when its highest word is met.
    std::sort(words.begin(), words.end(), [](const ScreenWord& a, const ScreenWord& b) {
        return std::tie(a.y0, a.x0) < std::tie(b.y0, b.x0);
    });
    for (const ScreenWord& w : words) {
        // A word joins the first line whose opening word spans its middle height. Against an
        // opening word at 10 to 22, one at 12 to 24 (middle 18) joins, and one at 30 to 42 (middle
        // 36) starts a line.
        const int mid = (w.y0 + w.y1) / 2;
        auto line = std::find_if(out.lines_.begin(), out.lines_.end(), [&](const auto& l) {
            return mid >= l.front().y0 && mid <= l.front().y1;
        });
        if (line == out.lines_.end())
            out.lines_.push_back({w});
        else
            line->push_back(w);
    }
    // Sorted left to right only now: the grouping above measures against each line's front word,
    // which must not change meanwhile.
    for (auto& line : out.lines_) {
        std::sort(line.begin(), line.end(),
                  [](const ScreenWord& a, const ScreenWord& b) { return a.x0 < b.x0; });
        for (size_t i = 0; i < line.size(); ++i) out.text_ += (i ? " " : "") + line[i].text;
        out.text_ += '\n';
    }
    return out;
}

// Whole words must match exactly, case included, and a phrase never runs over a line's end. A
// phrase of nothing but spaces finds nothing. The result points into lines_, so it is good only
// while this object stays in place.
std::optional<ScreenText::Run> ScreenText::find(std::string_view phrase) const {
    std::vector<std::string> want;
    for (auto& part : split(phrase, ' '))
        if (!part.empty()) want.push_back(part);
    if (want.empty()) return std::nullopt;
    for (const auto& line : lines_) {
        for (size_t i = 0; i + want.size() <= line.size(); ++i) {
            bool all = true;
            for (size_t k = 0; k < want.size() && all; ++k) all = line[i + k].text == want[k];
            if (all) return Run{&line, i, i + want.size()};
        }
    }
    return std::nullopt;
}

std::optional<std::array<int, 4>> ScreenText::bounds(std::string_view phrase) const {
    const auto run = find(phrase);
    if (!run) return std::nullopt;
    // Words are ordered by x, so the first and last give the sides; top and bottom need the loop,
    // as heights differ from word to word.
    std::array<int, 4> b{(*run->line)[run->begin].x0, INT32_MAX, (*run->line)[run->end - 1].x1, 0};
    for (size_t k = run->begin; k < run->end; ++k) {
        b[1] = std::min(b[1], (*run->line)[k].y0);
        b[3] = std::max(b[3], (*run->line)[k].y1);
    }
    return b;
}

std::optional<std::pair<int, int>> ScreenText::where(std::string_view phrase) const {
    const auto b = bounds(phrase);
    if (!b) return std::nullopt;
    return std::pair{((*b)[0] + (*b)[2]) / 2, ((*b)[1] + (*b)[3]) / 2};
}

std::optional<std::string> ScreenText::line_of(std::string_view phrase) const {
    const auto run = find(phrase);
    if (!run) return std::nullopt;
    std::string text;
    for (const ScreenWord& w : *run->line) text += (text.empty() ? "" : " ") + w.text;
    return text;
}

std::optional<ScreenWord> ScreenText::line_end(std::string_view phrase) const {
    const auto run = find(phrase);
    // A phrase that reaches the line's end has no other word after it, so it gives nothing rather
    // than its own last word.
    if (!run || run->end >= run->line->size()) return std::nullopt;
    return run->line->back();
}

}  // namespace vantrel::e2e
