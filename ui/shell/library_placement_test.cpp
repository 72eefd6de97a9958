// Sources entries into the deck through the real update: a clip played on a
// layer is banked and badged, a refused play puts the layer back as it was,
// a bank insert never banks a clip twice, and drops onto cells report what
// they placed and show it loading.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ui/actions/action_routes.h"
#include "ui/shell/library_previews.h"
#include "ui/shell/media_library.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::shell::testing {
namespace {

namespace fs = std::filesystem;
namespace action = core::app::action;
using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;

// Each test starts with an empty temporary directory and a freshly built shell. Actions go in
// through send(), and the helpers below read back the slots of the active scene and the layers' UI
// state, so the assertions see what the update left behind.
struct LibraryPlacement : ShellTest {
    fs::path dir;
    std::unique_ptr<IcedShell> shell;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-placement-XXXXXX").string();
        // mkdtemp writes the final name over the six X characters, so it needs a writable,
        // terminated buffer; a const string would not do.
        dir = ::mkdtemp(tmpl.data());
        shell = build();
        // Stills read as a 4 x 2 picture; videos have a 640 x 360 first frame.
        install_library_preview_services(
            {[](const fs::path& p) {
                 // The 32 bytes are 4 x 2 pixels of four bytes. Only broken.png gets no preview,
                 // which lets a test reach the failed-still label by file name alone.
                 std::optional<LibraryPreviewServices::StillPreview> out;
                 if (p.filename() != "broken.png")
                     out = LibraryPreviewServices::StillPreview{
                         core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(32, 9), 4,
                                            2},
                         4, 2};
                 return out;
             },
             [](const fs::path&) {
                 return std::optional(std::pair<uint32_t, uint32_t>(640, 360));
             }});
    }
    // The services are process-wide: without the empty set, this fixture's functions would still
    // be installed for whatever test runs next. The error_code overload keeps a failed removal
    // from throwing out of the teardown.
    void TearDown() override {
        install_library_preview_services({});
        shell.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // One byte is enough to get past the empty-file check, and the preview stubs never read it.
    // The stream is a temporary, closed at the end of its statement, so the file is complete when
    // the path is returned.
    fs::path file(const std::string& name) {
        const fs::path p = dir / name;
        std::ofstream(p) << "x";
        return p;
    }
    void send(const core::app::AppAction& a) {
        actions::apply_shell_message_action(*shell, a, clock->now);
    }
    // What the loop's workers do with the queued first-frame sizes, and their answers.
    void measure_first_frames() {
        // Taking the probes empties the queue, so a later check of first_frame_probes sees just
        // what was queued since. Here the measuring runs on the test's own thread.
        for (const auto& p : shell->library.take_first_frame_probes())
            apply_first_frame_size_measured(*shell, p,
                                            library_preview_services().first_frame_size(p));
    }
    const core::app::ClipSlot& slot(size_t i) const {
        return *shell->ui.clip_scenes.slot({shell->ui.active_scene, core::app::SlotIndex(i)});
    }
    std::optional<fs::path> cell_path(size_t layer, size_t i) const {
        const auto* p = slot(i).materialized_media_path_for_layer(base::LayerIndex(layer));
        return p ? std::optional(*p) : std::nullopt;
    }
    bool loaded(size_t layer, size_t i) const {
        return slot(i).loaded_on_opt(base::LayerIndex(layer)).value_or(false);
    }
    std::string label(size_t layer, size_t i) const {
        const auto* s = slot(i).layer_state(base::LayerIndex(layer));
        return s ? s->detail_label : std::string();
    }
    // Looks at the eight slots of the active scene; a clip banked in another scene would not be
    // counted.
    size_t banked(size_t layer) const {
        size_t n = 0;
        for (size_t i = 0; i < 8; ++i) n += cell_path(layer, i).has_value();
        return n;
    }
    const std::optional<std::string>& notice() const { return shell->ui.browser.status(); }
    const std::optional<std::string>& fault(size_t layer) const {
        return shell->ui.layers[layer].video_status.fault;
    }
};

TEST_F(LibraryPlacement, PlayOnBanksTheClipOnceAndMarksItsCell) {
    const fs::path still = file("still.png");
    send(action::LoadVideo{base::LayerIndex(1), still});
    EXPECT_EQ(shell->model.layers[1].video_path, still);
    ASSERT_EQ(cell_path(1, 0), still) << "banked into the layer's first free slot";
    EXPECT_EQ(slot(0).shared_layer, base::LayerIndex(1)) << "the empty shared cell is the layer's";
    EXPECT_TRUE(loaded(1, 0));
    // loaded_cell lives on the layer and the badge on the slot, so one could be right while the
    // other is stale; both are checked.
    EXPECT_EQ(shell->ui.layers[1].loaded_cell,
              (core::app::ClipCellRef{core::app::SceneIndex(0), core::app::SlotIndex(0)}));
    EXPECT_EQ(label(1, 0), "4\u00d72") << "the still's own size until its thumbnail arrives";
    EXPECT_TRUE(slot(0).layer_state(base::LayerIndex(1))->thumbnail);

    send(action::LoadVideo{base::LayerIndex(1), still});
    EXPECT_EQ(banked(1), 1u) << "a clip the bank holds is not banked again";
    EXPECT_TRUE(loaded(1, 0));

    // A clip in two cells of the layer is badged in neither.
    const fs::path twice = file("twice.png");
    // The bank is written directly to set up a duplicate without going through the actions under
    // test.
    auto& bank = *shell->ui.clip_scenes.scene_mut(core::app::SceneIndex(0));
    for (size_t i : {3, 4})
        bank.slots()[i].set_layer_media_path_and_optional_reference(base::LayerIndex(2), twice,
                                                                    std::nullopt);
    send(action::LoadVideo{base::LayerIndex(2), twice});
    EXPECT_EQ(shell->model.layers[2].video_path, twice);
    EXPECT_FALSE(loaded(2, 3) || loaded(2, 4));
    EXPECT_EQ(banked(2), 2u);
}

TEST_F(LibraryPlacement, AFailedPlayLeavesTheBankAndPutsThePreviousClipBack) {
    const fs::path old = file("old.png");
    send(action::LoadVideo{base::LayerIndex(0), old});
    ASSERT_TRUE(loaded(0, 0));
    const fs::path refused = file("refused.png");
    // This file exists, has a byte in it and a supported extension, so the refusal comes from the
    // opener, whose text ends up in the fault.
    opener->script(refused, {.open_error = "no codec"});
    // The directory carries a video extension so that the extension cannot be what gets it
    // refused.
    fs::create_directories(dir / "folder.mp4");
    { std::ofstream(dir / "empty.mp4"); }
    // ".mp4" is a name with no extension: std::filesystem treats a leading dot as part of the
    // stem, so it is refused as unsupported, like notes.txt.
    struct Case {
        fs::path path;
        std::string fault;
    } cases[] = {
        {dir / "gone.mp4", "Load failed: " + (dir / "gone.mp4").string() + " not found"},
        {dir / "folder.mp4", "Load failed: " + (dir / "folder.mp4").string() + " is not a file"},
        {file("notes.txt"), "Load failed: unsupported media " + (dir / "notes.txt").string()},
        {file(".mp4"), "Load failed: unsupported media " + (dir / ".mp4").string()},
        {dir / "empty.mp4", "Load failed: " + (dir / "empty.mp4").string() + " is empty"},
        {refused, "Load failed: no codec"},
    };
    // The cases share one layer with no reset between them, so each also shows that the refusal
    // before it left old.png playing, badged and banked.
    for (const auto& c : cases) {
        send(action::LoadVideo{base::LayerIndex(0), c.path});
        EXPECT_EQ(fault(0), c.fault) << c.path;
        EXPECT_EQ(banked(0), 1u) << c.path << ": a failed play banks nothing";
        EXPECT_TRUE(loaded(0, 0)) << c.path << ": the playing clip keeps its badge";
        EXPECT_EQ(shell->model.layers[0].video_path, old) << c.path;
        EXPECT_FALSE(shell->ui.layers[0].has_loading_work()) << c.path;
    }
}

TEST_F(LibraryPlacement, BankInsertsTakeTheFirstFreeSlotOnceAndSayWhenTheBankIsFull) {
    const fs::path clip = file("clip.mp4");
    auto& bank = *shell->ui.clip_scenes.scene_mut(core::app::SceneIndex(0));
    // Layer 1 owns the shared cell of slot 0; slot 5 already holds the clip for layer 2.
    bank.slots()[0].set_shared_media_path_and_optional_reference(file("other.mp4"), std::nullopt);
    // LayerIndex counts from zero while the texts shown to the operator count from one: index 0 is
    // "Layer 1", and slot index 2 is "Col 03".
    bank.slots()[0].shared_layer = base::LayerIndex(0);
    bank.slots()[5].set_layer_media_path_and_optional_reference(base::LayerIndex(2), clip,
                                                                std::nullopt);

    // Slot 0 is free for this layer because the layer has no clip of its own there; the shared
    // clip of another layer does not occupy it.
    send(action::AddClipToLayerBank{base::LayerIndex(1), clip});
    EXPECT_EQ(cell_path(1, 0), clip);
    EXPECT_EQ(slot(0).shared_layer, base::LayerIndex(0)) << "a shared cell holding a clip stays";
    EXPECT_EQ(label(1, 0), "Loading preview\u2026") << "its size is measured on a worker";
    measure_first_frames();
    EXPECT_EQ(label(1, 0), "640\u00d7360");
    EXPECT_FALSE(notice());

    // The search for an existing copy has to cover the whole bank before a free slot is picked;
    // stopping at the first free slot would put a second copy in slot 0.
    send(action::AddClipToLayerBank{base::LayerIndex(2), clip});
    EXPECT_EQ(banked(2), 1u) << "slot 5 already plays it, though slots 0 to 4 are free";
    EXPECT_FALSE(notice());

    // The eight names differ from clip.mp4, so the insert fails for lack of a slot and not as a
    // duplicate.
    for (size_t i = 0; i < 8; ++i)
        bank.slots()[i].set_layer_media_path_and_optional_reference(
            base::LayerIndex(3), dir / ("full" + std::to_string(i) + ".mp4"), std::nullopt);
    send(action::AddClipToLayerBank{base::LayerIndex(3), clip});
    EXPECT_EQ(notice(),
              "No empty slot on Layer 4 \u2014 clear a cell or drag onto a cell to overwrite");

    // No notes.txt is created in this test, yet the notice is about its type: the type is judged
    // without the file having to exist.
    send(action::AddClipToLayerBank{base::LayerIndex(1), dir / "notes.txt"});
    EXPECT_EQ(notice(), "Add failed: unsupported media type for " + (dir / "notes.txt").string());
}

TEST_F(LibraryPlacement, DropsOntoCellsReportWhatTheyPlacedAndShowItLoading) {
    const fs::path clip = file("clip.mp4"), still = file("broken.png");
    send(action::AssignClipToCell{base::LayerIndex(0), core::app::SlotIndex(2), clip});
    EXPECT_EQ(notice(), "Assigned clip.mp4 \u2192 Layer 1 \u00b7 Col 03");
    EXPECT_EQ(shell->library.first_frame_probes, std::vector<fs::path>{clip});
    measure_first_frames();
    EXPECT_EQ(label(0, 2), "640\u00d7360");

    // The playing cell overwritten by another clip loses the layer's record.
    shell->ui.layers[0].loaded_cell =
        core::app::ClipCellRef{core::app::SceneIndex(0), core::app::SlotIndex(2)};
    // loaded_cell was set by hand above, without a load. The drop has to clear it, or the layer
    // would still point at a cell that now holds another clip.
    send(action::AssignClipToCell{base::LayerIndex(0), core::app::SlotIndex(2), still});
    EXPECT_EQ(notice(), "Replaced broken.png \u2192 Layer 1 \u00b7 Col 03");
    // A still is read during the drop itself, so the failure shows at once, with no probe to run.
    EXPECT_EQ(label(0, 2), "Still preview failed");
    EXPECT_FALSE(shell->ui.layers[0].loaded_cell);

    // The same file again keeps the cell's library reference.
    auto& cell =
        *shell->ui.clip_scenes.slot_mut({core::app::SceneIndex(0), core::app::SlotIndex(2)});
    const core::app::MediaReference relative =
        core::app::MediaReferenceLibraryRelative{"lib", "broken.png"};
    cell.set_layer_media_path_and_optional_reference(base::LayerIndex(0), still, relative);
    send(action::AssignClipToCell{base::LayerIndex(0), core::app::SlotIndex(2), still});
    EXPECT_EQ(notice(), "Replaced broken.png \u2192 Layer 1 \u00b7 Col 03");
    EXPECT_EQ(cell.layer_state(base::LayerIndex(0))->content->media()->reference, relative);

    send(action::AssignClipToCell{base::LayerIndex(0), core::app::SlotIndex(4), dir / "notes.txt"});
    EXPECT_EQ(notice(), "Drop failed: unsupported media type for " + (dir / "notes.txt").string());
    EXPECT_FALSE(cell_path(0, 4));

    // With output live the drop still places the clip, but no first-frame probe is queued, so the
    // label stays at its loading text.
    shell->ui.output.enabled = true;
    send(action::AssignClipToCell{base::LayerIndex(1), core::app::SlotIndex(6), clip});
    EXPECT_EQ(notice(), "Preview deferred: stop live output before decoding thumbnails");
    EXPECT_EQ(label(1, 6), "Loading preview\u2026") << "nothing is decoded while output is live";
    EXPECT_TRUE(shell->library.first_frame_probes.empty());
}

TEST_F(LibraryPlacement, LiveSourcesReportTheirCellAndAreBankedOnce) {
    const auto camera = core::app::LiveInputSource::camera("/dev/video0");
    send(action::AssignLiveInputToCell{base::LayerIndex(1), core::app::SlotIndex(3), camera});
    EXPECT_EQ(notice(), "Assigned live input /dev/video0 to L2 cell 4");
    // Slot 3 was given to layer index 1, which leaves the bank of layer index 2 empty: the insert
    // takes slot 0, reported as cell 1.
    send(action::AddLiveInputToLayerBank{base::LayerIndex(2), camera});
    EXPECT_EQ(notice(), "Assigned live input /dev/video0 to L3 cell 1");
    // Cleared so that the check below sees a notice from the second insert alone, not the one left
    // by the first.
    shell->ui.browser.dismiss_notice();
    send(action::AddLiveInputToLayerBank{base::LayerIndex(2), camera});
    EXPECT_FALSE(notice()) << "already banked for the layer";
    // Slot 1 is where a second copy would have gone.
    EXPECT_FALSE(slot(1).live_source_for_layer(base::LayerIndex(2)));
}

}  // namespace
}  // namespace vantrel::ui::shell::testing
