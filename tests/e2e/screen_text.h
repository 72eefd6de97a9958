#pragma once
// The words a window shows, read off its pixels with Tesseract, so a test can
// check a text as a person reads it and press a button by its caption.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "show_harness.h"

namespace vantrel::e2e {

struct ScreenWord {
    std::string text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels of the window that was read
};

// What a box of a window shows.
class ScreenText {
  public:
    // `box`: pixels (x0, y0, x1, y1) of the image; the whole image when absent.
    static ScreenText read(const Image& image, std::optional<std::array<int, 4>> box = {});

    // Every line, top to bottom, words one space apart.
    const std::string& text() const { return text_; }
    // The same lines as words with their places, left to right.
    const std::vector<std::vector<ScreenWord>>& lines() const { return lines_; }
    // The words appear together on one line, in this order.
    bool shows(std::string_view phrase) const { return where(phrase).has_value(); }
    // The centre of the first line's run of words that spells `phrase`.
    std::optional<std::pair<int, int>> where(std::string_view phrase) const;
    // The box (x0, y0, x1, y1) of that run of words.
    std::optional<std::array<int, 4>> bounds(std::string_view phrase) const;
    // The last word of the line that holds `phrase`, when it is another word
    // (a readout at the end of a row).
    std::optional<ScreenWord> line_end(std::string_view phrase) const;
    // The whole line that holds `phrase`, words one space apart.
    std::optional<std::string> line_of(std::string_view phrase) const;

  private:
    struct Run {
        const std::vector<ScreenWord>* line;
        size_t begin, end;
    };
    std::optional<Run> find(std::string_view phrase) const;

    std::vector<std::vector<ScreenWord>> lines_;
    std::string text_;
};

}  // namespace vantrel::e2e
