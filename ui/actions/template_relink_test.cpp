// Template saves, opens and relinks over the control window's state.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "core/midi/midi_mapping_presets.h"
#include "core/preset/show_state.h"
#include "ui/shell/performance_matrix_state.h"
#include "ui/shell/preset_relink.h"
#include "ui/shell/shell_test_fixture.h"
#include "ui/shell/template_apply.h"
#include "ui/shell/template_media.h"
#include "ui/update/cycle_seam.h"

namespace vantrel::ui::actions {
namespace {

namespace fs = std::filesystem;
namespace app = core::app;
using app::PathResolution;
using base::LayerIndex;
using paths = std::vector<fs::path>;
namespace action = core::app::action;

// Builds a preset from a default model in which only the tempo is set. The save tests hand in a
// different bpm for each request, so the number found in a write or on disk tells which request it
// came from.
core::preset::Preset preset_named(float bpm) {
    app::AppModel model;
    model.bpm = bpm;
    return core::preset::preset_from_state(model, {}, {});
}

// ---- Save queue ---------------------------------------------------------------------------

TEST(TemplateSaveQueue, RevisionsDecideWhichFileTheShowBelongsTo) {
    // The test plays the worker as well as the window: request() queues, start_next() hands out a
    // write, complete() reports it by id. No file is touched, so the paths need not exist.
    runtime::TemplateSaveRuntime saves;
    // Save As A, then Save before A's write started: it merges into A's entry.
    ASSERT_TRUE(saves.request(preset_named(120), "/shows/a.json", true));
    // While a save-as is waiting, save_target() answers with its path and not with the path passed
    // in, so a plain Save goes to the file the operator has just chosen.
    EXPECT_EQ(saves.save_target("/shows/current.json"), fs::path("/shows/a.json"));
    // The last argument tells a save-as (true) from a plain save (false). Both requests now name
    // /shows/a.json, so they share one entry and the 130 bpm preset takes the place of the 120
    // one.
    ASSERT_TRUE(saves.request(preset_named(130), saves.save_target("/shows/current.json"), false));
    EXPECT_EQ(saves.queued(), 1u);
    auto write = saves.start_next();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->preset.wire().bpm, 130.0f) << "the newer template is written";
    EXPECT_FALSE(saves.start_next()) << "one write at a time";
    // The same path while it is written queues one further write.
    ASSERT_TRUE(saves.request(preset_named(140), "/shows/a.json", false));
    // queued() counts waiting entries and leaves out the write under way. The 140 and 150 requests
    // name the same path, so the later one replaces the earlier and the count stays at 1.
    ASSERT_TRUE(saves.request(preset_named(150), "/shows/a.json", false));
    EXPECT_EQ(saves.queued(), 1u);
    // An open of B meanwhile: A's completion no longer takes the show's path.
    saves.template_opened();
    // An id that is not the one being written yields nothing and leaves the running write alone,
    // which is why the completion with the right id still succeeds just after.
    EXPECT_FALSE(saves.complete(write->id + 7, {}));
    auto done = saves.complete(write->id, {});
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->adopted);
    // With no save-as left to adopt, save_target() hands back the path it was given.
    EXPECT_EQ(saves.save_target("/shows/b.json"), fs::path("/shows/b.json"));
    // A newer save-as that fails is not adopted either.
    ASSERT_TRUE(saves.request(preset_named(160), "/shows/c.json", true));
    write = saves.start_next();  // the queued a.json write
    ASSERT_TRUE(write);
    EXPECT_FALSE(saves.complete(write->id, {})->adopted);
    // Writes start in the order they were queued: the a.json entry was waiting before c.json was
    // requested, so c.json comes second.
    write = saves.start_next();
    // A failed write still has to be completed. It returns a result with adopted false and frees
    // the queue, without which is_idle() below would not hold.
    EXPECT_FALSE(saves.complete(write->id, {"disk full", false})->adopted);
    EXPECT_TRUE(saves.is_idle());
    // Once the exit has begun new saves are refused, so a caller has to look at the result of
    // request() and not assume that the preset was queued.
    saves.begin_exit();
    EXPECT_FALSE(saves.request(preset_named(1), "/x.json", false));
}

TEST(TemplateSaveQueue, NoReplaceWriteNeverOverwrites) {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("vantrel-save-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "show.json";
    std::ofstream(target) << "keep";
    // The last field asks for a write that must not replace an existing file. The refusal is
    // reported through already_exists, so a caller can tell it from other outcomes.
    auto outcome = runtime::write_template({1, preset_named(120), target, true});
    EXPECT_TRUE(outcome.already_exists);
    // Reads the file back byte for byte, since a write that truncated the target before refusing
    // would also report already_exists.
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep");
    fs::remove(target);
    // The same request goes through once the target is gone, so it was the existing file that
    // stopped the first one. Loading the result shows that a complete preset was written.
    outcome = runtime::write_template({2, preset_named(120), target, true});
    EXPECT_FALSE(outcome.error);
    auto loaded = core::preset::Preset::load(target);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->wire().bpm, 120.0f);
    fs::remove_all(dir);
}

// A save cut short by a kill leaves a whole show as a temporary beside the
// operator's templates: the next save into that folder takes it, whichever
// show it was, but never one whose writer still runs, nor a stranger's file.
TEST(TemplateSaveQueue, ASaveTakesTheTemporariesOfKilledSaves) {
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-save-temps-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A child that has exited and been waited for gives a process id that really was in use and
    // now belongs to no running process. Without the wait it would stay a zombie, and its id would
    // still count as taken.
    const pid_t killed = ::fork();
    // _exit() ends the child without running exit handlers or flushing stdio buffers copied from
    // the parent, so the test program's output and cleanup do not happen twice.
    if (killed == 0) ::_exit(0);
    ::waitpid(killed, nullptr, 0);
    const std::string dead = std::to_string(killed), self = std::to_string(::getpid());
    // A temporary is removed when its name has a .json file name in any letter case, then .tmp-,
    // the id of a dead process, and a further number. The last three rows each break one of these:
    // a live writer, another extension, no trailing number.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"s4-save19.json.tmp-" + dead + "-1734480000000000000", true},
        {"show.JSON.tmp-" + dead + "-2", true},
        {"other.json.tmp-" + self + "-3", false},  // a save of this process under way
        {"notes.txt.tmp-" + dead + "-4", false},
        {"show.json.tmp-" + dead, false},
    };
    // Each stream is a temporary object and closes at the end of its statement, so the files are
    // complete on disk before the first save looks at the folder.
    for (const auto& c : cases) std::ofstream(dir / c.name) << "{";
    // The files are made once, before the loop. The first pass, a replacing save, clears the dead
    // ones; the second, a save that may not replace, confirms that the others outlive a further
    // save. Each pass has its own target name, so new.json does not exist yet when it is written.
    for (const bool no_replace : {false, true}) {
        auto outcome = runtime::write_template(
            {1, preset_named(120), dir / (no_replace ? "new.json" : "show.json"), no_replace});
        // The error is dereferenced in the failure message, which gtest evaluates only when the
        // check fails, that is, when there is an error to print.
        EXPECT_FALSE(outcome.error) << *outcome.error;
        for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    }
    fs::remove_all(dir);
}

TEST(TemplateSaveAs, NameCompletion) {
    // The suffix is added unless the path already has a .json extension in any letter case. In
    // std::filesystem a name such as .json is a stem with no extension, so /s/.json becomes
    // /s/.json.json.
    const struct {
        const char* in;
        const char* want;
    } cases[] = {{"/s/show", "/s/show.json"},
                 {"/s/show.JSON", "/s/show.JSON"},
                 {"/s/show.txt", "/s/show.txt.json"},
                 {"/s/.json", "/s/.json.json"},
                 {"/s/a.json", "/s/a.json"}};
    for (const auto& c : cases)
        EXPECT_EQ(shell::normalize_template_save_path(c.in), fs::path(c.want)) << c.in;
}

// ---- Apply ------------------------------------------------------------------------------------

TEST(TemplateApply, ReplacesTheShowAndTheControlWindowState) {
    app::AppModel source;
    source.bpm = 500;  // restored as 300
    source.layers[1].set_media_source("/clips/b.mov");
    // Cell (0, 0) gets a path and a label for layer 0 only, while layer 1 of the model has a file
    // of its own. The restore has to bring back both kinds of reference.
    core::preset::ShowScenes scenes;
    scenes.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(0)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), "/clips/a.mov", std::nullopt);
    scenes.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(0)})
        ->set_layer_detail_label(LayerIndex(0), "Preview unavailable: codec");
    core::midi::MidiMappings midi_in;
    midi_in.bind(core::app::ControlTarget::crossfader(),
                 {core::midi::MidiBinding::Kind::ControlChange, 2, 7});
    auto preset =
        core::preset::preset_from_state(source, scenes, core::midi::export_preset(midi_in));
    // Written straight into the wire form, because this mapping is meant to be one the apply
    // cannot use. It names the same crossfader as the good binding, so the checks below on a count
    // of 1 and number 7 show that it was dropped and did not overwrite the other.
    preset.wire().midi_mappings.push_back(
        {99, 1, "cc", "crossfader", 0, std::nullopt});  // unreachable channel

    app::AppModel model;
    // The window state starts out deliberately different from the preset: six layers, the last one
    // selected, a test pattern on, a review pending and a MIDI learn running. Each of these would
    // show up below if the apply left it behind.
    values::UiState ui;
    ui.layers.resize(6);
    ui.selected_target = LayerIndex(5);
    ui.set_output_black_level_pattern(true);
    // Taken before the apply so that the check compares against the starting value, whatever it
    // is; the apply must raise it by exactly one.
    const auto generation = ui.override_generation;
    ui.preset.path_input = "/shows/old.json";
    ui.preset.pending_relink_review = values::PendingMissingMediaRelinkReview{"/x"};
    core::midi::MidiMappings midi;
    midi.start_learn(core::app::ControlTarget::crossfader());

    shell::apply_preset_to_state(preset, model, ui, midi, {});
    EXPECT_EQ(ui.bpm_input, "300.00");
    EXPECT_EQ(ui.layers.size(), 4u);
    EXPECT_EQ(ui.layers[1].source_label, "/clips/b.mov");
    // The selection was 5, but the restored show has four layers, so it is pulled back to the last
    // valid index, 3.
    EXPECT_EQ(ui.selected_target, LayerIndex(3));
    EXPECT_FALSE(ui.output_black_level_pattern);
    EXPECT_EQ(ui.override_generation, generation + 1);
    EXPECT_FALSE(ui.preset.pending_relink_review);
    EXPECT_EQ(ui.preset.path_input, "/shows/old.json")
        << "the open route rewrites the path, not the apply";
    // A learn that was in progress ends with the old show; otherwise the next controller move
    // could bind into the restored mappings.
    EXPECT_FALSE(midi.learn_target());
    EXPECT_EQ(midi.mapped_count(), 1u);
    EXPECT_EQ(midi.get_binding_for(core::app::ControlTarget::crossfader())->number, 7);

    // The apply fills in the paths, and this second step looks at the disk and sets the missing
    // marks and the notice. It has to come after the apply, since it works on the cells that the
    // apply put into ui.
    shell::reconcile_restored_preset_media(ui);  // /clips/a.mov is not on this disk
    const auto* slot = ui.clip_scenes.slot({app::SceneIndex(0), app::SlotIndex(0)});
    EXPECT_EQ(slot->path_missing_on_opt(LayerIndex(0)), true);
    EXPECT_EQ(slot->layer_state(LayerIndex(0))->detail_label, "Preview unavailable: codec")
        << "a missing cell keeps its label";
    // The call is given ui and not the model, and the count is 1: the cell's /clips/a.mov. Layer
    // 1's own /clips/b.mov does not add to it.
    EXPECT_EQ(ui.preset.unresolved.missing, 1u);
    EXPECT_EQ(ui.preset.unresolved.kind, values::UnresolvedMediaNotice::Kind::MissingWithFolder);
}

// ---- Relink flows over a prepared scan ---------------------------------------------------------

struct RelinkFlow : ::testing::Test {
    values::UiState ui;
    app::AppModel model;
    // Hands out a reference into the live grid, so a test can set up a cell through it and later
    // read what a relink did to the same cell. The pointer is dereferenced unchecked, so scene and
    // s must lie inside the grid.
    app::ClipSlot& slot(size_t scene, size_t s) {
        return *ui.clip_scenes.slot_mut({app::SceneIndex(scene), app::SlotIndex(s)});
    }
    // The result points into the cell's own state and is null when the cell has no path for that
    // layer. Tests that dereference it directly must have set a path first.
    const fs::path* played(size_t scene, size_t s, size_t layer) {
        return slot(scene, s).materialized_media_path_for_layer(LayerIndex(layer));
    }
    // Stands in for the answer of a disk walk, so none of these files need exist. Known paths go
    // in first and the found files last with insert_or_assign, so a file in the list counts as
    // existing even if known said otherwise. A path in neither has no entry at all, which is not
    // the same as Missing.
    static app::PreparedMissingMediaScan scan(
        paths files, std::vector<std::pair<fs::path, PathResolution>> known) {
        app::PreparedMissingMediaScan out;
        out.candidates.kind = app::RelinkCandidates::Kind::Files;
        out.candidates.file_list = std::move(files);
        for (auto& [p, r] : known) out.path_resolutions.emplace(p, r);
        for (const auto& f : out.candidates.file_list)
            out.path_resolutions.insert_or_assign(f, PathResolution::Exists);
        return out;
    }
    // Shortens the folder relink, the one action here that needs just a folder and a scan. The
    // scan is taken by value and moved on, so a caller may pass a temporary or keep its own copy.
    void folder(const fs::path& f, app::PreparedMissingMediaScan s) {
        shell::apply_prepared_missing_media_relink_snapshot_action(
            {shell::MissingMediaRelinkAction::Kind::RelinkInFolder, f}, ui, model.layers,
            std::move(s));
    }
};

TEST_F(RelinkFlow, FolderScanAppliesUniqueMatchesAndReviewsAnAmbiguousPair) {
    slot(0, 0).set_layer_media_path_and_optional_reference(LayerIndex(0), "/old/a.mov",
                                                           std::nullopt);
    slot(0, 1).set_layer_media_path_and_optional_reference(LayerIndex(0), "/old/b.mov",
                                                           std::nullopt);
    slot(1, 1).set_layer_media_path_and_optional_reference(LayerIndex(2), "/old/b.mov",
                                                           std::nullopt);

    // Files are matched by their base name. a.mov turns up once and is a match; b.mov turns up in
    // both x and y and is ambiguous. The status counts distinct missing paths, not cells: b.mov
    // sits in two cells but adds 1 to what remains.
    folder("/new", scan({"/new/a.mov", "/new/x/b.mov", "/new/y/b.mov"},
                        {{"/old/a.mov", PathResolution::Missing},
                         {"/old/b.mov", PathResolution::Missing}}));
    EXPECT_EQ(ui.preset.status,
              "Found 1 missing media match in /new; 1 missing remain (1 ambiguous "
              "duplicate-basename candidate) \u2014 apply found matches?");
    ASSERT_TRUE(ui.preset.pending_relink_review);
    EXPECT_EQ(*played(0, 0, 0), fs::path("/old/a.mov"))
        << "nothing changes before the operator decides";

    // The operator picks one candidate of the pair: both cells of that path move.
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::ApplyAmbiguousCandidate,
         {},
         {},
         {},
         {},
         "/new/y/b.mov",
         "/old/b.mov"},
        ui, model.layers,
        scan({},
             {{"/new/y/b.mov", PathResolution::Exists}, {"/old/a.mov", PathResolution::Missing}}));
    // This message counts cells, so the one missing path gives 2 here: layer 0 in slot (0, 1) and
    // layer 2 in slot (1, 1).
    EXPECT_EQ(ui.preset.status, "Relinked 2 cells to ambiguous match: /new/y/b.mov");
    EXPECT_EQ(*played(1, 1, 2), fs::path("/new/y/b.mov"));
    ASSERT_TRUE(ui.preset.pending_relink_review) << "the unique match still waits";
    // The decided pair leaves the review while the review itself stays open, so a later confirm
    // has just the unique match to deal with.
    EXPECT_TRUE(ui.preset.pending_relink_review->ambiguous.empty());

    // Confirming walks the folder again and applies what is unique.
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::Confirm}, ui, model.layers,
        scan({"/new/a.mov"},
             {{"/old/a.mov", PathResolution::Missing}, {"/new/y/b.mov", PathResolution::Exists}}));
    // The confirm action carries no folder; the /new in this line comes from the pending review.
    // If that review were dropped when the ambiguous pair was settled, the confirm would have
    // nothing to apply.
    EXPECT_EQ(ui.preset.status, "Relinked 1 media reference from /new; 0 missing remain");
    EXPECT_EQ(*played(0, 0, 0), fs::path("/new/a.mov"));
    EXPECT_FALSE(ui.preset.pending_relink_review);
    EXPECT_EQ(ui.preset.unresolved.kind, values::UnresolvedMediaNotice::Kind::None);
}

TEST_F(RelinkFlow, OneCellRelinkOffersItsSiblingsThenConfirmApplies) {
    slot(0, 0).set_layer_media_path_and_optional_reference(
        LayerIndex(0), "/old/media/show/clips/a.mov", std::nullopt);
    slot(0, 1).set_layer_media_path_and_optional_reference(
        LayerIndex(1), "/old/media/show/loops/b.mov", std::nullopt);
    // The file list is empty, so the sibling cannot be found by name in a folder. It follows from
    // the picked path: both ends share show/clips/a.mov, which leaves /old/media against
    // /new/drive, and the same swap turns /old/media/show/loops/b.mov into
    // /new/drive/show/loops/b.mov, listed here as existing.
    const auto picked = scan({}, {{"/old/media/show/clips/a.mov", PathResolution::Missing},
                                  {"/old/media/show/loops/b.mov", PathResolution::Missing},
                                  {"/new/drive/show/clips/a.mov", PathResolution::Exists},
                                  {"/new/drive/show/loops/b.mov", PathResolution::Exists}});
    shell::MissingMediaRelinkAction cell{shell::MissingMediaRelinkAction::Kind::RelinkClipSlot};
    cell.scene = app::SceneIndex(0);
    cell.slot = app::SlotIndex(0);
    cell.layer = LayerIndex(0);
    cell.file = "/new/drive/show/clips/a.mov";
    // The picked cell is relinked at once, while the sibling is held in a review until the
    // operator confirms, so one choice of file never moves other cells unasked.
    shell::apply_prepared_missing_media_relink_snapshot_action(cell, ui, model.layers, picked);
    EXPECT_EQ(ui.preset.status,
              "Relinked /old/media/show/clips/a.mov \u2192 /new/drive/show/clips/a.mov; found 1 "
              "sibling match under /new/drive/show/clips \u2014 apply?");
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::Confirm}, ui, model.layers,
        scan({}, {{"/new/drive/show/loops/b.mov", PathResolution::Exists}}));
    // The count is 1 because the picked cell was already moved by the first action; the confirm
    // reports just the sibling it applied itself.
    EXPECT_EQ(ui.preset.status,
              "Relinked 1 sibling media reference from /new/drive/show/clips; 0 missing remain");
    EXPECT_EQ(*played(0, 1, 1), fs::path("/new/drive/show/loops/b.mov"));

    // Refusals leave one status line and change nothing.
    const struct {
        shell::MissingMediaRelinkAction a;
        const char* want;
    } refusals[] = {
        {{shell::MissingMediaRelinkAction::Kind::RelinkClipSlot,
          {},
          app::SceneIndex(4),
          app::SlotIndex(0),
          LayerIndex(0),
          "/f"},
         "Relink failed: selected file is no longer available: /f"},
        {{shell::MissingMediaRelinkAction::Kind::Confirm},
         "No pending missing media relink to apply"},
        {{shell::MissingMediaRelinkAction::Kind::ApplyAmbiguousCandidate,
          {},
          {},
          {},
          {},
          "/c.mov",
          "/m.mov"},
         "Ambiguous relink apply ignored: no pending missing-media review"},
    };
    for (const auto& r : refusals) {
        shell::apply_prepared_missing_media_relink_snapshot_action(
            r.a, ui, model.layers, scan({}, {{"/c.mov", PathResolution::Exists}}));
        EXPECT_EQ(ui.preset.status, r.want);
    }
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::RelinkClipSlot,
         {},
         app::SceneIndex(4),
         app::SlotIndex(0),
         LayerIndex(0),
         "/f"},
        ui, model.layers, scan({}, {{"/f", PathResolution::Exists}}));
    // The same action as the first refusal, now with /f present, gets as far as the cell and finds
    // no reference there. The message counts from one: scene index 4 reads as scene 5 and slot
    // index 0 as column 1.
    EXPECT_EQ(ui.preset.status, "Relink skipped: no media reference at scene 5, column 1");
}

TEST_F(RelinkFlow, RelinkingOneLayerOfASharedSequenceLeavesTheOthers) {
    std::vector<app::SequenceClip> clips{app::SequenceClip::create("/old/a.mov"),
                                         app::SequenceClip::create("/old/b.mov")};
    // The media is set as shared, so all layers of the cell read it until one gets something of
    // its own. The sequence is then hung on that shared media, which makes it visible through
    // layer 0 and layer 1 alike.
    slot(0, 0).set_shared_media_path_and_optional_reference("/old/a.mov", std::nullopt);
    slot(0, 0).shared->media_mut()->sequence = app::share(*app::Sequence::create(clips));
    // Kept from before the relink so that the last check can compare layer 1's sequence with it; a
    // relink that edited the shared media in place would change what layer 1 reads.
    const auto old_seq = slot(0, 0).sequence_for_layer(LayerIndex(1));
    // The predicate says which paths are gone, here just /old/b.mov. The relink therefore passes
    // over the first clip and replaces the one at index 1, and returns the path it replaced.
    const auto replaced = shell::apply_single_clip_slot_relink(
        ui.clip_scenes, app::SceneIndex(0), app::SlotIndex(0), LayerIndex(0), "/new/b.mov",
        [](const fs::path& p) { return p == "/old/b.mov"; });
    EXPECT_EQ(replaced, fs::path("/old/b.mov")) << "the first missing clip is the anchor";
    EXPECT_EQ(slot(0, 0).sequence_for_layer(LayerIndex(0))->clips()[1].path,
              fs::path("/new/b.mov"));
    EXPECT_EQ(slot(0, 0).sequence_for_layer(LayerIndex(1)), old_seq);
}

// The layers hold media files of their own (what each plays or loads when the
// show starts), often the same as a cell's, sometimes not (a prepared file the
// layer moved to). Every relink that rewrites a missing path rewrites them too.
TEST_F(RelinkFlow, EveryRelinkMovesTheLayersMediaWithTheCells) {
    const fs::path prepared_old = "/old/prepared/c.hapq.mov";
    slot(0, 0).set_layer_media_path_and_optional_reference(LayerIndex(0), "/old/a.mov",
                                                           std::nullopt);
    slot(0, 0).set_layer_media_path_and_optional_reference(LayerIndex(1), "/old/b.mov",
                                                           std::nullopt);
    model.layers[0].set_media_source("/old/a.mov");
    model.layers[1].set_media_source("/old/b.mov");
    model.layers[2].set_media_source(prepared_old);  // named by no cell
    // A live layer has no file path, so a relink that walks the layers has to step over it without
    // turning it into a file layer.
    model.layers[3].set_live_source(app::LiveInputSource::ndi("STAGE"));
    const std::vector<std::pair<fs::path, PathResolution>> gone{
        {"/old/a.mov", PathResolution::Missing},
        {"/old/b.mov", PathResolution::Missing},
        {prepared_old, PathResolution::Missing}};

    // A folder relink with one name found twice: the review counts the
    // layer's own file among what is missing.
    folder("/new",
           scan({"/new/a.mov", "/new/x/b.mov", "/new/y/b.mov", "/new/prepared/c.hapq.mov"}, gone));
    // Three distinct paths are missing: a.mov and c.hapq.mov have one match each, which makes 2,
    // and b.mov has two candidates, which makes the 1 that remains. Without the layers' files the
    // first number would be 1.
    EXPECT_EQ(ui.preset.status,
              "Found 2 missing media matches in /new; 1 missing remain (1 ambiguous "
              "duplicate-basename candidate) \u2014 apply found matches?");
    EXPECT_EQ(model.layers[2].video_path, std::optional<fs::path>(prepared_old));

    // Choosing the candidate moves the cell and the layer that holds it.
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::ApplyAmbiguousCandidate,
         {},
         {},
         {},
         {},
         "/new/y/b.mov",
         "/old/b.mov"},
        ui, model.layers, scan({}, {{"/new/y/b.mov", PathResolution::Exists}}));
    // The layer moves too but is not counted here: the 1 is the cell, and the next check covers
    // the layer.
    EXPECT_EQ(ui.preset.status, "Relinked 1 cell to ambiguous match: /new/y/b.mov");
    EXPECT_EQ(model.layers[1].video_path, std::optional<fs::path>("/new/y/b.mov"));

    // Confirming applies the rest, the layer's own file among it.
    shell::apply_prepared_missing_media_relink_snapshot_action(
        {shell::MissingMediaRelinkAction::Kind::Confirm}, ui, model.layers,
        scan({"/new/a.mov", "/new/prepared/c.hapq.mov"}, gone));
    // This count takes in cells and layers: the a.mov cell, layer 0 with the same file, and layer
    // 2 with the prepared file make 3. The scan still lists /old/b.mov as missing, but no cell or
    // layer names it any more, so 0 remain.
    EXPECT_EQ(ui.preset.status, "Relinked 3 media references from /new; 0 missing remain");
    EXPECT_EQ(model.layers[0].video_path, std::optional<fs::path>("/new/a.mov"));
    EXPECT_EQ(model.layers[2].video_path, std::optional<fs::path>("/new/prepared/c.hapq.mov"));
    EXPECT_TRUE(model.layers[3].live_source) << "a live layer keeps its source";
    EXPECT_FALSE(model.layers[3].video_path);

    // One cell relinked to a picked file: the layer holding the file the cell
    // gave up follows when that file is gone, and keeps a file that is there.
    const struct {
        PathResolution old_state;
        const char* layer_after;
    } cases[] = {{PathResolution::Missing, "/picked/a.mov"},
                 {PathResolution::Exists, "/new/a.mov"}};
    for (const auto& c : cases) {
        // Both the cell and the layer are put back at the start of each round, because the round
        // before has moved the cell, and perhaps the layer, to /picked/a.mov.
        slot(0, 0).set_layer_media_path_and_optional_reference(LayerIndex(0), "/new/a.mov",
                                                               std::nullopt);
        model.layers[0].set_media_source("/new/a.mov");
        shell::MissingMediaRelinkAction cell{shell::MissingMediaRelinkAction::Kind::RelinkClipSlot};
        cell.scene = app::SceneIndex(0);
        cell.slot = app::SlotIndex(0);
        cell.layer = LayerIndex(0);
        cell.file = "/picked/a.mov";
        shell::apply_prepared_missing_media_relink_snapshot_action(
            cell, ui, model.layers,
            scan({}, {{"/new/a.mov", c.old_state}, {"/picked/a.mov", PathResolution::Exists}}));
        EXPECT_EQ(*played(0, 0, 0), fs::path("/picked/a.mov"));
        // With the old file missing the layer could not play it and goes along to the picked one.
        // With the old file present the relink is a choice for this cell alone, so the layer stays
        // on /new/a.mov.
        EXPECT_EQ(model.layers[0].video_path, std::optional<fs::path>(c.layer_after));
    }
}

// ---- Requests through the shell ---------------------------------------------------------------

struct TemplateRequests : shell::testing::ShellTest {
    std::unique_ptr<shell::IcedShell> shell = build();
    // Sends an action through the shell's own entry point, so the checks made there, such as the
    // one for live output, run before any relink or save begins.
    void dispatch(const app::AppAction& a) {
        shell::apply_preview_snapshot_classified_action(*shell, a);
    }
};

TEST_F(TemplateRequests, LiveOutputRefusesOpensAndRelinksButNotSavesOrCancel) {
    shell->ui.output.enabled = true;
    // A review is put in place so that the confirm below is refused for the live output and not
    // for want of a review, and so that the cancel has something to cancel.
    shell->ui.preset.pending_relink_review = values::PendingMissingMediaRelinkReview{"/m"};
    const struct {
        app::AppAction a;
        const char* want;
    } cases[] = {
        {action::LoadPresetFrom{"/s.json"},
         "Load skipped: stop live output or playback before restoring preset"},
        {action::RelinkMissingMediaInFolder{"/m"},
         "Relink skipped: stop live output before changing missing media references"},
        {action::ConfirmMissingMediaRelink{},
         "Relink skipped: stop live output before changing missing media references"},
        {action::SavePresetAs{"/shows/a.json"}, "Saving preset to /shows/a.json\u2026"},
        {action::CancelMissingMediaRelink{}, "Missing media relink cancelled"},
    };
    // The rows share one shell and run in order. The cancel stands last because it ends the review
    // that the confirm row relies on.
    for (const auto& c : cases) {
        dispatch(c.a);
        EXPECT_EQ(shell->ui.preset.status, c.want) << app::debug(c.a);
    }
    // Counts the work that was queued, which the status line alone cannot show: a refused open or
    // relink must leave no task behind for a worker to carry out later.
    const auto tasks = shell->templates.take_tasks();
    ASSERT_EQ(tasks.size(), 1u) << "only the save has work";
    EXPECT_TRUE(std::holds_alternative<runtime::TemplateWrite>(tasks[0]));
}

TEST_F(TemplateRequests, AFailedOpenNamesItsCauseAndLeavesTheShow) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "garbage.json") << "{\"version\": 3, \"preset\": [1, 2,"; }
    shell->ui.preset.path_input = "/shows/current.json";
    const struct {
        fs::path path;
        const char* cause;
    } cases[] = {
        {dir / "garbage.json", "line 1"},
        {dir / "absent.json", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // Opening takes two steps: the load reads the file and returns either a show or an error,
        // and the apply puts it into the shell. A failed load still has to go through the apply,
        // which sets the status, the failed flag and the cause.
        EXPECT_FALSE(shell::apply_loaded_template(
            *shell, shell::load_template_for_open(c.path, shell->sample_media)));
        const auto& p = shell->ui.preset;
        EXPECT_TRUE(p.status && p.status->starts_with("Load failed: "))
            << p.status.value_or("(none)");
        EXPECT_TRUE(p.status_failed);
        EXPECT_NE(p.status_cause.value_or("").find(c.cause), std::string::npos)
            << c.path << ": " << p.status_cause.value_or("(no cause)");
        EXPECT_EQ(p.path_input, "/shows/current.json") << "a failed open keeps the show's template";
    }
    fs::remove_all(dir);
}

// The worker asks where a moved bundled sample went and whether each path is
// there; the main thread applies those answers without asking the disk again.
TEST_F(TemplateRequests, AnOpenRelocatesAMovedSampleWithTheWorkersAnswers) {
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-moved-" + std::to_string(::getpid()));
    // The two paths share the tail samples/city.mp4 under different roots, and only the first is
    // created on disk. The show is saved with the other one.
    const fs::path moved = dir / "share" / "samples" / "city.mp4";
    const fs::path stored = dir / "gone" / "samples" / "city.mp4";
    fs::create_directories(moved.parent_path());
    { std::ofstream(moved) << "x"; }
    const app::ClipCellRef cell{app::SceneIndex(0), app::SlotIndex(0)};
    shell->model.layers[0].video_path = stored;
    shell->ui.clip_scenes.slot_mut(cell)->set_shared_media_path_and_optional_reference(
        stored, std::nullopt);
    ASSERT_TRUE(shell::capture_show_preset(*shell).save(dir / "show.json"));
    // The layer and the cell are changed after the save, so that the values checked at the end can
    // only have come from the open and not from what was set up before it.
    shell->model.layers[0].video_path = "/elsewhere/other.mov";
    shell->ui.clip_scenes.slot_mut(cell)->clear_shared_media_path_and_reference();

    shell->sample_media = {moved};
    auto loaded = shell::load_template_for_open(dir / "show.json", shell->sample_media);
    // With the folder gone, a fresh look at the disk during the apply would report the sample
    // missing. The false mark at the end therefore shows that the answers gathered by the load
    // were used.
    fs::remove_all(dir);  // gone by the time the main thread applies the open
    ASSERT_TRUE(shell::apply_loaded_template(*shell, std::move(loaded)));
    EXPECT_EQ(shell->model.layers[0].video_path, std::optional<fs::path>(moved));
    const auto& slot = *shell->ui.clip_scenes.slot(cell);
    ASSERT_NE(slot.shared_absolute_reference_or_path(), nullptr);
    EXPECT_EQ(*slot.shared_absolute_reference_or_path(), moved);
    EXPECT_FALSE(slot.shared_path_missing) << "the worker saw the moved sample";
}

TEST_F(TemplateRequests, NewerScanSupersedesAndStaleOrChangedAnswersAreDropped) {
    shell->ui.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(0)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), "/old/a.mov", std::nullopt);
    dispatch(action::RelinkMissingMediaInFolder{"/first"});
    dispatch(action::RelinkMissingMediaInFolder{"/new"});
    EXPECT_EQ(shell->ui.preset.status, "Scanning /new for missing media\u2026");
    auto tasks = shell->templates.take_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    // first and second refer into the tasks vector and must not be used once it is assigned again
    // further down.
    const auto& first = std::get<shell::MissingMediaScanRequest>(tasks[0]);
    const auto& second = std::get<shell::MissingMediaScanRequest>(tasks[1]);
    EXPECT_EQ(second.probe_paths, paths{"/old/a.mov"});
    EXPECT_EQ(shell->templates.latest_scan->load(), second.token)
        << "the first walk sees it is superseded";

    // Builds the answer a worker would post, copying folder and token from the request, as these
    // decide whether it is still wanted. It reports the listed files as existing and /old/a.mov as
    // missing.
    auto answer = [](const shell::MissingMediaScanRequest& r, paths files) {
        app::PreparedMissingMediaScan s;
        s.candidates.kind = app::RelinkCandidates::Kind::Files;
        s.candidates.file_list = std::move(files);
        for (const auto& f : s.candidates.file_list)
            s.path_resolutions.emplace(f, PathResolution::Exists);
        s.path_resolutions.emplace("/old/a.mov", PathResolution::Missing);
        return values::message::MissingMediaScanCompleted{
            r.folder, r.token, std::make_shared<const app::PreparedMissingMediaScan>(s)};
    };
    shell::apply_missing_media_scan_completed(*shell, answer(first, {"/first/a.mov"}));
    EXPECT_EQ(shell->ui.preset.status, "Scanning /new for missing media\u2026")
        << "stale answer dropped";
    // The grid changed after the request: the answer is dropped too.
    shell->ui.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(1)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), "/other.mov", std::nullopt);
    // This answer carries the newest token, so the token test alone would let it through. It is
    // dropped because the request was made for a grid without /other.mov, and its counts would no
    // longer fit the show.
    shell::apply_missing_media_scan_completed(*shell, answer(second, {"/new/a.mov"}));
    EXPECT_EQ(shell->ui.preset.status, "Scanning /new for missing media\u2026");

    dispatch(action::RelinkMissingMediaInFolder{"/new"});
    tasks = shell->templates.take_tasks();
    // The one missing path has one match and nothing else is missing, so the relink is applied at
    // once and no confirm is needed.
    shell::apply_missing_media_scan_completed(
        *shell, answer(std::get<shell::MissingMediaScanRequest>(tasks[0]), {"/new/a.mov"}));
    EXPECT_EQ(shell->ui.preset.status, "Relinked 1 media reference from /new; 0 missing remain")
        << "/other.mov was never looked at: unverified, not missing";
    EXPECT_EQ(shell->ui.preset.unresolved.unverified, 1u);
}

// Where the operator acts on a scan's answer: a folder relink opens Locate
// Missing Media; a one-cell relink leaves the dialog as it was.
TEST_F(TemplateRequests, AFolderScanAnswerOpensLocateMissingMedia) {
    shell->ui.clip_scenes.slot_mut({app::SceneIndex(0), app::SlotIndex(0)})
        ->set_layer_media_path_and_optional_reference(LayerIndex(0), "/old/a.mov", std::nullopt);
    const auto dialog = values::IcedMenuDialog::of(values::IcedMenuDialog::Kind::MissingMedia);
    // The failure is told by the string gone in place of a scan. The last two rows make the same
    // request with the dialog closed and then open, to show that a one-cell answer neither opens
    // nor closes it.
    const struct {
        app::AppAction request;
        bool open_before, open_after;
        const char* status;
    } cases[] = {
        {action::RelinkMissingMediaInFolder{"/new"}, false, true,
         "Could not search /new for missing media: gone"},
        {action::RelinkClipSlotMedia{LayerIndex(0), app::SceneIndex(0), app::SlotIndex(0),
                                     "/new/a.mov"},
         false, false, "Relink failed before filesystem verification: gone"},
        {action::RelinkClipSlotMedia{LayerIndex(0), app::SceneIndex(0), app::SlotIndex(0),
                                     "/new/a.mov"},
         true, true, "Relink failed before filesystem verification: gone"},
    };
    for (const auto& c : cases) {
        // The menu is reset for each row, since the first row leaves the dialog open and the
        // second needs it closed.
        shell->menu = {};
        if (c.open_before)
            shell->apply_menu_interaction(values::menu_interaction::OpenDialog{dialog},
                                          base::Instant::now());
        dispatch(c.request);
        auto tasks = shell->templates.take_tasks();
        ASSERT_EQ(tasks.size(), 1u);
        const auto& r = std::get<shell::MissingMediaScanRequest>(tasks[0]);
        shell::apply_missing_media_scan_completed(
            *shell, values::message::MissingMediaScanCompleted{r.folder, r.token, "gone"});
        EXPECT_EQ(shell->ui.preset.status, c.status);
        EXPECT_EQ(shell->menu.dialog_is(values::IcedMenuDialog::Kind::MissingMedia), c.open_after)
            << c.status;
    }
}

TEST_F(TemplateRequests, DropsTakeLiveInputSlotsButNeverReplaceClipsOrSequences) {
    // A reference into the shell's live grid, so the setup here and the checks after each drop see
    // the same cells.
    auto& bank = *shell->ui.clip_scenes.scene_mut(app::SceneIndex(0));
    bank.slots()[0].set_sequence_for_layer(
        LayerIndex(0),
        app::share(*app::Sequence::create({app::SequenceClip::create("/s/one.mov")})));
    bank.slots()[1].set_layer_media_path_and_optional_reference(LayerIndex(0), "/s/clip.mov",
                                                                std::nullopt);
    bank.slots()[2].set_layer_live_source(LayerIndex(0),
                                          app::LiveInputSource::camera("/dev/video0"));
    // Slot 0 has a sequence and slot 1 a clip, so both are passed over; slot 2 has just a live
    // input and counts as open.
    EXPECT_EQ(shell::next_open_drop_slot_for_layer(shell->ui, LayerIndex(0)), app::SlotIndex(2))
        << "a live input is no media file";
    // As the update does: the drop's messages through the cycle, in order.
    const auto apply_dropped_path = [&](shell::IcedShell& s, const fs::path& path) {
        shell::CycleMessages cycle;
        const auto plan = shell::apply_dropped_path(s, path, cycle);
        // The drop itself only collects messages in cycle. Without this loop the returned plan
        // would be right but the cell would not hold the new file.
        for (auto& message : cycle) (void)update::cycle_one_message(s, std::move(message));
        return plan;
    };
    EXPECT_EQ(apply_dropped_path(*shell, "/drop/new.MP4"), shell::DroppedPathPlan::MediaApplied);
    ASSERT_TRUE(bank.slots()[2].materialized_media_path_for_layer(LayerIndex(0)));
    EXPECT_EQ(*bank.slots()[2].materialized_media_path_for_layer(LayerIndex(0)),
              fs::path("/drop/new.MP4"));
    // Slot 2 now holds a clip like slot 1, so the next drop on this layer goes one further, to
    // slot 3.
    EXPECT_EQ(shell::next_open_drop_slot_for_layer(shell->ui, LayerIndex(0)), app::SlotIndex(3));

    // A file nobody plays: the layer, which plays nothing, forgets its cell
    // and what it showed.
    auto& layer = shell->ui.layers[0];
    // The mark, the loaded cell, the loading work and the image are set by hand to look like a
    // half-finished load. All four must be gone after the unsupported drop, while the fault text
    // stays for the operator.
    bank.slots()[1].set_loaded_on(LayerIndex(0), true);
    layer.loaded_cell = app::ClipCellRef{app::SceneIndex(0), app::SlotIndex(1)};
    layer.start_loading_path("/drop/other.mov");
    layer.ui_image = std::make_shared<const app::UiImage>();
    EXPECT_EQ(apply_dropped_path(*shell, "/drop/notes.txt"), shell::DroppedPathPlan::Unsupported);
    EXPECT_EQ(layer.video_status.fault, "Load failed: unsupported or corrupt media");
    EXPECT_FALSE(bank.slots()[1].loaded_on_opt(LayerIndex(0)).value_or(false));
    EXPECT_FALSE(layer.loaded_cell);
    EXPECT_FALSE(layer.has_loading_work());
    EXPECT_FALSE(layer.ui_image);

    // While the layer plays a clip, the clip and its cell's badge stay.
    const app::ClipCellRef still{app::SceneIndex(0), app::SlotIndex(4)};
    bank.slots()[4].set_layer_media_path_and_optional_reference(LayerIndex(0), "/s/still.png",
                                                                std::nullopt);
    // A real load is used here, unlike the hand-made state above, so that the layer is playing
    // when the drop arrives. The load also sets the cell's loaded mark, which is checked before
    // the drop so that its survival means something.
    ASSERT_TRUE(shell->standalone->load_media_for_layer(LayerIndex(0), "/s/still.png", still,
                                                        runtime::MediaOpenKind::plain(),
                                                        shell->model, shell->ui));
    ASSERT_TRUE(bank.slots()[4].loaded_on_opt(LayerIndex(0)).value_or(false));
    EXPECT_EQ(apply_dropped_path(*shell, "/drop/notes.txt"), shell::DroppedPathPlan::Unsupported);
    EXPECT_EQ(layer.video_status.fault, "Load failed: unsupported or corrupt media");
    EXPECT_TRUE(bank.slots()[4].loaded_on_opt(LayerIndex(0)).value_or(false));
    EXPECT_EQ(layer.loaded_cell, still);
    // A folder is not treated as unsupported media; it is opened in the browser, which takes over
    // its path as its directory.
    EXPECT_EQ(apply_dropped_path(*shell, fs::temp_directory_path()),
              shell::DroppedPathPlan::BrowserScan);
    EXPECT_EQ(shell->ui.browser.directory_input, fs::temp_directory_path().string());
}

// Relinking one cell of a column whose cells all lost their files takes the
// mark (and with it the cell's Relink button) off that cell at once; its
// neighbours keep theirs until they are relinked.
TEST_F(TemplateRequests, ACellRelinkedOnItsOwnLosesItsMissingMarkAtOnce) {
    const app::ClipCellRef first{app::SceneIndex(0), app::SlotIndex(0)};
    app::ResolutionMap gone;
    for (size_t l = 0; l < 4; ++l) {
        const fs::path old = "/old/l" + std::to_string(l) + ".mov";
        shell->ui.clip_scenes.slot_mut(first)->set_layer_media_path_and_optional_reference(
            LayerIndex(l), old, std::nullopt);
        gone.emplace(old, PathResolution::Missing);
    }
    // Puts the missing marks on the four cells from a prepared map, as a scan would, so none of
    // the paths is looked up on disk.
    shell::refresh_missing_media_resolution_ui_on_slices(shell->ui.clip_scenes, shell->ui.preset,
                                                         gone, shell::unknown_for_unseen_paths());
    // Reads the mark from the badges of the matrix row, as the operator would see it, and not from
    // the cell's stored flag. The rebuild has to come first, or the row could be collected from
    // the state before the last action.
    const auto marked = [&](size_t layer) {
        shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
        const auto row = shell::PerformanceMatrixRowState::collect(*shell, LayerIndex(layer));
        const auto& badges = row.cells.at(0).slot.status_badges;
        return std::any_of(badges.begin(), badges.end(),
                           [](const auto& b) { return b.label == "Missing"; });
    };
    for (size_t l = 0; l < 4; ++l) EXPECT_TRUE(marked(l)) << "layer " << l;

    dispatch(action::RelinkClipSlotMedia{LayerIndex(1), first.scene, first.slot, "/new/l1.mov"});
    auto tasks = shell->templates.take_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const auto& r = std::get<shell::MissingMediaScanRequest>(tasks[0]);
    app::PreparedMissingMediaScan answer;
    answer.path_resolutions = gone;
    answer.path_resolutions.emplace("/new/l1.mov", PathResolution::Exists);
    shell::apply_missing_media_scan_completed(
        *shell,
        values::message::MissingMediaScanCompleted{
            r.folder, r.token, std::make_shared<const app::PreparedMissingMediaScan>(answer)});
    // The message ends here with no offer of siblings: the answer lists no new place for the other
    // three files, so they simply stay missing.
    EXPECT_EQ(shell->ui.preset.status, "Relinked /old/l1.mov \u2192 /new/l1.mov");
    EXPECT_FALSE(marked(1));
    for (size_t l : {0u, 2u, 3u}) EXPECT_TRUE(marked(l)) << "layer " << l;
}

TEST_F(TemplateRequests, PickerAnswersOnlyForTheNewestDialog) {
    const auto first =
        shell::begin_native_picker(*shell, shell::NativePickerRequest::Kind::TemplateOpen);
    const auto second =
        shell::begin_native_picker(*shell, shell::NativePickerRequest::Kind::TemplateOpen);
    EXPECT_EQ(second.title, "Open template");
    // The extra parentheses around the vector are needed because the macro would otherwise take
    // the comma inside the braces as the start of another argument.
    EXPECT_EQ(second.filters,
              (std::vector<std::string>{"Vantrel template (*.json)", "All files (*)"}));
    // Beginning the second dialog retires the first, so an answer that comes late for the first id
    // is refused even though its kind is right.
    EXPECT_FALSE(shell::take_native_picker_request(*shell, first.id,
                                                   shell::NativePickerRequest::Kind::TemplateOpen));
    // The id alone is not enough; the kind must match too. A refused attempt does not use the
    // request up, as the correct one still succeeds just below.
    EXPECT_FALSE(shell::take_native_picker_request(
        *shell, second.id, shell::NativePickerRequest::Kind::TemplateSaveAs));
    EXPECT_TRUE(shell::take_native_picker_request(*shell, second.id,
                                                  shell::NativePickerRequest::Kind::TemplateOpen));
    // The kind of the request picks the message type, and its id, 9 here, travels as the message's
    // token, so that the receiver can match the answer to the dialog that asked. std::get throws
    // if another type comes back.
    const auto answer = shell::native_picker_answer(
        shell::native_picker_request(shell::NativePickerRequest::Kind::TemplateSaveAs, 9), "/a");
    EXPECT_EQ(std::get<values::message::TemplateSaveAsPicked>(answer).token, 9u);
}

}  // namespace
}  // namespace vantrel::ui::actions
