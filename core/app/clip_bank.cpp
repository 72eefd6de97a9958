/*
 * Decides what each layer plays from a clip slot and keeps labels, thumbnails, flags and prep data
 * in step when that content changes. A layer's own content comes first and the slot's shared cell
 * second, and most queries go through that one lookup. Media records sit behind shared handles: a
 * binding or snapshot holds the same handle as the cell, and background results are matched to a
 * cell by the address of the record. Replacing a record, or editing one that somebody else holds,
 * therefore ends older bindings. Setters compare source identities before and after to decide
 * which derived data still applies.
 */
#include "core/app/clip_bank.h"

#include <fmt/format.h>

#include "base/path_compare.h"

namespace vantrel::core::app {

using base::LayerIndex;
using base::MediaPrepMetadata;
using std::filesystem::path;

namespace {

// Two absent paths are equal and an absent one never equals a present one; the last line relies on
// both having the same state.
bool optional_paths_equal(const std::optional<path>& a, const std::optional<path>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || base::paths_equal(*a, *b);
}

// Makes a cell's record exclusive: a record with other holders is replaced by a
// fresh copy (the sequence still shared) and the others keep the old one.
ClipCellMedia& make_exclusive(CellMediaHandle& handle) {
    // The handle must not be null. If a binding also holds the record, the count is 2, so the cell
    // moves to a copy while the binding keeps the old record and stops matching by address.
    if (handle.use_count() != 1) handle = std::make_shared<ClipCellMedia>(*handle);
    return *handle;
}

const std::string LIVE_LABEL = "LIVE";

}  // namespace

// An absolute reference wins over the stored path; a reference without an absolute path falls back
// to it, and null means there is neither. The stored path is returned as a pointer into this
// record, so it must not be used after the record changes.
const std::filesystem::path* ClipCellMedia::absolute_reference_or_path() const {
    if (reference) {
        if (const std::filesystem::path* p = absolute_path_of(*reference)) return p;
    }
    return path ? &*path : nullptr;
}

bool ClipCellSourceIdentityMedia::operator==(const ClipCellSourceIdentityMedia& other) const {
    return reference == other.reference && optional_paths_equal(path, other.path);
}

bool same_source_identity(const std::optional<ClipCellSourceIdentity>& a,
                          const std::optional<ClipCellSourceIdentity>& b) {
    return a == b;
}

// Without a given reference one is derived from the path, so the record always has both. It starts
// with no sequence.
ClipCellContent ClipCellContent::from_path_and_reference(const path& p,
                                                         std::optional<MediaReference> reference) {
    ClipCellMedia record;
    record.path = p;
    record.reference = reference ? std::move(*reference) : absolute_media_reference(p);
    return media_record(std::move(record));
}

// Copying the variant first shares the handle; the body then swaps it for a fresh record. Bindings
// to the original therefore do not match the copy, though both still point to the same sequence.
ClipCellContent::ClipCellContent(const ClipCellContent& other) : value_(other.value_) {
    if (auto* m = std::get_if<CellMediaHandle>(&value_)) *m = std::make_shared<ClipCellMedia>(**m);
}

// The copy is built in full and then moved in. Without the self check, assigning a cell to itself
// would give it a new record and end its bindings.
ClipCellContent& ClipCellContent::operator=(const ClipCellContent& other) {
    if (this != &other) *this = ClipCellContent(other);
    return *this;
}

// Hands out the same record, unlike the copy constructor. As the result is a second holder, a
// later edit through media_mut goes to a copy and leaves the retained content as it was.
ClipCellContent ClipCellContent::retain_assignment() const {
    if (const auto* m = std::get_if<CellMediaHandle>(&value_)) return ClipCellContent(*m);
    return ClipCellContent(std::get<LiveInputSource>(value_));
}

const ClipCellMedia* ClipCellContent::media() const {
    const auto* m = std::get_if<CellMediaHandle>(&value_);
    return m ? m->get() : nullptr;
}

// More than an accessor: when the record has other holders, the call itself replaces the cell's
// record, even if the caller then writes nothing. Live content gives null.
ClipCellMedia* ClipCellContent::media_mut() {
    auto* m = std::get_if<CellMediaHandle>(&value_);
    return m ? &make_exclusive(*m) : nullptr;
}

bool ClipCellContent::has_truth() const {
    if (is_live()) return true;
    return media()->has_truth();
}

// The sequence is not part of the identity, so two cells with equal path and reference compare
// equal even when their sequences differ.
ClipCellSourceIdentity ClipCellContent::source_identity() const {
    if (const auto* live = live_source()) return ClipCellSourceIdentityLive{*live};
    const ClipCellMedia* m = media();
    return ClipCellSourceIdentityMedia{m->path, m->reference};
}

// Starts with four layer states. Higher layers get one when a setter grows the list; until then
// queries treat them as having no own content.
ClipSlot::ClipSlot() : layers(std::vector<ClipLayerState>(4)) {}

// ---- queries ----

const ClipCellContent* ClipSlot::content_for_layer(LayerIndex layer) const {
    // Own content wins by being present, even if it has no usable source, so an empty own record
    // hides the shared cell.
    if (const auto* s = layers.get(layer); s && s->content) return &*s->content;
    if (shared_serves(layer)) return &*shared;
    return nullptr;
}

const LiveInputSource* ClipSlot::live_source_for_layer(LayerIndex layer) const {
    if (const auto* s = layers.get(layer); s && s->content && s->content->is_live())
        return s->content->live_source();
    if (shared_serves(layer) && shared->is_live()) return shared->live_source();
    return nullptr;
}

SharedSequence ClipSlot::sequence_for_layer(LayerIndex layer) const {
    const auto* c = content_for_layer(layer);
    const ClipCellMedia* m = c ? c->media() : nullptr;
    return m ? m->sequence : nullptr;
}

std::optional<ClipCellSourceIdentity> ClipSlot::source_identity_for_layer(LayerIndex layer) const {
    const auto* c = content_for_layer(layer);
    if (!c) return std::nullopt;
    return c->source_identity();
}

bool ClipSlot::has_source_truth_for_layer(LayerIndex layer) const {
    const auto* c = content_for_layer(layer);
    return c && c->has_truth();
}

bool ClipSlot::has_any_cell_source() const {
    // The shared cell may be bound to a layer that has no state yet. With four states and a shared
    // cell for layer 6, the scan must reach index 6 to find it.
    size_t scan = std::max<size_t>(4, layers.len());
    if (shared_layer) scan = std::max(scan, shared_layer->required_len());
    for (size_t i = 0; i < scan; ++i) {
        if (has_source_truth_for_layer(LayerIndex(i))) return true;
    }
    return false;
}

// For a sequence, any path it contains counts, not only the path of the record itself.
bool ClipSlot::plays_media_path_on_layer(LayerIndex layer, const path& p) const {
    const auto* c = content_for_layer(layer);
    const ClipCellMedia* m = c ? c->media() : nullptr;
    if (!m) return false;
    if (const path* own = m->absolute_reference_or_path(); own && base::paths_equal(*own, p))
        return true;
    return m->sequence && m->sequence->contains_path(p);
}

const path* ClipSlot::materialized_media_path_for_layer(LayerIndex layer) const {
    const auto* c = content_for_layer(layer);
    const ClipCellMedia* m = c ? c->media() : nullptr;
    return m ? m->absolute_reference_or_path() : nullptr;
}

// Looks at the layer's own cell alone and never falls back to the shared one. The result is a
// copy, so it outlives changes to the slot.
std::optional<path> ClipSlot::layer_absolute_reference_or_materialized_path_for_layer(
    LayerIndex layer) const {
    const auto* s = layers.get(layer);
    const ClipCellMedia* m = s && s->content ? s->content->media() : nullptr;
    const path* p = m ? m->absolute_reference_or_path() : nullptr;
    if (!p) return std::nullopt;
    return *p;
}

const path* ClipSlot::shared_absolute_reference_or_path() const {
    const ClipCellMedia* m = shared ? shared->media() : nullptr;
    return m ? m->absolute_reference_or_path() : nullptr;
}

std::optional<ResolvedCellSource> ClipSlot::resolved_source_for_layer(
    LayerIndex layer, const MediaResolver& resolve) const {
    const auto* c = content_for_layer(layer);
    if (!c) return std::nullopt;
    if (const auto* live = c->live_source()) return ResolvedCellSourceLive{*live};
    const ClipCellMedia* m = c->media();
    // The resolver has the first say. With no resolver, or when it finds nothing, the stored path
    // is used, and a record with neither gives no source.
    if (m->reference && resolve) {
        if (auto p = resolve(*m->reference)) return ResolvedCellSourceMedia{std::move(*p)};
    }
    if (m->path) return ResolvedCellSourceMedia{*m->path};
    return std::nullopt;
}

std::optional<path> ClipSlot::resolved_path_for_layer(LayerIndex layer,
                                                      const MediaResolver& resolve) const {
    auto source = resolved_source_for_layer(layer, resolve);
    if (!source) return std::nullopt;
    if (auto* m = std::get_if<ResolvedCellSourceMedia>(&*source)) return std::move(m->path);
    return std::nullopt;
}

// The snapshot names the cell the content came from and keeps its record, so the original is
// preserved when the cell is edited later.
std::optional<ClipCellContentSnapshot> ClipSlot::snapshot_layer_content(LayerIndex layer) const {
    if (const auto* s = layers.get(layer); s && s->content) {
        return ClipCellContentSnapshot{CellOriginLayer{layer}, s->content->retain_assignment()};
    }
    if (shared_serves(layer))
        return ClipCellContentSnapshot{CellOriginShared{shared_layer}, shared->retain_assignment()};
    return std::nullopt;
}

// Each binding returned is a further holder of its record, so the next edit of that cell through
// media_mut splits it off and the binding no longer matches. Layer cells also match through their
// sequence; the shared cell matches by its own path.
std::vector<ClipCellMediaBinding> ClipSlot::media_bindings_for_path(const path& p) const {
    std::vector<ClipCellMediaBinding> out;
    if (shared) {
        if (const auto* h = shared->media_handle()) {
            const path* own = (*h)->absolute_reference_or_path();
            if (own && base::paths_equal(*own, p))
                out.push_back({CellOriginShared{shared_layer}, *h});
        }
    }
    for (size_t i = 0; i < layers.len(); ++i) {
        const auto& s = layers[LayerIndex(i)];
        const auto* h = s.content ? s.content->media_handle() : nullptr;
        if (!h) continue;
        const path* own = (*h)->absolute_reference_or_path();
        const bool by_path = own && base::paths_equal(*own, p);
        const bool by_sequence = (*h)->sequence && (*h)->sequence->contains_path(p);
        if (by_path || by_sequence) out.push_back({CellOriginLayer{LayerIndex(i)}, *h});
    }
    return out;
}

const CellMediaHandle* ClipSlot::bound_record(const CellOrigin& cell) const {
    if (const auto* sh = std::get_if<CellOriginShared>(&cell)) {
        // A shared origin is valid only while the shared cell is bound to the same layer as
        // before. If it has been rebound, the old origin finds nothing.
        if (shared_layer != sh->shared_layer || !shared) return nullptr;
        return shared->media_handle();
    }
    const auto* s = layers.get(std::get<CellOriginLayer>(cell).layer);
    if (!s || !s->content) return nullptr;
    return s->content->media_handle();
}

// Compares addresses, not content: a cell set again to the same path has a new record and does not
// match. The binding keeps its record alive, so the address cannot be reused by another record in
// the meantime.
bool ClipSlot::matches_media_binding(const ClipCellMediaBinding& binding) const {
    const CellMediaHandle* current = bound_record(binding.cell);
    return current && binding.media && current->get() == binding.media.get();
}

// A matching cell is not enough. A binding to the shared cell does not apply to a layer whose own
// content hides it.
bool ClipSlot::media_binding_applies_to_layer(const ClipCellMediaBinding& binding,
                                              LayerIndex layer) const {
    if (!matches_media_binding(binding)) return false;
    const auto* c = content_for_layer(layer);
    return c && c->media() == binding.media.get();
}

bool ClipSlot::has_shared_media_reference() const {
    const ClipCellMedia* m = shared ? shared->media() : nullptr;
    return m && m->reference.has_value();
}

// An empty result means the layer has no state, which callers can tell apart from a state whose
// flag is false. The three queries below work the same way.
std::optional<bool> ClipSlot::loaded_on_opt(LayerIndex layer) const {
    const auto* s = layers.get(layer);
    return s ? std::optional(s->loaded) : std::nullopt;
}
std::optional<bool> ClipSlot::scheduled_on_opt(LayerIndex layer) const {
    const auto* s = layers.get(layer);
    return s ? std::optional(s->scheduled) : std::nullopt;
}
std::optional<bool> ClipSlot::path_missing_on_opt(LayerIndex layer) const {
    const auto* s = layers.get(layer);
    return s ? std::optional(s->path_missing) : std::nullopt;
}
std::optional<MediaPrepMetadata> ClipSlot::layer_media_prep_opt(LayerIndex layer) const {
    const auto* s = layers.get(layer);
    return s ? std::optional(s->media_prep) : std::nullopt;
}
MediaPrepMetadata ClipSlot::layer_media_prep(LayerIndex layer) const {
    return layer_media_prep_opt(layer).value_or(MediaPrepMetadata::unknown());
}

// ---- changes ----

void ClipSlot::ensure_layer_capacity(LayerIndex layer) {
    // Only ever grows the list. Setters call this before taking a reference to a layer state,
    // because growing may move the states.
    if (!layer.is_within(layers.len()))
        layers.resize_with(layer.required_len(), [] { return ClipLayerState{}; });
}

// Does nothing for a layer without a state; unlike the content setters, it does not create one.
void ClipSlot::set_layer_thumbnail(LayerIndex layer, std::optional<UiImage> thumbnail) {
    if (auto* s = layers.get_mut(layer)) s->thumbnail = std::move(thumbnail);
}

void ClipSlot::set_layer_detail_label(LayerIndex layer, std::string label) {
    if (auto* s = layers.get_mut(layer)) s->detail_label = std::move(label);
}

void ClipSlot::clear_shared_cell() {
    shared.reset();
    shared_layer.reset();
    shared_thumbnail.reset();
    shared_detail_label.clear();
    shared_media_prep = MediaPrepMetadata::unknown();
}

void ClipSlot::set_layer_live_source(LayerIndex layer, LiveInputSource source) {
    ensure_layer_capacity(layer);
    // A shared cell bound to this very layer is dropped with its binding. One without a layer, or
    // bound to another, stays, so other layers can go on using it.
    if (shared_layer == layer) clear_shared_cell();
    ClipLayerState& s = layers[layer];
    s.content = ClipCellContent::live(std::move(source));
    s.thumbnail.reset();
    s.detail_label = LIVE_LABEL;
    s.loaded = s.scheduled = s.path_missing = false;
    s.media_prep = MediaPrepMetadata::probed(std::nullopt);
}

void ClipSlot::clear_live_source_for_layer(LayerIndex layer) {
    ensure_layer_capacity(layer);
    const ClipLayerState& s = layers[layer];
    if (s.content && s.content->is_live()) {
        // An own live source is removed alone, even if the shared cell is live too. Otherwise the
        // shared live source goes, which takes it from every layer it serves.
        clear_layer_media_cell(layer);
        return;
    }
    if (shared_serves(layer) && shared->is_live()) {
        shared.reset();
        shared_thumbnail.reset();
        shared_detail_label.clear();
        shared_media_prep = MediaPrepMetadata::unknown();
    }
}

// Empties the own cell and its badges only. If the shared cell serves this layer, that is what it
// plays from then on.
void ClipSlot::clear_layer_media_cell(LayerIndex layer) {
    ensure_layer_capacity(layer);
    ClipLayerState& s = layers[layer];
    s.content.reset();
    s.thumbnail.reset();
    s.detail_label.clear();
    s.loaded = s.scheduled = s.path_missing = false;
    s.media_prep = MediaPrepMetadata::unknown();
}

void ClipSlot::set_layer_media_path_and_optional_reference(
    LayerIndex layer, const path& p, std::optional<MediaReference> reference) {
    ensure_layer_capacity(layer);
    ClipLayerState& s = layers[layer];
    ClipCellContent fresh = ClipCellContent::from_path_and_reference(p, std::move(reference));
    // Must be worked out before the move below overwrites the old content. Prep data survives when
    // path and reference are the same, but the record is new in either case, so earlier bindings
    // end and a sequence is dropped.
    const bool changed = !s.content || !(s.content->source_identity() == fresh.source_identity());
    s.content = std::move(fresh);
    if (changed) s.media_prep = MediaPrepMetadata::unknown();
    s.path_missing = false;
}

void ClipSlot::set_sequence_for_layer(LayerIndex layer, SharedSequence sequence) {
    if (!sequence) return;
    // A sequence passed in must hold at least one clip; its first one supplies the path and
    // reference of the cell.
    const SequenceClip& first = sequence->clips().front();
    const path first_path = first.path;
    const MediaReference first_reference = first.media;
    const path* current = materialized_media_path_for_layer(layer);
    // Compared before the setter runs, since the setter may free the record that current points
    // into. If the layer plays 1.png and the sequence starts with 1.png, label and thumbnail stay;
    // if it starts with 2.png, they are cleared.
    const bool path_changed = !current || !base::paths_equal(*current, first_path);
    set_layer_media_path_and_optional_reference(layer, first_path, first_reference);
    ClipLayerState& s = layers[layer];
    if (path_changed) {
        s.detail_label.clear();
        s.thumbnail.reset();
    }
    // Comes last because the setter above installs a record without a sequence. That record is
    // media and has no other holder, so the pointer is not null and no copy is made.
    s.content->media_mut()->sequence = std::move(sequence);
}

void ClipSlot::clear_missing_for_shared_layers() {
    for (auto& s : layers) {
        // A layer without a usable source of its own depends on the shared cell, so its missing
        // mark may refer to the old shared source. Layers with their own source keep theirs.
        if (!s.content || !s.content->has_truth()) s.path_missing = false;
    }
}

void ClipSlot::set_shared_media_path_and_optional_reference(
    const path& p, std::optional<MediaReference> reference) {
    ClipCellContent fresh = ClipCellContent::from_path_and_reference(p, std::move(reference));
    const bool changed = !shared || !(shared->source_identity() == fresh.source_identity());
    shared = std::move(fresh);
    if (changed) shared_media_prep = MediaPrepMetadata::unknown();
    clear_missing_for_shared_layers();
}

void ClipSlot::set_shared_media_reference(MediaReference reference) {
    std::optional<ClipCellSourceIdentity> before;
    // The identity is taken as a value, because the edit below may change the record in place.
    if (shared) before = shared->source_identity();
    // An existing media record keeps its path and sequence and only gets the new reference. A live
    // or empty cell becomes a record that holds the reference alone.
    if (shared && !shared->is_live()) {
        shared->media_mut()->reference = std::move(reference);
    } else {
        shared = ClipCellContent::media_record(
            ClipCellMedia{std::nullopt, std::move(reference), nullptr});
    }
    if (!before || !(*before == shared->source_identity()))
        shared_media_prep = MediaPrepMetadata::unknown();
    clear_missing_for_shared_layers();
}

// Leaves the layer binding, thumbnail and label of the shared cell in place, which
// clear_shared_cell would remove as well.
void ClipSlot::clear_shared_media_path_and_reference() {
    shared.reset();
    shared_media_prep = MediaPrepMetadata::unknown();
}

void ClipSlot::promote_layer_source_to_shared(LayerIndex layer) {
    const auto* s = layers.get(layer);
    if (!s || !s->content || !s->content->has_truth()) return;
    // The layer keeps its own content, which still wins for it. Since the records are separate, a
    // later edit of one does not reach the other.
    shared = *s->content;  // deep copy
    shared_layer = layer;
    shared_thumbnail = s->thumbnail;
    shared_detail_label = s->detail_label;
    shared_media_prep = s->media_prep;
}

void ClipSlot::materialize_shared_source_for_layer(LayerIndex layer) {
    if (const auto* s = layers.get(layer); s && s->content && s->content->has_truth()) return;
    // A shared cell bound to layer 2 can be copied to layer 2 only; one without a layer can go to
    // any. An own usable source is never overwritten.
    if (shared_layer && *shared_layer != layer) return;
    if (!shared || !shared->has_truth()) return;
    ensure_layer_capacity(layer);
    ClipLayerState& s = layers[layer];
    s.content = *shared;  // deep copy
    s.thumbnail = shared_thumbnail;
    s.detail_label = shared_detail_label;
    s.media_prep = shared_media_prep;
}

// Calls media_mut for its side effect alone. Records held elsewhere are replaced, so bindings
// taken earlier stop matching; records without another holder stay, as no binding to them can
// exist. Live content is unaffected.
void ClipSlot::renew_media_bindings() {
    if (shared) shared->media_mut();
    for (auto& s : layers) {
        if (s.content) s.content->media_mut();
    }
}

void ClipSlot::set_loaded_on(LayerIndex layer, bool flag) {
    if (auto* s = layers.get_mut(layer)) s->loaded = flag;
}
void ClipSlot::set_scheduled_on(LayerIndex layer, bool flag) {
    if (auto* s = layers.get_mut(layer)) s->scheduled = flag;
}
void ClipSlot::set_path_missing_on(LayerIndex layer, bool flag) {
    if (auto* s = layers.get_mut(layer)) s->path_missing = flag;
}
void ClipSlot::set_layer_media_prep(LayerIndex layer, MediaPrepMetadata value) {
    if (auto* s = layers.get_mut(layer)) s->media_prep = value;
}

void ClipSlot::reset_loaded_flags() {
    for (auto& s : layers) s.loaded = false;
}
void ClipSlot::reset_scheduled_flags() {
    for (auto& s : layers) s.scheduled = false;
}

void ClipSlot::set_layer_media_reference(LayerIndex layer, MediaReference reference) {
    ensure_layer_capacity(layer);
    ClipLayerState& s = layers[layer];
    std::optional<ClipCellSourceIdentity> before;
    if (s.content) before = s.content->source_identity();
    if (s.content && !s.content->is_live()) {
        s.content->media_mut()->reference = std::move(reference);
    } else {
        s.content = ClipCellContent::media_record(
            ClipCellMedia{std::nullopt, std::move(reference), nullptr});
    }
    // Setting an equal reference again keeps the missing mark and the prep data. A cell that was
    // empty always counts as changed.
    if (!before || !(*before == s.content->source_identity())) {
        s.path_missing = false;
        s.media_prep = MediaPrepMetadata::unknown();
    }
}

void ClipSlot::remove_sequence_for_layer(LayerIndex layer) {
    auto* s = layers.get_mut(layer);
    if (!s || !s->content || s->content->is_live()) return;
    // If a binding holds the record, only the cell's new copy loses the sequence; the bound record
    // keeps it.
    s->content->media_mut()->sequence = nullptr;
}

void ClipSlot::restore_layer_content(LayerIndex layer,
                                     const std::optional<ClipCellContent>& content) {
    std::optional<ClipCellSourceIdentity> restored;
    if (content) restored = content->source_identity();
    // Compares with what the layer plays now, be it the own or the shared cell, so it must run
    // before the content is replaced. If a layer showing the shared clip gets the same clip as its
    // own content, thumbnail, label and prep data stay.
    const bool same = source_identity_for_layer(layer) == restored;
    ensure_layer_capacity(layer);
    ClipLayerState& s = layers[layer];
    s.content = content;  // deep copy
    if (!same) {
        s.thumbnail.reset();
        s.detail_label = content && content->is_live() ? LIVE_LABEL : std::string();
        s.media_prep = MediaPrepMetadata::unknown();
    }
    s.path_missing = false;
}

bool ClipSlot::swap_layer_states(ClipSlot& other, LayerIndex layer) {
    ClipLayerState* mine = layers.get_mut(layer);
    ClipLayerState* theirs = other.layers.get_mut(layer);
    // Both slots need a state for the layer; otherwise neither is touched.
    if (!mine || !theirs) return false;
    std::swap(*mine, *theirs);
    // A binding does not say which slot it came from, so a record that moved to the other slot
    // would still match there. Renewing records that have other holders prevents that.
    if (mine->content) mine->content->media_mut();
    if (theirs->content) theirs->content->media_mut();
    return true;
}

std::optional<ClipCellMediaBinding> ClipSlot::replace_media_if_binding(
    const ClipCellMediaBinding& binding, const MediaReplacements& replacements) {
    // A stale binding changes nothing, so a late result cannot overwrite content that was set in
    // the meantime.
    if (!matches_media_binding(binding)) return std::nullopt;
    const path* source = binding.media->absolute_reference_or_path();
    const path* prepared = nullptr;
    if (source) {
        // The first replacement whose old path equals the source wins.
        for (const auto& [from, to] : replacements) {
            if (base::paths_equal(from, *source)) {
                prepared = &to;
                break;
            }
        }
    }
    const path prepared_path = prepared ? *prepared : path();
    if (const auto* own = std::get_if<CellOriginLayer>(&binding.cell)) {
        // Taken from the bound record, since setting the new path gives the cell a record without
        // a sequence.
        const SharedSequence sequence = binding.media->sequence;
        if (prepared) {
            set_layer_media_path_and_reference(own->layer, prepared_path,
                                               absolute_media_reference(prepared_path));
        }
        // Runs even when the cell's own path has no replacement, because other clips of the
        // sequence may have one. The relinked sequence then also sets the cell's path from its
        // first clip.
        if (sequence)
            set_sequence_for_layer(own->layer, share(sequence->relinked_paths(replacements)));
    } else if (prepared) {
        set_shared_media_path_and_reference(prepared_path, absolute_media_reference(prepared_path));
    }
    // Reads the cell again after the changes, because the binding passed in no longer matches once
    // the record was replaced. The caller goes on with the returned one.
    auto rebound = [&]() -> std::optional<ClipCellMediaBinding> {
        const CellMediaHandle* current = bound_record(binding.cell);
        if (!current) return std::nullopt;
        return ClipCellMediaBinding{binding.cell, *current};
    };
    if (!prepared) return rebound();
    // The named cell now holds a new record; clear the badges where it plays.
    if (const CellMediaHandle* current = bound_record(binding.cell)) {
        const CellMediaHandle record = *current;
        for (size_t i = 0; i < layers.len(); ++i) {
            const LayerIndex l(i);
            const auto* c = content_for_layer(l);
            // Flags are cleared only where the new record plays. If a shared cell serves layers 0
            // and 2 while layer 1 has its own content, layer 1 keeps its flags. Records with a
            // sequence are passed over.
            if (!c || c->media() != record.get() || record->sequence) continue;
            layers[l].loaded = false;
            layers[l].scheduled = false;
        }
    }
    shared_path_missing = false;
    return rebound();
}

base::Result<void> ClipBank::swap(SlotIndex a, SlotIndex b) {
    // Checked before either index is used, so a failed swap leaves the bank as it was.
    if (!a.is_within() || !b.is_within()) {
        return base::fail(fmt::format("clip slot {} or {} is outside the bank of {} slots", a.get(),
                                      b.get(), SLOTS_PER_SCENE));
    }
    // Swapping a slot with itself succeeds without renewing records, so its bindings stay valid.
    if (a == b) return {};
    std::swap(slots_[a.get()], slots_[b.get()]);
    // After swapping slots 2 and 5, a binding taken in slot 2 would match in slot 5, where its
    // record now sits. Renewing both slots makes such bindings stale.
    slots_[a.get()].renew_media_bindings();
    slots_[b.get()].renew_media_bindings();
    return {};
}

}  // namespace vantrel::core::app
