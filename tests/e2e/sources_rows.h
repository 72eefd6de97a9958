#pragma once
// The Sources list of the control window read from its pixels: the header's
// format toggle and "Prepare all", the rows with their progress bars; and a
// folder dropped on it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {

// The Sources list's places: the header's selected format segment and the
// rows (their vertical bands, found from the thumbnails at the left).
struct SourcesPlaces {
    Box4 format_segment;
    std::vector<std::pair<int, int>> rows;
    int thumb_right = 0;
};

std::optional<SourcesPlaces> sources_places(const Image& shot);

// The filled part of a row's progress bar beside its name: the longest run of
// the kit's accent along a pixel row (a chip's text has no such run).
long progress_pixels(const Image& shot, const SourcesPlaces& p, size_t row);

struct Browser {
    ShowRun& run;
    std::string control;
    SourcesPlaces places;

    // Drops the folder on the window and waits for its rows.
    static std::optional<Browser> open(ShowRun& run, const std::filesystem::path& folder,
                                       size_t rows);
    // "Prepare all (N)": the header's text right of the format toggle.
    // False when the header shows no such button.
    bool prepare_all();
};

}  // namespace vantrel::e2e
