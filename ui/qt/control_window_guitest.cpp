// The control window's root view realised on real widgets: the legal gate,
// the workspace at the wide and the narrow width classes, the banner stack,
// the Output Monitor fed by the render thread with a playing clip, and the
// transport readouts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/perf/perf.h"
#include "base/perf/stats.h"
#include "base/testing/test_time.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/testing/media_fixtures.h"
#include "render/gpu/render_host.h"
#include "ui/qt/live_widgets.h"
#include "ui/qt/view_host.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/views/region_timing.h"
#include "ui/views/root_view.h"
#include "ui/views/transport_readout.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;
namespace fs = std::filesystem;

// Screenshots are written here for a person to look at; no test in this file reads them back. An
// existing directory is no error, so each grab can call this.
fs::path output_dir() {
    const fs::path out = fs::path(VANTREL_BINARY_DIR) / "test-output" / "control-window";
    fs::create_directories(out);
    return out;
}

std::unique_ptr<shell::IcedShell> make_shell(core::settings::AppSettings settings) {
    return shell_over_real_decoders(std::move(settings));
}

// With the current legal version recorded the view shows the workspace instead of the gate.
// local_diagnostics is off here; the banner test turns it on to bring up the upload question.
core::settings::AppSettings accepted() {
    core::settings::AppSettings s;
    s.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    s.local_diagnostics = false;
    return s;
}

// Keeps the event loop turning for the whole span, even when nothing is pending, so that timers,
// layout passes and repaints get their turn. Deferred deletes are sent by hand because
// processEvents leaves them waiting when no event loop is running, as in a test body; replaced
// widgets would otherwise linger and could still be found by the searches below.
void settle(int ms = 50) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The realised text widget showing `text`, or null.
QWidget* text_widget(QWidget* root, const QString& text) {
    // The whole text has to match the accessible name. When a text occurs more than once, the
    // first visible widget in findChildren order wins.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->accessibleName() == text && w->isVisible()) return w;
    return nullptr;
}

// A shell and its realised view without the program's message handling: whatever the widgets send
// is only recorded in `sent`. A test therefore makes the resulting change to the shell itself and
// calls rebuild() to see it. The dispatcher is declared before the host, which is built on it, so
// it is constructed first and destroyed last.
struct Window {
    Dispatcher dispatcher;
    std::vector<Message> sent;
    ViewHost host{dispatcher};
    std::unique_ptr<shell::IcedShell> shell;
    view_model::RootPanelMemos memos;

    explicit Window(core::settings::AppSettings settings, QSize size = {1920, 1080})
        : shell(make_shell(std::move(settings))) {
        // The sink keeps `this`, so a Window has to stay at the address where it was built.
        dispatcher.set_sink([this](const Message& m) { sent.push_back(m); });
        // What the view model lists for the scene launch timing.
        shell->prototype.media_browser.scene_launch_modes = {
            {core::app::ClipLaunchMode::Immediate, "Immediate", true},
            {core::app::ClipLaunchMode::NextBeat, "Next Beat", false},
            {core::app::ClipLaunchMode::NextBar, "Next Bar", false}};
        host.resize(size);
        host.show();
        rebuild();
    }
    void rebuild() {
        host.show_tree(views::control_window_view(*shell, memos));
        // Responsive parts rebuild once laid out, which lays them out again.
        settle(150);
    }
    QImage grab(const std::string& name) {
        QImage image = host.grab().toImage();
        image.save(QString::fromStdString((output_dir() / name).string()));
        return image;
    }
    // Given in the host's coordinates, so that widgets under different parents can be compared. An
    // unknown id yields an empty rectangle whose right and bottom are -1, which could pass a "less
    // than" check; the tests therefore look at existence apart from position.
    QRect rect_of(std::string_view id) {
        QWidget* w = host.find(id);
        if (!w) return {};
        return QRect(w->mapTo(&host, QPoint(0, 0)), w->size());
    }
    // A failed assertion leaves only this method and not the calling test, so callers still check
    // which message arrived.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // Null when nothing has been sent yet. std::get_if accepts a null pointer and returns null in
    // turn, so callers may pass the result straight on.
    const values::IcedMessage* last() const {
        return sent.empty() ? nullptr : sent.back().get<values::IcedMessage>();
    }
};

// The button realised around the text `label`.
QWidget* button_with(QWidget* root, const QString& label) {
    // The label is a widget of its own inside the button, so its parent is the one to click. A
    // label that is not on screen gives null, which click() reports.
    QWidget* t = text_widget(root, label);
    return t ? t->parentWidget() : nullptr;
}

TEST(ControlWindow, LegalGateOnFirstStartThenTheWorkspace) {
    // Default settings hold no acceptance of the current legal version, so the gate takes the
    // place of the workspace.
    Window win{core::settings::AppSettings{}};
    win.grab("legal-gate.png");
    EXPECT_NE(win.host.find("gate-dialog"), nullptr);
    EXPECT_EQ(win.host.find("workspace-scroll"), nullptr);
    ASSERT_NE(text_widget(&win.host, "Welcome to Vantrel"), nullptr);
    // The gate sits centred, 520 px wide.
    const QRect gate = win.rect_of("gate-dialog");
    // This id belongs to an element that fills the window, hence the full 1920 by 1080; the width
    // of the box itself is tested through its text in the next test.
    EXPECT_EQ(gate.size(), QSize(1920, 1080));

    win.click(button_with(&win.host, "Accept and continue"));
    const auto* legal = win.last() ? std::get_if<values::message::Legal>(win.last()) : nullptr;
    ASSERT_NE(legal, nullptr);
    EXPECT_EQ(legal->control, uint32_t(values::LegalControl::Accept));
    // What the message handling records on acceptance.
    win.shell->settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    win.shell->settings.local_diagnostics = false;
    // The click has only been recorded and the settings were changed by hand, so the gate stays on
    // screen until the tree is built again from the shell.
    win.rebuild();
    EXPECT_EQ(win.host.find("gate-dialog"), nullptr);
    for (const char* id : {"workspace-scroll", "overall-ops-rail", "sources-dock",
                           "scene-management-strip", "bottom-workspace-left-column",
                           "bottom-workspace-selected-column", "output-monitor-preview"})
        EXPECT_NE(win.host.find(id), nullptr) << id;
    // Rail above the workspace, the workspace above the dock; the monitor beside the source
    // preview.
    EXPECT_LT(win.rect_of("overall-ops-rail").bottom(), win.rect_of("workspace-scroll").top());
    EXPECT_LT(win.rect_of("workspace-scroll").bottom(), win.rect_of("sources-dock").top());
    const QRect left = win.rect_of("bottom-workspace-left-column"),
                right = win.rect_of("bottom-workspace-selected-column");
    EXPECT_LT(left.right(), right.left());
    // Three parts beside two is 3 / 2 = 1.5: of 1900 px the left column would take 1140 and the
    // right one 760. The tolerance leaves room for spacing and whole pixels.
    EXPECT_NEAR(double(left.width()) / right.width(), 1.5, 0.1) << "three portions beside two";
    win.grab("workspace-1920x1080.png");
}

// An error longer than the gate is wide breaks onto further lines inside it.
TEST(ControlWindow, TheLegalGatesNoteWrapsInsideTheGate) {
    Window win{core::settings::AppSettings{}};
    const std::string note =
        "Could not open the third-party notices: Permission denied (os error 13): "
        "/home/operator/.local/share/vantrel/THIRD_PARTY_NOTICES.txt";
    win.shell->chrome.legal_status_note = note;
    win.rebuild();
    win.grab("legal-gate-note.png");
    QWidget* text = text_widget(&win.host, QString::fromStdString(note));
    ASSERT_NE(text, nullptr);
    const QRect at(text->mapTo(&win.host, QPoint(0, 0)), text->size());
    // The dialog is 520 px wide and centred.
    EXPECT_GE(at.left(), 960 - 260);
    // In a window 1920 px wide the dialog reaches from 960 - 260 = 700 to 960 + 260 = 1220, and
    // the text has to stay between the two.
    EXPECT_LE(at.right(), 960 + 260) << at.left() << ".." << at.right();
    EXPECT_GE(at.height(), 2 * QFontMetrics(text->font()).height()) << "more than one line";
    // Asks the widget how much height its text needs at the width it was given; with less than
    // that, the last lines would be cut off.
    EXPECT_GE(at.height(), text->heightForWidth(at.width())) << "every line shown";
}

TEST(ControlWindow, RailStacksBelowTheWideClass) {
    struct Case {
        QSize size;
        const char* file;
        bool one_line;
    };
    const Case cases[] = {{{1600, 900}, "workspace-1600x900.png", false},
                          {{1920, 1080}, "rail-1920.png", true},
                          {{1100, 800}, "workspace-1100x800.png", false}};
    // Carries the rail's height from a stacked case to the one-line case, so a stacked case has to
    // come first in the table. Against the initial 0 the one-line case could never come out lower.
    int stacked_height = 0;
    for (const auto& c : cases) {
        Window win{accepted(), c.size};
        // The rail's halves: on one line the Blur caption sits beside OVERALL, stacked below it.
        auto rows_apart = [&] {
            // Returns -1 while either caption is missing. A one-line case takes that for "already
            // on one line" and stops waiting, so the assertion on `apart` after the loop is what
            // catches a missing caption. The loop waits at most 40 times 50 ms, about two seconds.
            QWidget* overall = text_widget(&win.host, "OVERALL");
            QWidget* blur = text_widget(&win.host, "Blur");
            if (!overall || !blur) return -1;
            return blur->mapTo(&win.host, QPoint(0, 0)).y() -
                   overall->mapTo(&win.host, QPoint(0, 0)).y();
        };
        // Responsive parts settle over a few layout passes.
        for (int i = 0; i < 40 && (rows_apart() > 10) == c.one_line; ++i) settle(50);
        win.grab(c.file);
        const int apart = rows_apart();
        ASSERT_GE(apart, 0) << "OVERALL and Blur are on screen";
        if (c.one_line) {
            EXPECT_LT(apart, 10) << "one line at " << c.size.width();
        } else {
            EXPECT_GT(apart, 10) << "stacked at " << c.size.width();
        }
        QRect rail = win.rect_of("overall-ops-rail");
        if (!c.one_line) stacked_height = rail.height();
        // The captions may already line up while the rail still has its old height, so the height
        // gets a wait of its own before it is compared.
        for (int i = 0; i < 40 && c.one_line && rail.height() >= stacked_height; ++i) {
            settle(50);
            rail = win.rect_of("overall-ops-rail");
        }
        if (c.one_line) {
            EXPECT_LT(rail.height(), stacked_height) << "one line takes less height than two";
        }
        EXPECT_LE(rail.right(), c.size.width()) << "the rail fits the window";
        EXPECT_NE(text_widget(&win.host, "SCENE LAUNCH"), nullptr);
        EXPECT_NE(text_widget(&win.host, "OUTPUT MONITOR"), nullptr);
    }
}

TEST(ControlWindow, EveryBannerInItsOrder) {
    Window win{[] {
        auto s = accepted();
        s.local_diagnostics = true;  // consent not decided
        return s;
    }()};
    // Six states are set here for seven banners: the question about uploading crash reports comes
    // from the settings passed to the window above.
    auto& c = win.shell->chrome;
    c.clean_exit.fail({values::CleanExitFailure::Kind::ThumbnailCache,
                       "Could not persist the thumbnail cache: disk full"});
    c.recovery.restored_notice_pending = true;
    c.crash_report.pending =
        core::diagnostics::PendingCrashReport{.record = "/var/lib/vantrel/crash/1.json"};
    c.update_check.latest =
        core::update::outcome::Retracted{.current_version = "1.1.0", .message = "Use 1.0.4."};
    c.midi_assignment_mode = true;
    c.guide_notice = "Could not open the user guide: No such file or directory (os error 2)";
    win.rebuild();
    win.grab("banners-1920x1080.png");
    const char* order[] = {
        "Exit blocked",      "Session recovered", "Crash report", "Upload crash reports?",
        "Version retracted", "MIDI assign",       "User guide"};
    // The y position of the last banner found; -1 lets the first one sit at 0. The lambda captures
    // it by reference, so each search starts below the previous hit.
    int previous = -1;
    // The menu bar above has a "MIDI assign" button of its own: each banner is
    // the first such text below the one before.
    auto below = [&](const QString& text) -> QWidget* {
        for (QWidget* w : win.host.findChildren<QWidget*>())
            if (w->accessibleName() == text && w->isVisible() &&
                w->mapTo(&win.host, QPoint(0, 0)).y() > previous)
                return w;
        return nullptr;
    };
    for (const char* text : order) {
        QWidget* w = below(text);
        // A banner out of order shows up here: its text lies above the previous one, so below()
        // finds nothing and returns null.
        ASSERT_NE(w, nullptr) << text;
        const int y = w->mapTo(&win.host, QPoint(0, 0)).y();
        EXPECT_GT(y, previous) << text << " comes below the one before";
        previous = y;
    }
    EXPECT_LT(previous, win.rect_of("scene-management-strip").top())
        << "all banners above the deck";
    win.click(button_with(&win.host, "Review details"));
    const auto* toggle = std::get_if<values::message::ToggleSection>(win.last());
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->section, uint32_t(values::ShellSection::CrashReportDetails));
}

TEST(ControlWindow, TransportReadoutsFollowTheSlotWithoutARebuild) {
    // The tree is shown once and never again, so a changed text can only have come through the
    // slot. The second readout has a slot of its own that nothing is published to, and it starts
    // out with the placeholder text.
    auto slot = std::make_shared<shell::TransportSlot>();
    Dispatcher d;
    ViewHost host(d);
    host.resize(400, 80);
    host.show();
    host.show_tree(
        Column{.children = {views::transport_time(slot, "--:--.--", true),
                            views::transport_time(std::make_shared<shell::TransportSlot>(),
                                                  "--:--.--", true)}});
    settle();
    auto shown = [&](int i) {
        // Collects the named widgets in tree order, so index 0 is the first child of the column.
        // An index past the end gives an empty string, which fails the comparison instead of
        // reading out of bounds.
        std::vector<QWidget*> live;
        for (QWidget* w : host.findChildren<QWidget*>())
            if (!w->accessibleName().isEmpty()) live.push_back(w);
        return i < int(live.size()) ? live[i]->accessibleName().toStdString() : std::string();
    };
    EXPECT_EQ(shown(0), "--:--.--");
    EXPECT_EQ(shown(1), "--:--.--") << "a live source";
    // Position equals duration, as at the end of a ten-second clip, so both halves of the readout
    // have to say 00:10.00.
    slot->publish(
        {.position = base::Duration::from_secs(10), .duration = base::Duration::from_secs(10)});
    settle(80);
    EXPECT_EQ(shown(0), "00:10.00 / 00:10.00");
    EXPECT_TRUE(shown(0).ends_with("00:10.00"));
}

// Adds up the absolute red, green and blue differences at every second pixel of every second row
// and divides by the number of samples. Two 4 by 4 images that differ by 1, 2 and 3 in the
// channels give 4 samples, a sum of 24 and a result of 6. Null images or unequal sizes give -1,
// which fails both the "greater than 2" and the "equal to 0" checks below.
double mean_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return -1;
    double sum = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / ((a.width() / 2) * (a.height() / 2));
}

TEST(ControlWindow, OutputMonitorShowsThePlayingProgramAndPauseFreezesIt) {
    // Without a working Vulkan backend the test fails at the assertion below; it is not skipped.
    auto host_made = render::gpu::RenderHost::start(render::gpu::GpuBackend::Vulkan);
    ASSERT_TRUE(host_made.has_value());
    auto& render_host = **host_made;
    const auto clip = media::video::testing::lavfi_clip(
        "monitor-10s.mp4", media::video::testing::testsrc(320, 180, 10, 25),
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    auto opened = media::video::open::decoder_facade::open(clip.string());
    ASSERT_TRUE(opened.has_value());
    auto decoder = std::move(*opened);
    // Joins the two ends: the decoder delivers its frames into this slot and the preview layer
    // further down is given the same one. The sink is attached before play(), so playback does not
    // start without a receiver.
    render::program::LayerFrameSlot frame_slot;
    ASSERT_TRUE(decoder.attach_frame_sink(frame_slot.claim(decoder.orientation(), 7)));
    decoder.play();

    Window win{accepted()};
    auto feed = std::make_shared<RenderedFeed>(render_host, QSize(746, 420));
    win.shell->chrome.program_preview = feed;
    // One layer contributes to the program.
    view_model::IcedDeckTransportState row;
    row.layer_index = base::LayerIndex(0);
    row.title = "Layer 1";
    row.live_badge = true;
    row.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
    row.clip_label = "Clip: monitor-10s.mp4";
    win.shell->prototype.deck_transports = {row};
    win.rebuild();

    render::program::ProgramPreviewProgram program;
    render::program::ProgramPreviewLayerInput layer;
    layer.frame_slot = frame_slot;
    layer.source_layer_index = base::LayerIndex(0);
    program.layers = {layer};
    // Plays the part of the program's frame loop: nothing else here polls the decoder or submits
    // the program to the feed. Each round also runs Qt events for about 16 ms, so the widgets can
    // take up new pictures.
    auto pump = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            decoder.poll();
            feed->submit({program, {746, 420}, 1.0f});
            settle(16);
        }
    };
    const auto ready = vantrel::testing::deadline(std::chrono::seconds(20));
    // Two things arrive one after the other, a decoded frame in the slot and then a rendered
    // picture in the feed, and both are needed. The 20 seconds are only a ceiling; the loop ends
    // as soon as both are there.
    while ((!frame_slot.current() || feed->latest().isNull()) &&
           std::chrono::steady_clock::now() < ready)
        pump(50);
    ASSERT_TRUE(frame_slot.current());
    ASSERT_FALSE(feed->latest().isNull());
    pump(300);
    QWidget* monitor = win.host.find("output-monitor-preview");
    ASSERT_NE(monitor, nullptr);
    const QImage first = monitor->grab().toImage();
    // The clip must keep moving between the two grabs: without pumping, the second image would
    // show the same picture as the first.
    pump(600);
    const QImage second = monitor->grab().toImage();
    first.save(QString::fromStdString((output_dir() / "monitor-playing-1.png").string()));
    second.save(QString::fromStdString((output_dir() / "monitor-playing-2.png").string()));
    EXPECT_GT(mean_difference(first, second), 2.0) << "the picture moves with the clip";
    win.grab("workspace-playing-1920x1080.png");

    win.shell->chrome.program_preview_paused = true;
    win.rebuild();
    // Looked up again, because the rebuild may have replaced the widget and the earlier pointer
    // could then dangle.
    QWidget* paused_view = win.host.find("output-monitor-preview");
    ASSERT_NE(paused_view, nullptr);
    EXPECT_NE(win.host.find("program-preview-paused"), nullptr);
    // The decoder is still playing and the feed still gets submissions; only the view has to hold
    // still. The short pump lets the paused view settle before the first of the two grabs.
    pump(100);
    const QImage frozen_a = paused_view->grab().toImage();
    pump(600);
    const QImage frozen_b = paused_view->grab().toImage();
    EXPECT_EQ(mean_difference(frozen_a, frozen_b), 0.0)
        << "paused, the monitor holds still while playback goes on";
    EXPECT_NE(text_widget(&win.host, "Resume preview"), nullptr);
    win.grab("monitor-paused.png");

    // The clip paused: the render thread hands the feed its last picture on
    // every frame, and nothing is repainted for it.
    decoder.pause();
    // The first half second lets pictures already under way arrive. Only then is the counter read,
    // and another half second of submissions must leave it unchanged.
    pump(500);
    const uint64_t still = feed->generation();
    pump(500);
    EXPECT_EQ(feed->generation(), still) << "an unchanged picture counts as no new one";
    EXPECT_FALSE(feed->latest().isNull());

    // Takes the feed out of the shell and out of the realised tree before the locals are
    // destroyed. The feed was built on the render host, which is declared first and so goes last.
    win.shell->chrome.program_preview.reset();
    win.rebuild();
}

TEST(ControlWindow, TimedRegionsRecordAllFourPhasesUnderTheirNames) {
    // Switched on before the window is built, so that the phases of the very first build are timed
    // as well.
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(600));
    ASSERT_TRUE(base::perf::enabled());
    Window win{accepted()};
    // Tall enough that the deck's four rows leave the monitor in view.
    win.host.resize(1600, 1800);
    win.rebuild();
    win.host.repaint();
    settle(100);
    std::vector<std::string> keys;
    // Three regions in four phases make twelve keys, and each of them must have been recorded.
    for (auto region :
         {views::region::OVERALL_OPS_RAIL, views::region::OUTPUT_MONITOR, views::region::DECK_TABS})
        for (auto phase : {views::RegionPhase::View, views::RegionPhase::Diff,
                           views::RegionPhase::Layout, views::RegionPhase::Update})
            keys.push_back(views::region_metric_key(phase, region));
    // These views point into the strings of `keys`, which must not grow any more: a reallocation
    // could move the strings and leave the views dangling.
    std::vector<std::string_view> views_of(keys.begin(), keys.end());
    const auto window = base::perf::peek_window(views_of);
    ASSERT_TRUE(window);
    std::vector<std::string> found;
    for (const auto& [key, stats] : window->stats) found.emplace_back(key);
    for (const auto& k : keys)
        EXPECT_NE(std::find(found.begin(), found.end(), k), found.end()) << k;
}

TEST(ControlWindow, IdleHealRebuildsNoPanelAndAChangeRebuildsOnlyItsOwn) {
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    Window win{accepted()};
    const std::string_view panels[] = {"overall_ops_rail", "performance_overview",
                                       "bottom_workspace"};
    // Two counters for each of the three panels, one for builds and one for skips, such as
    // "frame.lazy_panel.bottom_workspace.skipped".
    std::vector<std::string> names;
    for (auto p : panels)
        for (auto kind : {".rebuilt", ".skipped"})
            names.push_back("frame.lazy_panel." + std::string(p) + kind);
    const std::vector<std::string_view> keys(names.begin(), names.end());
    // Starts every key at zero, because the window may hold no entry for a counter that has not
    // been hit. The at() calls below therefore always find their key.
    auto counts = [&] {
        std::map<std::string, uint64_t> out;
        for (const auto& k : keys) out[std::string(k)] = 0;
        if (auto w = base::perf::peek_window(keys))
            for (const auto& [key, stats] : w->stats) out[std::string(key)] = stats.count;
        return out;
    };
    // What the heal check does once a second: a full collect, then a rebuild of the view.
    auto heal = [&] {
        win.shell->rebuild_prototype_state(win.shell->display_dt);
        win.rebuild();
    };
    // One round before the baseline is taken, so that whatever the first build left to catch up on
    // is not charged to the idle rounds.
    heal();
    const auto before = counts();
    const auto built_before = win.host.stats().lazy_built;
    heal();
    heal();
    auto idle = counts();
    for (auto p : panels) {
        SCOPED_TRACE(p);
        const std::string key = "frame.lazy_panel." + std::string(p);
        EXPECT_EQ(idle[key + ".rebuilt"], before.at(key + ".rebuilt"));
        // Two idle rounds skip every panel once each, hence the 2; a panel that was rebuilt in one
        // of them would break both this check and the one above.
        EXPECT_EQ(idle[key + ".skipped"], before.at(key + ".skipped") + 2);
    }
    // The host keeps its own count of the lazy parts it built, which has to agree with the
    // counters that nothing was built.
    EXPECT_EQ(win.host.stats().lazy_built, built_before);

    // A crossfader move rebuilds the rail and nothing else.
    win.shell->model.crossfader = 0.75f;
    // The crossfader lives in the model and reaches the view through the collect inside heal().
    // The chrome flag further down is read by the view directly, so a plain rebuild is enough
    // there.
    heal();
    auto moved = counts();
    EXPECT_EQ(moved["frame.lazy_panel.overall_ops_rail.rebuilt"],
              idle["frame.lazy_panel.overall_ops_rail.rebuilt"] + 1);
    EXPECT_EQ(moved["frame.lazy_panel.performance_overview.rebuilt"],
              idle["frame.lazy_panel.performance_overview.rebuilt"]);
    // Compared with `idle` and not with `before`, so that only the single round after the move is
    // counted.
    EXPECT_EQ(moved["frame.lazy_panel.bottom_workspace.rebuilt"],
              idle["frame.lazy_panel.bottom_workspace.rebuilt"]);
    // Pausing the monitor is chrome, not view model: the bottom workspace follows it.
    win.shell->chrome.program_preview_paused = true;
    win.rebuild();
    EXPECT_NE(win.host.find("program-preview-paused"), nullptr);
}

TEST(ControlWindow, TheSequenceTabShowsTheTimelineBesideSources) {
    Window win{accepted(), {1260, 1000}};
    win.shell->chrome.dock_tab = values::WorkspaceDockTab::Sequence;
    win.shell->settings.dock_height = 560;
    win.rebuild();
    win.grab("sequence-dock.png");
    const QRect dock = win.rect_of("workspace-dock");
    const QRect timeline = win.rect_of("sequence-timeline");
    ASSERT_FALSE(timeline.isEmpty()) << "no timeline";
    EXPECT_GE(timeline.height(), 94);
    // Three fifths would be 0.6 of the dock; a third is a loose lower bound that catches a
    // collapsed timeline without pinning the exact share.
    EXPECT_GT(timeline.width(), dock.width() / 3) << "three fifths beside Sources";
    EXPECT_TRUE(dock.contains(timeline)) << "inside the dock";
    // The test selects nothing itself, so the footer has to name the first layer and its first
    // cell from the start.
    QWidget* footer = text_widget(&win.host, "Layer 1 · cell 1");
    ASSERT_NE(footer, nullptr) << "no selection footer";
    // QRect::bottom() is top + height - 1, the last row inside the timeline, so a footer directly
    // below it begins one pixel further down.
    EXPECT_GE(footer->mapTo(&win.host, QPoint(0, 0)).y(), timeline.bottom())
        << "under the timeline";
}

}  // namespace
}  // namespace vantrel::ui::qt
