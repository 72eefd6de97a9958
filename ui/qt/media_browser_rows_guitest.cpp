// The Sources dock's media rows realised onto widgets: their layout is kept
// while nothing about them changes, under the media browser entries' keys.

#include <gtest/gtest.h>

#include <QApplication>

#include "base/perf/perf.h"
#include "ui/qt/realised.h"
#include "ui/qt/view_host.h"
#include "ui/shell/shell.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/views/sources_dock.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;

// Lays out twelve media rows, then compares the cache's hit and miss counts around a layout that
// should be reused and one that should not. entry_passes() reads the running counts, hits first
// and misses second, with zeros when there is no window. The first layout has already been counted
// by then, so each step takes a snapshot and checks the difference.
std::pair<uint64_t, uint64_t> entry_passes() {
    const std::string_view keys[] = {"frame.layout_cache.media_browser_entries.hit",
                                     "frame.layout_cache.media_browser_entries.miss"};
    std::pair<uint64_t, uint64_t> out{0, 0};
    if (auto w = base::perf::peek_window(keys))
        for (const auto& [key, stats] : w->stats)
            (key == keys[0] ? out.first : out.second) = stats.count;
    return out;
}

TEST(MediaBrowserRows, AnUnchangedListsSecondLayoutReusesTheFirst) {
    // The counts are read from a perf window, so logging is on, with an interval of an hour to
    // outlast the test.
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    auto s = shell_over_real_decoders();
    for (int i = 0; i < 12; ++i)
        s->ui.browser.entries.push_back(
            values::MediaBrowserEntry{"/show/clip" + std::to_string(i) + ".mp4", "1920\u00d71080",
                                      base::MediaPrepMetadata::probed(std::nullopt)});
    s->rebuild_from_runtime_at(s->display_dt, base::Instant::now());
    const shell::IcedShell* shell = s.get();
    const Element tree =
        Responsive{.build = [shell](Size size) { return views::media_browser_view(*shell, size); }};
    Dispatcher dispatcher;
    ViewHost host(dispatcher);
    use_kit_fonts();
    host.resize(900, 600);
    host.show_tree(tree);
    host.show();
    // Handling one round of events can post further layout requests, so a second round follows.
    QApplication::processEvents();
    QApplication::processEvents();

    QWidget* cached = nullptr;
    for (auto* w : host.root_widget()->findChildren<QWidget*>())
        if (const auto* r = realised(w); r && r->kind == kind_of<CachedLayout>()) cached = w;
    // A null here would mean that no widget was realised from a CachedLayout, and there would be
    // no rows to test.
    ASSERT_TRUE(cached);
    QWidget* rows = cached->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(rows);
    EXPECT_GT(entry_passes().second, 0u);

    // The rows say their sizes may have changed, but they have not.
    auto before = entry_passes();
    // updateGeometry() asks the parent for a new layout although the size hints are the same,
    // which should cost one hit and no miss.
    rows->updateGeometry();
    QApplication::processEvents();
    EXPECT_EQ(entry_passes().first - before.first, 1u);
    EXPECT_EQ(entry_passes().second - before.second, 0u);

    // A narrower dock offers other limits.
    before = entry_passes();
    host.resize(700, 600);
    QApplication::processEvents();
    QApplication::processEvents();
    // At least one, as a resize may take more than one layout pass.
    EXPECT_GE(entry_passes().second - before.second, 1u);
    EXPECT_EQ(rows->geometry(), cached->rect());
}

}  // namespace
}  // namespace vantrel::ui::qt
