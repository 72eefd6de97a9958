#pragma once
// The control window's two image caches: one toolkit image handle per string
// key, so a picture whose pixels did not change is never uploaded again (the
// window remakes its texture only when an element's image handle changes).
// These decide when a handle is made; the factory makes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/layer_index.h"
#include "core/app/clip_bank.h"
#include "ui/element/element.h"
#include "ui/values/layer_ui.h"

namespace vantrel::ui::runtime {

// What an image element draws: one texture upload on the window's side.
using SharedImageHandle = std::shared_ptr<const element::ImageData>;

class ImageHandleFactory {
  public:
    virtual ~ImageHandleFactory() = default;
    // Width, height and RGBA bytes of `image`.
    virtual SharedImageHandle make(const core::app::UiImage& image) = 0;
};
// Copies the pixels into the element tree's image data, once per change.
std::shared_ptr<ImageHandleFactory> element_image_factory();

struct CachedIcedImage {
    std::shared_ptr<const core::app::UiImage> source;
    SharedImageHandle handle;
};

// Same dimensions and byte length, and the same buffer or equal bytes.
bool ui_image_same(const core::app::UiImage& a, const core::app::UiImage& b);

class IcedImageCache {
  public:
    // The one place entries are added, replaced or removed.
    void sync(ImageHandleFactory& factory, std::string_view key, const core::app::UiImage* image);
    void retain(const std::function<bool(const std::string&)>& keep);
    const CachedIcedImage* get(std::string_view key) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Moves on with every entry added, replaced or removed: what reads handles
    // of this cache needs no new lookup while it stays.
    uint64_t version() const { return version_; }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, CachedIcedImage, Hash, std::equal_to<>> entries_;
    uint64_t version_ = 0;
};

struct IcedImageCaches {
    std::shared_ptr<ImageHandleFactory> factory = element_image_factory();
    IcedImageCache thumbnails;
    IcedImageCache previews;
};

// Wanted thumbnails: a key may be wanted before its image exists.
using DesiredThumbnails = std::unordered_map<std::string, const core::app::UiImage*>;
// A present image replaces an absent one; otherwise the first stays.
void merge_desired_thumbnail(DesiredThumbnails& desired, std::string key,
                             const core::app::UiImage* image);
std::string clip_slot_thumbnail_cache_key(const std::filesystem::path& path);

struct ThumbnailSources {
    // The media browser rows' thumbnail keys and the browser entries'
    // thumbnails, walked side by side as far as the shorter goes.
    std::span<const std::string_view> browser_row_keys;
    std::span<const core::app::UiImage* const> browser_entry_thumbnails;
    std::optional<size_t> selected_scene;
    const core::app::ClipScenes* scenes = nullptr;
};
DesiredThumbnails collect_thumbnail_images(const ThumbnailSources& sources);

// One deck preview the view model shows: its cache key and its layer.
struct DeckPreviewRequest {
    std::string key;
    base::LayerIndex layer;
};

void sync_runtime_images(IcedImageCaches& caches, const ThumbnailSources& sources,
                         std::span<const DeckPreviewRequest> previews, const values::RuntimeUi& ui);
void sync_runtime_preview_images(IcedImageCaches& caches,
                                 std::span<const DeckPreviewRequest> previews,
                                 const values::RuntimeUi& ui);
std::shared_ptr<const core::app::UiImage> deck_preview_source(const IcedImageCaches& caches,
                                                              std::string_view key);
// The handle an image element draws for a key, or none.
SharedImageHandle cached_image_handle(const IcedImageCache& cache, std::string_view key);

}  // namespace vantrel::ui::runtime
