// Templates, relinks, pickers and drops on the real loop and window under
// Xvfb, over clips made by ffmpeg and the real decoder façade: Save As writes
// a template that opens to the same deck and plays; moved clips open as
// missing with the notice; a folder scan relinks them, asking about an
// ambiguous pair; a file dropped on the window lands in a cell; a picker
// dialog opens and is answered by xdotool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <cstdlib>

#include "base/testing/test_time.h"
#include "core/settings/app_settings.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/qt/loop_host.h"
#include "ui/qt/pickers.h"
#include "ui/shell/template_media.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::qt {
namespace {

namespace fs = std::filesystem;
namespace m = values::message;
namespace act = core::app::action;
namespace t = media::video::testing;
using base::LayerIndex;
using core::app::SceneIndex;
using core::app::SlotIndex;

// Encodes a small H.264 test clip under the given name; "-g 10" asks for a keyframe at least every
// 10 frames.
fs::path clip(const std::string& name) {
    return t::lavfi_clip(
        name, t::testsrc(96, 64, 2, 10),
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"});
}

std::unique_ptr<shell::IcedShell> accepted_shell() {
    // Past the legal gate, so the screenshots show the workspace and its notices.
    core::settings::AppSettings settings;
    settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    return shell_over_real_decoders(std::move(settings));
}

// Gives each test a running host with an exposed control window and a scratch folder. Tests act by
// posting messages and then wait with the Qt event loop spinning, because the host does its work
// on that same loop.
struct TemplateWindow : ::testing::Test {
    std::unique_ptr<LoopHost> host;
    // Holds each message the host reports to its observer, in order, so a test can look for an
    // answer that leaves no trace in the status.
    std::vector<values::IcedMessage> seen;
    fs::path dir;

    void SetUp() override {
        // Process id and test name keep parallel runs apart; a leftover folder from an earlier
        // process with the same id is cleared below.
        dir = fs::temp_directory_path() /
              ("vantrel-templates-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "clips");
        LoopHostOptions options;
        // The observer captures the fixture, so the host must not outlive it.
        options.observe = [this](const values::IcedMessage& msg) { seen.push_back(msg); };
        host =
            std::make_unique<LoopHost>(accepted_shell(), effects::LoopState{}, std::move(options));
        host->start(effects::plan::OpenControlWindow{});
        // The window is opened asynchronously, so its id is awaited before the window itself is
        // used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->shell().control_window.has_value(); },
                                    vantrel::testing::scaled_ms(10000)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host->control_window()));
    }
    void TearDown() override {
        // The host goes before the folder, so that its shell is gone by the time the clips and
        // templates are deleted.
        host.reset();
        fs::remove_all(dir);
    }
    shell::IcedShell& shell() { return host->shell(); }
    void dispatch(core::app::AppAction a) { host->post(m::Dispatch{std::move(a)}); }
    std::string status() const { return host->shell().ui.preset.status.value_or(""); }
    // Compares the start of the status because the rest holds paths and counts. It returns false
    // on a time-out, and callers then print the status they were left with.
    bool wait_status_prefix(std::string_view prefix, int ms = 20000) {
        return QTest::qWaitFor([&] { return status().starts_with(prefix); }, ms);
    }
    // Both indices count from zero, so cell(1, 0) is the second slot's first layer. The result is
    // null when the slot is absent or has no clip path for that layer; read it at once, as the
    // path belongs to the shell.
    const fs::path* cell(size_t slot, size_t layer) {
        const auto* s = shell().ui.clip_scenes.slot({SceneIndex(0), SlotIndex(slot)});
        return s ? s->materialized_media_path_for_layer(LayerIndex(layer)) : nullptr;
    }
    // Builds the label through the view model, which is where the notice about missing clips is
    // checked; status() gives the raw text.
    std::string status_label() {
        return view_model::IcedPresetState::from_runtime(shell().ui).status_label.value_or("");
    }
    void screenshot(const std::string& name) {
        const QImage grab = host->control_window()->grab().toImage();
        grab.save(QString::fromStdString((fs::temp_directory_path() / name).string()));
    }
};

TEST_F(TemplateWindow, SaveAsOpenMovedMediaAndFolderRelink) {
    const fs::path a = dir / "clips" / "a.mp4", b = dir / "clips" / "b.mp4";
    fs::copy_file(clip("a.mp4"), a);
    fs::copy_file(clip("b.mp4"), b);
    // A reference into the live shell: assigning to it clears the real deck, and a later load
    // shows through it.
    auto& grid = shell().ui.clip_scenes;
    // The two clips sit in different slots and on different layers, so a mix-up of either index on
    // saving or loading would show.
    grid.slot_mut({SceneIndex(0), SlotIndex(0)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), a, std::nullopt);
    grid.slot_mut({SceneIndex(0), SlotIndex(1)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(1), b, std::nullopt);
    shell().model.layers[0].set_media_source(a);

    // Save As through the save queue and its worker.
    const fs::path show = dir / "show.json";
    dispatch(act::SavePresetAs{show});
    // Saving finishes in the background; the file must not be looked for until the status reports
    // it.
    ASSERT_TRUE(wait_status_prefix("Saved preset to")) << status();
    EXPECT_EQ(shell().ui.preset.path_input, show.string());
    ASSERT_TRUE(fs::exists(show));

    // A fresh deck, then the template: the same cells and layer 1 plays.
    grid = {};
    // With the cells and the layer's source both emptied, whatever appears next must have come
    // from the template.
    shell().model.layers[0].clear_source();
    dispatch(act::LoadPresetFrom{show});
    ASSERT_TRUE(wait_status_prefix("Loaded preset from")) << status();
    ASSERT_NE(cell(0, 0), nullptr);
    EXPECT_EQ(*cell(0, 0), a);
    EXPECT_EQ(*cell(1, 1), b);
    EXPECT_EQ(status_label(), "Loaded preset from " + show.string());
    // The status speaks for the template alone. That the decoder has the clip, and that frames
    // arrive, are awaited separately.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell().standalone->decoder_source_path_matches(LayerIndex(0), a); },
        vantrel::testing::scaled_ms(20000)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell().ui.layers[0].has_frame_source(); },
                                vantrel::testing::scaled_ms(20000)))
        << "layer 1 shows frames of the restored clip";

    // The clips move: the template opens with them flagged missing and the notice.
    const fs::path moved = dir / "moved";
    fs::create_directories(moved / "x");
    fs::create_directories(moved / "y");
    fs::rename(a, moved / "x" / "a.mp4");
    // The copy gives two files named a.mp4 in different folders, while b.mp4 exists once.
    fs::copy_file(moved / "x" / "a.mp4", moved / "y" / "a.mp4");  // an ambiguous pair
    fs::rename(b, moved / "b.mp4");
    dispatch(act::LoadPresetFrom{show});
    // Waits for "missing" and not for "Loaded preset from": the previous load left a status with
    // that prefix, so such a wait would end at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status_label().find("missing") != std::string::npos; },
                                vantrel::testing::scaled_ms(20000)));
    EXPECT_EQ(status_label(), "Loaded preset from " + show.string() +
                                  " \u00b7 2 clips missing \u2014 try Locate folder for " +
                                  (dir / "clips").string());
    // Comparing with true also rejects an empty optional, so the cell must be known to be missing.
    EXPECT_EQ(grid.slot({SceneIndex(0), SlotIndex(0)})->path_missing_on_opt(LayerIndex(0)), true);
    screenshot("vantrel-template-missing.png");

    // A folder scan relinks the unique file and asks about the pair.
    dispatch(act::RelinkMissingMediaInFolder{moved});
    // Two clips are missing. The scan finds b.mp4 once, which makes the 1 match, and a.mp4 twice,
    // which makes the 1 that remains with its ambiguous candidate.
    ASSERT_TRUE(wait_status_prefix("Found 1 missing media match")) << status();
    EXPECT_EQ(status(), "Found 1 missing media match in " + moved.string() +
                            "; 1 missing remain (1 ambiguous duplicate-basename candidate) \u2014 "
                            "apply found matches?");
    // Asserted because the next line reaches into the review. The reference taken there belongs to
    // the pending review, so it is used before the next action is dispatched.
    ASSERT_TRUE(shell().ui.preset.pending_relink_review);
    const auto& ambiguity = shell().ui.preset.pending_relink_review->ambiguous.at(0);
    EXPECT_EQ(ambiguity.candidates,
              (std::vector<fs::path>{moved / "x" / "a.mp4", moved / "y" / "a.mp4"}));
    // Names the missing path first and the chosen file second. Picking the copy in y, the second
    // candidate, shows that the choice is followed and not simply the first entry.
    dispatch(act::ApplyAmbiguousBulkRelinkCandidate{a, moved / "y" / "a.mp4"});
    ASSERT_TRUE(wait_status_prefix("Relinked 1 cell to ambiguous match")) << status();
    // The ambiguous cell was relinked by the action before, so confirming applies the remaining
    // match for b.mp4: 1 reference relinked, 0 missing.
    dispatch(act::ConfirmMissingMediaRelink{});
    ASSERT_TRUE(wait_status_prefix("Relinked 1 media reference from")) << status();
    EXPECT_EQ(*cell(0, 0), moved / "y" / "a.mp4");
    EXPECT_EQ(*cell(1, 1), moved / "b.mp4");
    EXPECT_EQ(status_label(),
              "Relinked 1 media reference from " + moved.string() + "; 0 missing remain");
    screenshot("vantrel-template-relinked.png");
}

// A live input is no clip: a dropped clip takes its cell.
TEST_F(TemplateWindow, ADroppedClipTakesTheFirstCellWithoutAClip) {
    const fs::path dropped = dir / "clips" / "dropped.mp4";
    fs::copy_file(clip("a.mp4"), dropped);
    // The first cell holds a camera and no clip path, so cell(0, 0) starts out null and the wait
    // below cannot succeed early.
    shell()
        .ui.clip_scenes.slot_mut({SceneIndex(0), SlotIndex(0)})
        ->set_layer_live_source(LayerIndex(0), core::app::LiveInputSource::camera("/dev/video0"));
    QWidget* window = host->control_window();
    // The events keep a pointer to this data and do not own it, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    const QPoint at(window->width() / 2, window->height() / 2);
    // The enter event goes first, as in a real drag. Both are sent straight to the window, so no X
    // drag is needed.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cell(0, 0) != nullptr; }, vantrel::testing::scaled_ms(10000)));
    EXPECT_EQ(*cell(0, 0), dropped);
    // The clip must replace the camera, not sit beside it in the same cell.
    EXPECT_FALSE(shell()
                     .ui.clip_scenes.slot({SceneIndex(0), SlotIndex(0)})
                     ->live_source_for_layer(LayerIndex(0)));
    EXPECT_FALSE(cell(1, 0)) << "the next cell stays free";
}

// Runs xdotool through the shell and returns what it printed. Callers quote their own arguments. A
// search without a match, or a tool that cannot start, gives an empty string, which is what the
// waits below poll on.
std::string xdotool(const std::string& args) {
    const std::string cmd = "xdotool " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

TEST_F(TemplateWindow, APickerOpensAndXdotoolAnswersIt) {
    // With a portal the dialog might not be Qt's own, and the window search and key presses below
    // are written for Qt's dialog.
    ASSERT_FALSE(desktop_portal_available())
        << "Xvfb runs without a desktop portal: Qt's dialog answers";
    const fs::path show = dir / "picked.json";
    dispatch(act::SavePresetAs{show});
    ASSERT_TRUE(wait_status_prefix("Saved preset to")) << status();

    // Cancelled with Escape: nothing is loaded.
    host->post(m::BrowseTemplateOpen{});
    // Assigned inside the wait, so the text of the successful search is still there afterwards.
    std::string id;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !(id = xdotool("search --name '^Open template$'")).empty(); },
                        vantrel::testing::scaled_ms(10000)));
    // The search prints one id per line; the first is kept and its newline dropped, since the id
    // goes into another command line.
    id = id.substr(0, id.find('\n'));
    // A window can be found by its title before it is ready for keys, so the dialog gets a moment
    // with the event loop running.
    QTest::qWait(300);
    xdotool("windowfocus --sync " + id + " key Escape");
    // An unchanged status could also mean that the dialog is still open. The picked message with
    // no path is the proof that it was cancelled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(seen.begin(), seen.end(), [](const auto& msg) {
                const auto* p = std::get_if<m::TemplateOpenPicked>(&msg);
                return p && !p->path;
            });
        },
        vantrel::testing::scaled_ms(10000)));
    EXPECT_EQ(status(), "Saved preset to " + show.string());

    // Picked: the file name typed into the dialog opens that template.
    host->post(m::BrowseTemplateOpen{});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !(id = xdotool("search --name '^Open template$'")).empty(); },
                        vantrel::testing::scaled_ms(10000)));
    id = id.substr(0, id.find('\n'));
    QTest::qWait(300);
    // The full path goes into the dialog's focused field, with 5 ms between keys. It is
    // single-quoted for the shell, and Return is sent by a command of its own once typing is done.
    xdotool("windowfocus --sync " + id + " type --delay 5 '" + show.string() + "'");
    xdotool("key Return");
    // The status still read "Saved preset to" until now, so this prefix can come from nothing but
    // the picked template.
    ASSERT_TRUE(wait_status_prefix("Loaded preset from")) << status();
    EXPECT_EQ(shell().ui.preset.path_input, show.string());
}

}  // namespace
}  // namespace vantrel::ui::qt
