// The menu bar, its menus and dialogs in the running loop on real widgets,
// driven by real X input through xdotool: each menu opens and closes (Escape,
// a press outside), items dispatch, a typed BPM and taps set the tempo, the
// beat display steps on the beat on screen, Output Setup changes the canvas
// and the Performance Monitor shows live figures while a clip plays; a paused
// Output Monitor is not drawn.
// Screenshots land in test-output/menus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/qt/loop_host.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/views/menu_bar.h"
#include "ui/views/menu_overlays.h"

namespace vantrel::ui::qt {
namespace {

namespace fs = std::filesystem;
namespace m = values::message;
namespace act = core::app::action;
using values::IcedMenu;

fs::path output_dir() {
    const fs::path out = fs::path(VANTREL_BINARY_DIR) / "test-output" / "menus";
    fs::create_directories(out);
    return out;
}

std::unique_ptr<shell::IcedShell> accepted_shell() {
    core::settings::AppSettings settings;
    settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    settings.local_diagnostics = false;
    return shell_over_real_decoders(std::move(settings));
}

int xdo(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
}

struct Menus : ::testing::Test {
    base::test_support::TempDir home;
    std::vector<values::IcedMessage> seen;
    std::unique_ptr<LoopHost> host;
    QWidget* window = nullptr;

    void SetUp() override {
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        // Settings and recovery files stay in the test's own folder.
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        LoopHostOptions options;
        options.observe = [this](const values::IcedMessage& msg) { seen.push_back(msg); };
        host =
            std::make_unique<LoopHost>(accepted_shell(), effects::LoopState{}, std::move(options));
        host->start(effects::plan::OpenControlWindow{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->control_window() != nullptr; },
                                    vantrel::testing::scaled_ms(10000)));
        window = host->control_window();
        window->showNormal();
        window->setGeometry(0, 0, 1920, 1080);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        xdo("windowfocus --sync " + std::to_string(window->winId()));
        settle(400);
    }
    void TearDown() override { host.reset(); }

    shell::IcedShell& shell() { return host->shell(); }
    // Until the loop goes quiet; a playing clip keeps it busy, so at most 1.5 s.
    void settle(int at_least_ms = 150) {
        QTest::qWait(at_least_ms);
        uint64_t before = 0;
        int waited = 0;
        do {
            before = host->updates();
            QTest::qWait(80);
            waited += 80;
        } while (host->updates() != before && waited < 1500);
    }
    // A loaded machine can take a while to deliver a pointer move and run its update.
    template <class F>
    bool eventually(F holds, int within_ms = 3000) {
        for (int waited = 0; !holds() && waited < within_ms; waited += 50) QTest::qWait(50);
        return holds();
    }
    QPoint global(QPoint local) const { return window->mapToGlobal(local); }
    void click_at(QPoint local) {
        const QPoint g = global(local);
        xdo("mousemove --sync " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " click 1");
        settle();
    }
    void move_to(QPoint local) {
        const QPoint g = global(local);
        xdo("mousemove --sync " + std::to_string(g.x()) + " " + std::to_string(g.y()));
        settle();
    }
    void key(const std::string& k) {
        xdo("key --clearmodifiers " + k);
        settle();
    }
    // The realised widget showing exactly `text` whose centre is on screen:
    // a widget cut off by a scroll area does not count.
    QWidget* text_widget(const QString& text) const {
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->accessibleName() == text && w->isVisible() &&
                w->visibleRegion().contains(w->rect().center()))
                return w;
        return nullptr;
    }
    QPoint centre_of(QWidget* w) const { return w->mapTo(window, w->rect().center()); }
    void click_text(const QString& text) {
        QWidget* w = text_widget(text);
        ASSERT_NE(w, nullptr) << text.toStdString();
        click_at(centre_of(w));
    }
    // What is on the screen, not a fresh paint of the widgets.
    QImage screen(const std::string& name) {
        QImage shot = window->screen()->grabWindow(window->winId()).toImage();
        if (!name.empty()) shot.save(QString::fromStdString((output_dir() / name).string()));
        return shot;
    }
    template <class A>
    size_t dispatched() const {
        size_t n = 0;
        for (const auto& msg : seen)
            if (const auto* d = std::get_if<m::Dispatch>(&msg);
                d && std::holds_alternative<A>(d->action))
                ++n;
        return n;
    }
    static QPoint tab_centre(IcedMenu menu) {
        return {static_cast<int>(views::menu_anchor_x(menu) + views::menu_tab_width(menu) / 2), 17};
    }
};

const QColor POPUP(46, 43, 49);

TEST_F(Menus, EachMenuOpensUnderItsTabAndClosesOnEscapeOrAPressOutside) {
    screen("menu-bar.png");
    for (IcedMenu menu : views::ALL_MENUS) {
        const std::string name(views::menu_label(menu));
        const QPoint inside_popup(static_cast<int>(views::menu_anchor_x(menu)) + 146, 38);
        // Under load a press or its repaint can land after the loop first goes quiet.
        click_at(tab_centre(menu));
        ASSERT_TRUE(eventually([&] { return shell().menu.open_menu == menu; })) << name;
        EXPECT_TRUE(eventually([&] { return screen({}).pixelColor(inside_popup) == POPUP; }))
            << name;
        screen("menu-" + name + ".png");
        key("Escape");
        EXPECT_TRUE(eventually([&] { return !shell().menu.open_menu; })) << name;
        EXPECT_TRUE(eventually([&] { return screen({}).pixelColor(inside_popup) != POPUP; }))
            << name;
    }
    // Sweeping across the tabs moves the open menu; the bar strip keeps it open.
    click_at(tab_centre(IcedMenu::File));
    ASSERT_TRUE(eventually([&] { return shell().menu.open_menu == IcedMenu::File; }));
    move_to(tab_centre(IcedMenu::Output));
    EXPECT_TRUE(eventually([&] { return shell().menu.open_menu == IcedMenu::Output; }));
    click_at({420, 10});
    EXPECT_EQ(shell().menu.open_menu, IcedMenu::Output)
        << "a press in the bar strip leaves it open";
    click_at({1000, 700});
    EXPECT_FALSE(shell().menu.open_menu) << "a press below the bar closes it";
    // The submenu opens beside its entry while hovered.
    click_at(tab_centre(IcedMenu::Output));
    move_to({222 + 100, 36 + 4 + 30 * 2 + 9 + 15});
    EXPECT_EQ(shell().menu.open_submenu, values::IcedSubmenu::OutputDisplays);
    EXPECT_EQ(screen("menu-Output-Display.png").pixelColor(512 + 150, 109 + 2), POPUP);
    key("Escape");
}

TEST_F(Menus, ItemsDispatchAndTheRailTogglesShowInTheBar) {
    QWidget* bpm = window->findChild<QWidget*>("bpm-input");
    ASSERT_NE(bpm, nullptr);
    const QPoint bpm_at = centre_of(bpm);
    click_at(tab_centre(IcedMenu::Performance));
    click_text("Tap Tempo");
    EXPECT_EQ(dispatched<act::TapTempo>(), 1u);
    EXPECT_FALSE(shell().menu.open_menu) << "a command closes its menu";

    click_at(tab_centre(IcedMenu::Output));
    click_text("Enable output");
    ASSERT_EQ(dispatched<act::SetOutput>(), 1u);
    // One screen under Xvfb: the output opens full screen over the control
    // window, which a second display would leave clear. It opens windowed,
    // is placed, then promoted, and each step raises it: wait for the last
    // before bringing the control window back on top.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (w->isVisible() && w->title() == "Vantrel Output" && w->isExposed() &&
                    (w->windowStates() & Qt::WindowFullScreen))
                    return true;
            return false;
        },
        vantrel::testing::scaled_ms(20000)));
    settle(500);
    window->raise();
    window->activateWindow();
    xdo("windowraise " + std::to_string(window->winId()));
    xdo("windowfocus --sync " + std::to_string(window->winId()));
    settle(400);

    const bool lifecycle = shell().chrome.lifecycle_details_shown;
    click_at(tab_centre(IcedMenu::View));
    ASSERT_TRUE(eventually([&] { return shell().menu.open_menu == IcedMenu::View; }))
        << "the control window is on top";
    QWidget* item = text_widget("Lifecycle Details");
    ASSERT_NE(item, nullptr);
    const QRect view_popup(static_cast<int>(views::menu_anchor_x(IcedMenu::View)), 36, 292,
                           2 * 30 + 8);
    EXPECT_TRUE(view_popup.contains(centre_of(item))) << "the row found is the View menu's own";
    click_at(centre_of(item));
    EXPECT_TRUE(eventually([&] { return shell().chrome.lifecycle_details_shown != lifecycle; }));

    // The output badge names an override once the output has presented it.
    EXPECT_TRUE(eventually([&] { return text_widget("Output live") != nullptr; }, 10000));
    click_text("Blackout");
    EXPECT_TRUE(shell().ui.output_blackout);
    EXPECT_NE(text_widget("Blackout on"), nullptr);
    EXPECT_TRUE(eventually([&] { return text_widget("Output black") != nullptr; }, 10000));
    click_text("Freeze");
    EXPECT_TRUE(shell().ui.output_frozen);
    EXPECT_TRUE(eventually([&] { return text_widget("Output black") != nullptr; }, 10000))
        << "Blackout wins";
    EXPECT_EQ(centre_of(bpm), bpm_at) << "the tempo field stays put while the output badge changes";
    screen("blackout-freeze.png");
    click_text("Blackout on");
    EXPECT_FALSE(shell().ui.output_blackout);
    EXPECT_TRUE(eventually([&] { return text_widget("Output frozen") != nullptr; }, 10000));
}

TEST_F(Menus, TypedBpmAndTapsSetTheTempo) {
    QWidget* field = window->findChild<QWidget*>("bpm-input");
    ASSERT_NE(field, nullptr);
    click_at(centre_of(field));
    key("ctrl+a");
    xdo("type --delay 40 140");
    key("Return");
    EXPECT_FLOAT_EQ(shell().model.bpm, 140.0f);
    screen("bpm-typed.png");

    QWidget* tap = text_widget("Tap");
    ASSERT_NE(tap, nullptr);
    const QPoint g = global(centre_of(tap));
    xdo("mousemove --sync " + std::to_string(g.x()) + " " + std::to_string(g.y()) +
        " click --repeat 5 --delay 300 1");
    settle();
    // Five taps 0.3 s apart (plus the input's own latency): about 200 BPM.
    EXPECT_GT(shell().model.bpm, 150.0f);
    EXPECT_LT(shell().model.bpm, 230.0f);
}

TEST_F(Menus, BeatDisplayStepsOnTheBeatOnScreen) {
    host->post(m::Dispatch{act::SetBpm{120.0f}});
    settle();
    QWidget* beat_label = text_widget("Beat");
    ASSERT_NE(beat_label, nullptr);
    QWidget* squares = nullptr;
    for (QWidget* w : beat_label->parentWidget()->findChildren<QWidget*>())
        if (w->size() == QSize(44, 8)) squares = w;
    ASSERT_NE(squares, nullptr);
    const QPoint origin = squares->mapTo(window, QPoint(0, 0));
    auto lit_square = [&](const QImage& shot) {
        int lit = -1;
        for (int k = 0; k < 4; ++k)
            if (shot.pixelColor(origin + QPoint(12 * k + 4, 4)) != QColor(25, 25, 25)) lit = k;
        return lit;
    };
    std::set<int> seen_beats;
    int agree = 0, judged = 0, last = -1, steps = 0;
    bool last_judged = false;
    base::Instant last_at;
    // Sampled until there is enough to judge: at least three seconds (six
    // beats), longer while grabs are too slow to fall within one beat.
    const auto least = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    const auto until = vantrel::testing::deadline(std::chrono::seconds(30));
    const auto enough = [&] {
        return std::chrono::steady_clock::now() >= least && judged >= 8 && steps >= 4 &&
               seen_beats.count(0) && seen_beats.count(1) && seen_beats.count(2) &&
               seen_beats.count(3);
    };
    while (!enough() && std::chrono::steady_clock::now() < until) {
        const auto clock = views::beat_display_clock(shell());
        ASSERT_TRUE(clock);
        const base::Instant before = base::Instant::now();
        const QImage shot = screen({});
        const base::Instant after = base::Instant::now();
        const int lit = lit_square(shot);
        seen_beats.insert(lit);
        // A grab is judged only when it falls wholly inside one beat, clear of
        // the repaint just after the boundary; a slow grab is not judged.
        const auto [beat, next] = clock->beat_at(before);
        const bool judge = next && *next > after &&
                           before - (*next - clock->beat) > base::Duration::from_millis(120);
        if (judge) {
            ++judged;
            if (lit == beat) ++agree;
        }
        if (last >= 0 && lit != last) {
            ++steps;
            // Samples more than a beat apart may miss one, and so may a grab
            // that was not judged (a slow one may show a late paint).
            if (judge && last_judged && after - last_at < clock->beat) {
                EXPECT_EQ(lit, (last + 1) % 4) << "steps one beat at a time";
            }
        }
        last = lit;
        last_at = before;
        last_judged = judge;
        QTest::qWait(60);
    }
    screen("beat-display.png");
    EXPECT_EQ(seen_beats, (std::set<int>{0, 1, 2, 3}));
    EXPECT_GE(steps, 4);
    ASSERT_GE(judged, 4);
    EXPECT_GE(agree, judged * 9 / 10) << agree << " of " << judged;
}

TEST_F(Menus, OutputSetupChangesTheCanvasAndClosesOnTheScrim) {
    click_at(tab_centre(IcedMenu::Output));
    click_text("Open Output Setup");
    ASSERT_TRUE(shell().menu.dialog_is(values::IcedMenuDialog::Kind::OutputSetup));
    screen("output-setup-output.png");

    click_text("Canvas");
    EXPECT_EQ(shell().menu.open_dialog->output_setup, values::OutputSetupSection::Canvas);
    click_text("4K");
    EXPECT_EQ(shell().model.composition_canvas, (core::app::CompositionCanvas{3840, 2160}));
    screen("output-setup-canvas-4k.png");

    for (auto [id, value] :
         {std::pair{"canvas-width-input", "1280"}, std::pair{"canvas-height-input", "1024"}}) {
        QWidget* field = window->findChild<QWidget*>(id);
        ASSERT_NE(field, nullptr) << id;
        click_at(centre_of(field));
        key("ctrl+a");
        xdo(std::string("type --delay 40 ") + value);
        settle();
    }
    click_text("Apply");
    EXPECT_EQ(shell().model.composition_canvas, (core::app::CompositionCanvas{1280, 1024}));
    screen("output-setup-canvas-custom.png");
    // A 5:4 canvas on a 16:9 display has long output facts: none is cut short.
    QWidget* section = text_widget("Canvas: 1280×1024");
    ASSERT_NE(section, nullptr);
    while (section->parentWidget() && section->width() < 900) section = section->parentWidget();
    int texts = 0;
    for (QWidget* w : section->findChildren<QWidget*>()) {
        if (w->accessibleName().isEmpty() || !w->isVisible() ||
            !w->findChildren<QWidget*>().isEmpty())
            continue;
        ++texts;
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->accessibleName().toStdString();
        EXPECT_TRUE(section->rect().contains(QRect(w->mapTo(section, QPoint(0, 0)), w->size())))
            << w->accessibleName().toStdString();
    }
    EXPECT_GT(texts, 20);

    click_text("Calibration");
    click_text("Mirror H");
    EXPECT_TRUE(shell().model.overall_mirror_h);
    EXPECT_NE(text_widget("Mirror H on"), nullptr);
    screen("output-setup-calibration.png");

    click_at({60, 540});
    EXPECT_FALSE(shell().menu.open_dialog) << "a press on the scrim dismisses the dialog";
    click_at(tab_centre(IcedMenu::Output));
    click_text("Open Output Setup");
    click_at({960, 300});
    EXPECT_TRUE(shell().menu.open_dialog) << "a press inside the dialog keeps it";
    key("Escape");
    EXPECT_FALSE(shell().menu.open_dialog);
}

TEST_F(Menus, PerformanceMonitorShowsLiveFiguresWhileAClipPlays) {
    const auto clip = media::video::testing::lavfi_clip(
        "menus-playing.mp4", media::video::testing::testsrc(320, 180, 6, 25),
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    host->post(m::Dispatch{act::LoadVideo{base::LayerIndex(0), clip}});
    // The load opens its decoder in the background; a play before that finds no clip.
    ASSERT_TRUE(eventually(
        [&] {
            const auto* state = shell().standalone->layer_state(base::LayerIndex(0));
            return state && state->installed;
        },
        20000));
    host->post(m::Dispatch{act::PlayLayer{base::LayerIndex(0)}});
    ASSERT_TRUE(
        eventually([&] { return shell().model.layer(base::LayerIndex(0))->playing; }, 10000));
    settle(500);
    click_at(tab_centre(IcedMenu::Performance));
    click_text("Performance Monitor…");
    ASSERT_TRUE(shell().menu.performance_monitor_open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell().operator_telemetry.layer_rows.empty(); },
                                vantrel::testing::scaled_ms(10000)));
    const auto first = shell().operator_telemetry;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell().operator_telemetry != first; },
                                vantrel::testing::scaled_ms(10000)))
        << "the figures refresh while open";
    EXPECT_NE(text_widget(QString::fromStdString(shell().operator_telemetry.layer_rows[0].label)),
              nullptr);
    screen("performance-monitor.png");

    click_text("Show frame phases");
    EXPECT_TRUE(shell().menu.show_frame_phases);
    // The control window's own phases and the render thread's fill the table.
    for (const char* phase :
         {"View (control)", "Draw (control)", "Shader prepare", "Shader render"})
        EXPECT_TRUE(eventually([&] { return text_widget(phase) != nullptr; })) << phase;
    // Handling input is the interact phase. The table shows the current sample
    // window, which an input made just before it began has left: a bare Shift
    // (which runs no command) is pressed again until its row shows.
    bool interact_shown = false;
    for (int tries = 0; tries < 6 && !interact_shown; ++tries) {
        xdo("key shift");
        interact_shown =
            eventually([&] { return text_widget("Interact (control)") != nullptr; }, 1500);
    }
    EXPECT_TRUE(interact_shown);
    EXPECT_EQ(text_widget("Frame-phase samples are warming up."), nullptr);
    EXPECT_TRUE(eventually([&] {
        const auto& badges = shell().operator_telemetry.badges;
        return !badges.empty() && badges[0].label != "Control \u2014fps" &&
               text_widget(QString::fromStdString(badges[0].label));
    })) << "the control window's frame rate is measured";
    screen("performance-monitor-phases.png");
    key("Escape");
    EXPECT_FALSE(shell().menu.open_dialog);
}

// A paused Output Monitor is not drawn by the render thread while the clip
// plays on (the Source Preview, drawn from the same decoder, keeps moving),
// and it is drawn again once resumed.
TEST_F(Menus, ThePausedOutputMonitorIsNotDrawnAndItsResumeDrawsItAgain) {
    const auto clip = media::video::testing::lavfi_clip(
        "menus-monitor-pause.mp4", media::video::testing::testsrc(160, 90, 30, 25),
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    host->post(m::Dispatch{act::LoadVideo{base::LayerIndex(0), clip}});
    const int within = static_cast<int>(vantrel::testing::scaled(std::chrono::seconds(20)).count());
    ASSERT_TRUE(eventually(
        [&] {
            const auto* state = shell().standalone->layer_state(base::LayerIndex(0));
            return state && state->installed;
        },
        within * 1000));
    host->post(m::Dispatch{act::PlayLayer{base::LayerIndex(0)}});
    ASSERT_TRUE(eventually([&] { return shell().model.layer(base::LayerIndex(0))->playing; },
                           within * 1000));
    const auto monitor = shell().chrome.program_preview;
    const auto source = shell().chrome.source_preview;
    ASSERT_TRUE(monitor && source);
    // A feed's generation counts the pictures the render thread drew for it.
    const auto draws_on = [&](const std::shared_ptr<element::ImageFeed>& feed, uint64_t more) {
        const uint64_t from = feed->generation();
        return eventually([&] { return feed->generation() >= from + more; }, within * 1000);
    };
    ASSERT_TRUE(draws_on(monitor, 5)) << "the playing monitor is drawn";

    // What the monitor's Pause preview button sends.
    const auto toggle = [&] {
        host->post(m::ToggleSection{
            .section = static_cast<uint32_t>(values::ShellSection::ProgramPreview)});
    };
    toggle();
    ASSERT_TRUE(eventually([&] { return shell().chrome.program_preview_paused; }));
    // The clear reaches the render thread before its next frame: one more
    // frame's picture, then the monitor's count must stand while the Source
    // Preview's goes on.
    ASSERT_TRUE(draws_on(source, 2));
    const uint64_t paused_at = monitor->generation();
    ASSERT_TRUE(draws_on(source, 20)) << "the clip plays on while the monitor is paused";
    EXPECT_EQ(monitor->generation(), paused_at) << "the paused monitor was drawn";

    toggle();
    ASSERT_TRUE(eventually([&] { return !shell().chrome.program_preview_paused; }));
    EXPECT_TRUE(draws_on(monitor, 5)) << "the resumed monitor is drawn again";
}

}  // namespace
}  // namespace vantrel::ui::qt
