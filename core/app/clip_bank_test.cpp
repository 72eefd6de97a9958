/*
 * Drives clip slots, banks and scenes through their public interface: each test fills cells with
 * the setters or by writing fields directly, then asks what a given layer would play. Three themes
 * run through the tests: which cell serves a layer, its own or the shared one; when a media record
 * keeps its identity, which decides whether a binding or snapshot is still current; and which
 * labels, flags and preparation data survive an edit. Bindings and snapshots are therefore taken
 * before the edit whose effect on them is checked.
 */
#include "core/app/clip_bank.h"

#include <gtest/gtest.h>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;
using base::MediaPrepKind;
using base::MediaPrepMetadata;
using std::filesystem::path;

// A default slot starts with entries for these four layers. Index 4 and above stand for layers
// without an entry until a setter grows the slot.
const LayerIndex L0(0), L1(1), L2(2), L3(3);

// The result of Sequence::create is dereferenced directly, so callers must pass a list it accepts;
// the tests here pass one or two paths.
SharedSequence sequence_of(std::initializer_list<const char*> paths) {
    std::vector<SequenceClip> clips;
    for (const char* p : paths) clips.push_back(SequenceClip::create(p));
    return share(*Sequence::create(std::move(clips)));
}

// The pointer refers to a path held by the slot and is null when the layer plays no media, so read
// it at once and do not keep it across an edit.
const path* played_path(const ClipSlot& s, LayerIndex l) {
    return s.materialized_media_path_for_layer(l);
}

TEST(ClipSlot, DefaultSlotPlaysNothing) {
    ClipSlot s;
    EXPECT_FALSE(s.has_any_cell_source());
    for (size_t i = 0; i < 4; ++i) {
        const LayerIndex l(i);
        EXPECT_EQ(s.content_for_layer(l), nullptr);
        EXPECT_EQ(s.live_source_for_layer(l), nullptr);
        EXPECT_FALSE(s.source_identity_for_layer(l));
        EXPECT_FALSE(s.snapshot_layer_content(l));
        // The entry exists, so the answer is a definite false. One index further there is no entry
        // and the answer is nullopt, which keeps "not loaded" apart from "no such layer".
        EXPECT_EQ(s.loaded_on_opt(l), false);
    }
    EXPECT_EQ(s.loaded_on_opt(LayerIndex(4)), std::nullopt);
    EXPECT_EQ(s.layer_media_prep(LayerIndex(9)), MediaPrepMetadata::unknown());
}

TEST(ClipSlot, SharedCellPrecedenceAndBinding) {
    ClipSlot s;
    s.set_shared_media_path_and_optional_reference("/clips/shared.mov", std::nullopt);
    s.set_layer_media_path_and_optional_reference(L2, "/clips/own.mov", std::nullopt);
    EXPECT_EQ(*played_path(s, L0), "/clips/shared.mov");
    EXPECT_EQ(*played_path(s, L1), "/clips/shared.mov");
    EXPECT_EQ(*played_path(s, L2), "/clips/own.mov");
    EXPECT_EQ(*played_path(s, L3), "/clips/shared.mov");
    // Three layers play this path, yet there is one binding, because bindings are made per cell
    // and not per layer.
    auto bindings = s.media_bindings_for_path("/clips/shared.mov");
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CellOriginShared>(bindings[0].cell));
    EXPECT_TRUE(s.media_binding_applies_to_layer(bindings[0], L0));
    // L2 has its own media, so the shared cell is not what it plays and the binding does not reach
    // it.
    EXPECT_FALSE(s.media_binding_applies_to_layer(bindings[0], L2));

    // Naming an owner limits the shared cell to that layer. The record itself stays the same; what
    // changes is the origin, since the binding carries an empty shared_layer while the slot now
    // says L1.
    s.shared_layer = L1;
    EXPECT_EQ(played_path(s, L0), nullptr);
    EXPECT_EQ(*played_path(s, L1), "/clips/shared.mov");
    EXPECT_EQ(played_path(s, L3), nullptr);
    // The binding was taken for the unbound shared cell; it no longer matches.
    EXPECT_FALSE(s.media_binding_applies_to_layer(bindings[0], L1));
}

TEST(ClipSlot, SharedLiveInputAndOwnMedia) {
    ClipSlot s;
    s.shared = ClipCellContent::live(LiveInputSource::camera("/dev/video0"));
    s.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    EXPECT_FALSE(s.content_for_layer(L0)->is_live());
    // The two queries can disagree for one layer: content_for_layer returns the layer's own media,
    // while live_source_for_layer still finds the live input in the shared cell behind it.
    ASSERT_NE(s.live_source_for_layer(L0), nullptr);
    EXPECT_EQ(*s.live_source_for_layer(L0), LiveInputSource::camera("/dev/video0"));
    // L0's own cell is not live, so the call removes the shared input and leaves the layer's media
    // in place.
    s.clear_live_source_for_layer(L0);
    EXPECT_FALSE(s.shared);
    EXPECT_NE(s.content_for_layer(L0), nullptr);
}

TEST(ClipSlot, LiveSourceOnTheBoundLayerClearsTheSharedCell) {
    ClipSlot s;
    s.set_shared_media_path_and_optional_reference("/clips/shared.mov", std::nullopt);
    s.shared_layer = L1;
    s.shared_detail_label = "1080p";
    s.set_layer_live_source(L1, LiveInputSource::ndi("Cam"));
    EXPECT_FALSE(s.shared);
    EXPECT_FALSE(s.shared_layer);
    EXPECT_TRUE(s.shared_detail_label.empty());
    const ClipLayerState& st = *s.layer_state(L1);
    EXPECT_EQ(st.detail_label, "LIVE");
    // Live input counts as probed with no kind, which is a different state from unknown.
    EXPECT_EQ(st.media_prep, MediaPrepMetadata::probed(std::nullopt));
}

TEST(ClipSlot, MediaPathKeepsOrResetsPrepEvidence) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    const ClipCellMedia* m = s.content_for_layer(L0)->media();
    ASSERT_TRUE(m->reference);
    EXPECT_EQ(*absolute_path_of(*m->reference), "/clips/a.mov");
    s.set_layer_media_prep(L0, MediaPrepMetadata::probed(MediaPrepKind::HapR));
    s.set_path_missing_on(L0, true);
    s.set_layer_detail_label(L0, "4K");
    // The doubled slash makes a different string but an equal path, so this counts as the same
    // source: the probed HapR result stays, while the missing flag is still cleared.
    s.set_layer_media_path_and_optional_reference(L0, "/clips//a.mov", std::nullopt);
    EXPECT_EQ(s.layer_media_prep(L0), MediaPrepMetadata::probed(MediaPrepKind::HapR));
    EXPECT_EQ(s.path_missing_on_opt(L0), false);
    // A different source makes the earlier probe result meaningless, so preparation falls back to
    // unknown.
    s.set_layer_media_path_and_optional_reference(L0, "/clips/b.mov", std::nullopt);
    EXPECT_EQ(s.layer_media_prep(L0), MediaPrepMetadata::unknown());
    EXPECT_EQ(s.layer_state(L0)->detail_label, "4K");  // until the thumbnails are redone
}

TEST(ClipSlot, IdentitiesCompareAsPaths) {
    ClipSlot a, b, c;
    // Path comparison works on components, so the repeated separator is ignored. Letter case is
    // not folded, so x.mov and X.mov remain different sources.
    a.set_layer_media_path_and_optional_reference(L0, "/clips//x.mov", std::nullopt);
    b.set_layer_media_path_and_optional_reference(L0, "/clips/x.mov", std::nullopt);
    c.set_layer_media_path_and_optional_reference(L0, "/clips/X.mov", std::nullopt);
    EXPECT_EQ(a.source_identity_for_layer(L0), b.source_identity_for_layer(L0));
    EXPECT_NE(a.source_identity_for_layer(L0), c.source_identity_for_layer(L0));
}

TEST(ClipSlot, SnapshotsKeepTheirRecord) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    auto snap = s.snapshot_layer_content(L0);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->content.media(), s.content_for_layer(L0)->media());  // shared until an edit
    // The snapshot also holds the record, so the slot must write the sequence into a copy of its
    // own. Editing in place would make the sequence appear in the snapshot too.
    s.set_sequence_for_layer(L0, sequence_of({"/clips/a.mov", "/clips/b.mov"}));
    EXPECT_FALSE(snap->content.media()->sequence);
    EXPECT_TRUE(s.sequence_for_layer(L0));
    EXPECT_NE(snap->content.media(), s.content_for_layer(L0)->media());
    // b.mov is the second clip, so the query looks through the whole sequence and not just at its
    // first path.
    EXPECT_TRUE(s.plays_media_path_on_layer(L0, "/clips/b.mov"));
    EXPECT_FALSE(s.plays_media_path_on_layer(L1, "/clips/b.mov"));
}

TEST(ClipSlot, SequenceWithANewFirstPathClearsLabelAndThumbnail) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L1, "/clips/a.mov", std::nullopt);
    s.set_layer_detail_label(L1, "label");
    s.set_sequence_for_layer(L1, sequence_of({"/clips/a.mov"}));
    EXPECT_EQ(s.layer_state(L1)->detail_label, "label");
    // The first path goes from a.mov to z.mov, so the old label no longer describes the cell. The
    // sequence before it also began with a.mov, which is why the label survived that call.
    s.set_sequence_for_layer(L1, sequence_of({"/clips/z.mov"}));
    EXPECT_TRUE(s.layer_state(L1)->detail_label.empty());
    EXPECT_EQ(*played_path(s, L1), "/clips/z.mov");
    s.remove_sequence_for_layer(L1);
    EXPECT_FALSE(s.sequence_for_layer(L1));
}

TEST(ClipSlot, CopiesAreDeep) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    // Copying a slot copies its records, unlike a snapshot, which shares them. Edits to the copy
    // therefore cannot reach the original.
    ClipSlot copy = s;
    EXPECT_NE(copy.content_for_layer(L0)->media(), s.content_for_layer(L0)->media());
    copy.set_layer_media_reference(L0, absolute_media_reference("/clips/other.mov"));
    EXPECT_EQ(*played_path(s, L0), "/clips/a.mov");
}

TEST(ClipSlot, MaterializeAndPromote) {
    ClipSlot s;
    s.set_shared_media_path_and_optional_reference("/clips/shared.mov", std::nullopt);
    s.shared_detail_label = "HD";
    // An own media cell without truth does not stop the copy.
    s.layer_state_mut(L2)->content = ClipCellContent::media_record(ClipCellMedia{});
    // The record placed in L2 has neither path nor reference, so has_truth() is false and the cell
    // counts as having no source.
    s.materialize_shared_source_for_layer(L2);
    EXPECT_EQ(*s.layer_absolute_reference_or_materialized_path_for_layer(L2), "/clips/shared.mov");
    EXPECT_EQ(s.layer_state(L2)->detail_label, "HD");
    EXPECT_NE(s.content_for_layer(L2)->media(), s.shared->media());

    ClipSlot p;
    p.set_layer_live_source(L3, LiveInputSource::spout("vj"));
    // Promotion makes the layer the owner of the shared cell, so the input does not start serving
    // the other layers.
    p.promote_layer_source_to_shared(L3);
    EXPECT_EQ(p.shared_layer, L3);
    EXPECT_EQ(p.shared_detail_label, "LIVE");
    p.promote_layer_source_to_shared(L0);  // empty cell: nothing happens
    EXPECT_EQ(p.shared_layer, L3);
}

TEST(ClipSlot, ScanCoversGrownLayersAndTheBoundLayer) {
    ClipSlot s;
    // Writing to layer 5 grows the entries from four to six, the index plus one.
    s.set_layer_media_path_and_optional_reference(LayerIndex(5), "/clips/a.mov", std::nullopt);
    EXPECT_EQ(s.layers.len(), 6u);
    EXPECT_TRUE(s.has_any_cell_source());

    ClipSlot b;
    b.set_shared_media_path_and_optional_reference("/clips/a.mov", std::nullopt);
    // The owner lies beyond the four entries, so a scan over the entries alone would miss this
    // source. The query finds it without growing the slot.
    b.shared_layer = LayerIndex(6);
    EXPECT_TRUE(b.has_any_cell_source());
    EXPECT_EQ(b.layers.len(), 4u);
}

TEST(ClipSlot, RestoreLayerContent) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    s.set_layer_detail_label(L0, "HD");
    s.set_path_missing_on(L0, true);
    // This is a new record with the same path. Restoring compares the source and not the record,
    // so the label stays.
    s.restore_layer_content(L0,
                            ClipCellContent::from_path_and_reference("/clips/a.mov", std::nullopt));
    EXPECT_EQ(s.layer_state(L0)->detail_label, "HD");
    EXPECT_FALSE(s.layer_state(L0)->path_missing);
    s.restore_layer_content(L0, ClipCellContent::live(LiveInputSource::ndi("x")));
    EXPECT_EQ(s.layer_state(L0)->detail_label, "LIVE");
    s.restore_layer_content(L0, std::nullopt);
    EXPECT_TRUE(s.layer_state(L0)->detail_label.empty());
    EXPECT_EQ(s.content_for_layer(L0), nullptr);
}

TEST(ClipSlot, ReplaceMediaIfBinding) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L1, "/clips/a.mov", std::nullopt);
    s.set_loaded_on(L1, true);
    s.set_scheduled_on(L1, true);
    s.shared_path_missing = true;
    auto bindings = s.media_bindings_for_path("/clips/a.mov");
    ASSERT_EQ(bindings.size(), 1u);
    const MediaReplacements pairs{{"/clips/a.mov", "/clips/prepared/a.hapr.mov"}};
    // A successful replacement also resets the bound layer's loaded and scheduled flags, and
    // clears the shared missing flag even though the bound cell is a layer cell.
    s.replace_media_if_binding(bindings[0], pairs);
    EXPECT_EQ(*played_path(s, L1), "/clips/prepared/a.hapr.mov");
    EXPECT_EQ(s.loaded_on_opt(L1), false);
    EXPECT_EQ(s.scheduled_on_opt(L1), false);
    EXPECT_FALSE(s.shared_path_missing);
    // The old binding no longer names the cell's record: a second use does nothing.
    s.set_loaded_on(L1, true);
    // The pair names the path the cell holds now, so only the record's identity can stop the
    // rewrite. The loaded flag, set again just before, would drop to false if it went through.
    s.replace_media_if_binding(bindings[0], {{"/clips/prepared/a.hapr.mov", "/elsewhere.mov"}});
    EXPECT_EQ(*played_path(s, L1), "/clips/prepared/a.hapr.mov");
    EXPECT_EQ(s.loaded_on_opt(L1), true);
}

TEST(ClipSlot, SwapLayerStatesNeedsBothEntries) {
    ClipSlot a, b;
    a.set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    auto snap = a.snapshot_layer_content(L0);
    EXPECT_TRUE(a.swap_layer_states(b, L0));
    EXPECT_EQ(*played_path(b, L0), "/clips/a.mov");
    // The path moved over but the record was renewed, so handles taken before the swap do not
    // match in the new slot.
    EXPECT_NE(b.content_for_layer(L0)->media(), snap->content.media());
    EXPECT_FALSE(a.swap_layer_states(b, LayerIndex(7)));
}

TEST(ClipBank, SwapChecksBoundsAndRenewsBindings) {
    ClipBank bank;
    bank.slot_mut(SlotIndex(0))
        ->set_layer_media_path_and_optional_reference(L0, "/clips/a.mov", std::nullopt);
    bank.slot_mut(SlotIndex(7))
        ->set_layer_media_path_and_optional_reference(L0, "/clips/b.mov", std::nullopt);
    auto binding_a = bank.slot(SlotIndex(0))->media_bindings_for_path("/clips/a.mov").at(0);

    // Swapping a slot with itself succeeds and renews nothing, so the earlier binding stays valid.
    ASSERT_TRUE(bank.swap(SlotIndex(3), SlotIndex(3)));
    EXPECT_TRUE(bank.slot(SlotIndex(0))->media_binding_applies_to_layer(binding_a, L0));

    ASSERT_TRUE(bank.swap(SlotIndex(0), SlotIndex(7)));
    EXPECT_EQ(*played_path(*bank.slot(SlotIndex(7)), L0), "/clips/a.mov");
    EXPECT_EQ(*played_path(*bank.slot(SlotIndex(0)), L0), "/clips/b.mov");
    // After a real swap the binding must match neither where its media was nor where it went, on
    // any of the four layers.
    for (size_t i : {0u, 7u}) {
        for (size_t l = 0; l < 4; ++l) {
            EXPECT_FALSE(
                bank.slot(SlotIndex(i))->media_binding_applies_to_layer(binding_a, LayerIndex(l)));
        }
    }

    // Slots run from 0 to 7, so 8 is the first index outside. The failed swap leaves slot 0 as it
    // was.
    auto bad = bank.swap(SlotIndex(0), SlotIndex(8));
    ASSERT_FALSE(bad);
    EXPECT_EQ(*played_path(*bank.slot(SlotIndex(0)), L0), "/clips/b.mov");
    EXPECT_EQ(bank.slot(SlotIndex(8)), nullptr);

    ClipScenes scenes;
    EXPECT_EQ(scenes.slot(ClipCellRef{SceneIndex(4), SlotIndex(0)}), nullptr);
    EXPECT_NE(scenes.slot(ClipCellRef{SceneIndex(3), SlotIndex(7)}), nullptr);
}

TEST(ClipSlot, ResolvedSources) {
    ClipSlot s;
    s.set_layer_media_path_and_optional_reference(L0, "/stored/a.mov",
                                                  library_relative_media_reference("lib", "a.mov"));
    const MediaResolver none = [](const MediaReference&) { return std::optional<path>(); };
    const MediaResolver lib = [](const MediaReference&) {
        return std::optional<path>("/library/a.mov");
    };
    // The resolver's answer wins when there is one; otherwise the stored path is used.
    EXPECT_EQ(s.resolved_path_for_layer(L0, none), path("/stored/a.mov"));
    EXPECT_EQ(s.resolved_path_for_layer(L0, lib), path("/library/a.mov"));
    // A library-relative record's absolute-or-fallback path is the stored path.
    EXPECT_EQ(*played_path(s, L0), "/stored/a.mov");
    s.set_layer_live_source(L1, LiveInputSource::ndi("n"));
    auto live = s.resolved_source_for_layer(L1, none);
    ASSERT_TRUE(live);
    EXPECT_TRUE(std::holds_alternative<ResolvedCellSourceLive>(*live));
    // A live input resolves to a source but has no path, so callers that need to tell it from an
    // empty cell must ask for the source.
    EXPECT_EQ(s.resolved_path_for_layer(L1, none), std::nullopt);
}

}  // namespace
}  // namespace vantrel::core::app

namespace vantrel::core::app {
namespace {

TEST(ClipIndex, RangesAndDebugForms) {
    EXPECT_TRUE(SceneIndex(3).is_within());
    EXPECT_FALSE(SceneIndex(4).is_within());
    EXPECT_TRUE(SlotIndex(7).is_within());
    EXPECT_FALSE(SlotIndex(8).is_within());
    const ClipCellRef ref{SceneIndex(1), SlotIndex(6)};
    EXPECT_EQ(ref.debug(), "ClipCellRef { scene: SceneIndex(1), slot: SlotIndex(6) }");
    // Each nesting level indents by four spaces. The literal is split inside an indent: three
    // spaces before the break and five after it make the eight in front of 6.
    EXPECT_EQ(ref.debug_alternate(),
              "ClipCellRef {\n    scene: SceneIndex(\n        1,\n    ),\n    slot: SlotIndex(\n   "
              "     6,\n    ),\n}");
    EXPECT_EQ(SlotIndex(2).debug_alternate(), "SlotIndex(\n    2,\n)");
}

}  // namespace
}  // namespace vantrel::core::app
