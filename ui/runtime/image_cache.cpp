/*
 * Keeps one drawable handle per string key and remakes it only when the picture's size or bytes
 * change. A sync pass first gathers the wanted keys from browser rows and the selected scene's
 * cells, drops cached entries outside that set, then syncs each wanted key with its image or null.
 * Deck previews follow the same pattern in their own cache, driven by requests and the layers'
 * stills. Lookups never create anything, so a key resolves only after a sync has supplied an image
 * for it.
 */
#include "ui/runtime/image_cache.h"

#include <algorithm>
#include <cstring>

#include "base/text_checks.h"

namespace vantrel::ui::runtime {

using core::app::UiImage;

bool ui_image_same(const UiImage& a, const UiImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const size_t la = a.pixels ? a.pixels->size() : 0;
    const size_t lb = b.pixels ? b.pixels->size() : 0;
    if (la != lb) return false;
    // Null and empty buffers both count as length 0, so this return also keeps memcmp from
    // dereferencing a null `pixels`. Sharing one buffer skips the byte compare.
    if (a.pixels == b.pixels || la == 0) return true;
    return std::memcmp(a.pixels->data(), b.pixels->data(), la) == 0;
}

namespace {

class ElementImageFactory final : public ImageHandleFactory {
  public:
    SharedImageHandle make(const UiImage& image) override {
        auto data = std::make_shared<element::ImageData>();
        data->width = image.width;
        data->height = image.height;
        // Without pixels the handle still carries the dimensions, and `rgba` keeps its initial
        // value.
        if (image.pixels) data->rgba = *image.pixels;
        return data;
    }
};

}  // namespace

std::shared_ptr<ImageHandleFactory> element_image_factory() {
    return std::make_shared<ElementImageFactory>();
}

void IcedImageCache::sync(ImageHandleFactory& factory, std::string_view key, const UiImage* image) {
    auto it = entries_.find(key);
    if (!image) {
        // The version moves only if an entry was really erased; a null image for an unknown key
        // changes nothing.
        if (it != entries_.end()) entries_.erase(it), ++version_;
        return;
    }
    if (it != entries_.end()) {
        // Compares with the stored source rather than the handle. Equal bytes in a new buffer
        // leave the entry untouched, so it goes on holding the earlier buffer.
        if (ui_image_same(*it->second.source, *image)) return;
        it->second.source = std::make_shared<const UiImage>(*image);  // shares the pixels
        it->second.handle = factory.make(*it->second.source);
        ++version_;
        return;
    }
    auto source = std::make_shared<const UiImage>(*image);
    // The handle is made before the entry is inserted, so a factory that throws here adds no key.
    auto handle = factory.make(*source);
    entries_.emplace(std::string(key), CachedIcedImage{std::move(source), std::move(handle)});
    ++version_;
}

// One call moves the version by one step however many entries it drops, and not at all when it
// drops none.
void IcedImageCache::retain(const std::function<bool(const std::string&)>& keep) {
    if (std::erase_if(entries_, [&](const auto& e) { return !keep(e.first); }) > 0) ++version_;
}

// The pointer aims into the map: adding other keys leaves it valid, erasing this key does not, and
// a later sync may replace what it shows.
const CachedIcedImage* IcedImageCache::get(std::string_view key) const {
    if (entries_.empty()) return nullptr;
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void merge_desired_thumbnail(DesiredThumbnails& desired, std::string key, const UiImage* image) {
    auto [it, inserted] = desired.emplace(std::move(key), image);
    if (!inserted && !it->second && image) it->second = image;
}

std::string clip_slot_thumbnail_cache_key(const std::filesystem::path& path) {
    return "clip_slot_thumb:" + base::text::utf8_lossy(path.string());
}

namespace {

// The layers a slot can show: its per-layer entries, the shared cell's layer,
// and never fewer than the deck's four.
size_t layer_scan_len(const core::app::ClipSlot& slot) {
    // With 2 own entries and a shared layer requiring 6 the scan covers 6 layers; without the
    // shared layer it covers 4.
    size_t n = std::max<size_t>(slot.layers.len(), 4);
    if (slot.shared_layer) n = std::max(n, slot.shared_layer->required_len());
    return n;
}

}  // namespace

DesiredThumbnails collect_thumbnail_images(const ThumbnailSources& sources) {
    DesiredThumbnails desired;
    const size_t rows =
        std::min(sources.browser_row_keys.size(), sources.browser_entry_thumbnails.size());
    for (size_t i = 0; i < rows; ++i) {
        merge_desired_thumbnail(desired, std::string(sources.browser_row_keys[i]),
                                sources.browser_entry_thumbnails[i]);
    }
    // Scene indexes 0 to 3 are accepted. Otherwise the result holds the browser rows alone, so a
    // following sync drops the cached clip cells.
    if (!sources.scenes || !sources.selected_scene || *sources.selected_scene > 3) return desired;
    const auto& bank = sources.scenes->banks()[*sources.selected_scene];
    for (const core::app::ClipSlot& slot : bank.slots()) {
        for (size_t l = 0; l < layer_scan_len(slot); ++l) {
            const base::LayerIndex layer(l);
            const core::app::ClipCellContent* content = slot.content_for_layer(layer);
            const core::app::ClipCellMedia* media = content ? content->media() : nullptr;
            const std::filesystem::path* p = media ? media->absolute_reference_or_path() : nullptr;
            if (!p) continue;
            const core::app::ClipLayerState* own = slot.layer_state(layer);
            // The layer's own thumbnail is used only when its own content has media and
            // `has_truth()`; otherwise the path found above is paired with the slot's shared
            // thumbnail.
            const bool own_media =
                own && own->content && own->content->media() && own->content->has_truth();
            const std::optional<UiImage>& thumb =
                own_media ? own->thumbnail : slot.shared_thumbnail;
            // Null is merged too, so a later cell with the same path can fill it in. The pointer
            // borrows from the slot, so the result must be used before the scenes change.
            merge_desired_thumbnail(desired, clip_slot_thumbnail_cache_key(*p),
                                    thumb ? &*thumb : nullptr);
        }
    }
    return desired;
}

void sync_runtime_images(IcedImageCaches& caches, const ThumbnailSources& sources,
                         std::span<const DeckPreviewRequest> previews,
                         const values::RuntimeUi& ui) {
    const DesiredThumbnails desired = collect_thumbnail_images(sources);
    caches.thumbnails.retain([&](const std::string& key) { return desired.contains(key); });
    // A wanted key whose image is null survives the retain above, but this sync then erases its
    // entry.
    for (const auto& [key, image] : desired) caches.thumbnails.sync(*caches.factory, key, image);
    sync_runtime_preview_images(caches, previews, ui);
}

void sync_runtime_preview_images(IcedImageCaches& caches,
                                 std::span<const DeckPreviewRequest> previews,
                                 const values::RuntimeUi& ui) {
    caches.previews.retain([&](const std::string& key) {
        return std::any_of(previews.begin(), previews.end(),
                           [&](const DeckPreviewRequest& p) { return p.key == key; });
    });
    for (const DeckPreviewRequest& p : previews) {
        const UiImage* still = nullptr;
        // A layer index past the end leaves `still` null, which removes the preview just as a
        // layer without a still does.
        if (p.layer.get() < ui.layers.size()) still = ui.layers[p.layer.get()].ui_image.get();
        caches.previews.sync(*caches.factory, p.key, still);
    }
}

// Returns shared ownership, so the image outlives a later removal of its entry.
std::shared_ptr<const UiImage> deck_preview_source(const IcedImageCaches& caches,
                                                   std::string_view key) {
    const CachedIcedImage* e = caches.previews.get(key);
    return e ? e->source : nullptr;
}

SharedImageHandle cached_image_handle(const IcedImageCache& cache, std::string_view key) {
    const CachedIcedImage* e = cache.get(key);
    return e ? e->handle : nullptr;
}

}  // namespace vantrel::ui::runtime
