/*
 * Checks when cached handles are kept, remade or dropped, using a factory that counts its calls.
 * The first test drives a single cache directly through pairs of images. The fixture tests fill
 * clip slots, browser rows or layer stills, run a whole sync, and then look at which keys remain.
 * Repeated syncs on the same caches matter there, since removal and reuse show only against
 * entries left by an earlier pass.
 */
#include "ui/runtime/image_cache.h"

#include <gtest/gtest.h>

namespace vantrel::ui::runtime {
namespace {

using core::app::UiImage;

struct CountingFactory : ImageHandleFactory {
    int made = 0;
    SharedImageHandle make(const UiImage&) override {
        ++made;
        // Each call returns a new object, so comparing handle pointers reveals a remake even
        // though the contents are alike.
        return std::make_shared<const element::ImageData>();
    }
};

// Four bytes per pixel, all set to `fill`: the default 2 by 2 image has 16 bytes. Each call
// allocates its own buffer, so two equal images never share pixels.
UiImage image(uint8_t fill, uint32_t w = 2, uint32_t h = 2) {
    return UiImage{std::make_shared<const std::vector<uint8_t>>(size_t(w) * h * 4, fill), w, h};
}

TEST(IcedImageCache, HandlesAreRemadeOnlyForChangedPixels) {
    const UiImage a = image(10);
    struct Case {
        const char* name;
        std::optional<UiImage> next;
        bool handle_kept;
        bool present;
    };
    // 4 by 1 also gives 16 bytes of value 10, so that case differs from `a` in its dimensions
    // alone.
    const Case cases[] = {
        {"same buffer", a, true, true},
        {"equal bytes in another buffer", image(10), true, true},
        {"other pixels", image(11), false, true},
        {"other size, same bytes", image(10, 4, 1), false, true},
        {"gone", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        CountingFactory factory;
        IcedImageCache cache;
        cache.sync(factory, "k", &a);
        // Holding the first handle keeps its object alive, so a remade one cannot land on the same
        // address and pass as unchanged.
        const SharedImageHandle first = cache.get("k")->handle;
        cache.sync(factory, "k", c.next ? &*c.next : nullptr);
        const CachedIcedImage* e = cache.get("k");
        ASSERT_EQ(e != nullptr, c.present) << c.name;
        if (e) {
            EXPECT_EQ(e->handle == first, c.handle_kept) << c.name;
        }
        // The first sync makes one handle. Changed pixels or size bring the count to 2, while an
        // unchanged or removed image leaves it at 1.
        EXPECT_EQ(factory.made, c.handle_kept || !c.present ? 1 : 2) << c.name;
    }
    CountingFactory factory;
    IcedImageCache cache;
    // Null for a key that was never cached must not create an entry.
    cache.sync(factory, "k", nullptr);
    EXPECT_TRUE(cache.empty());
}

class ThumbnailSyncTest : public ::testing::Test {
  protected:
    core::app::ClipSlot& slot(size_t scene, size_t s) {
        return *scenes.slot_mut({core::app::SceneIndex(scene), core::app::SlotIndex(s)});
    }
    void put(size_t scene, size_t s, size_t layer, const char* path, std::optional<UiImage> thumb) {
        auto& sl = slot(scene, s);
        sl.ensure_layer_capacity(base::LayerIndex(layer));
        sl.set_layer_media_path_and_optional_reference(base::LayerIndex(layer), path, std::nullopt);
        sl.set_layer_thumbnail(base::LayerIndex(layer), std::move(thumb));
    }
    // No browser rows and no preview requests are passed, so the scene's cells alone decide which
    // thumbnails stay.
    void sync(size_t scene) {
        ThumbnailSources sources{.selected_scene = scene, .scenes = &scenes};
        sync_runtime_images(caches, sources, {}, ui);
    }
    core::app::ClipScenes scenes;
    // Four layers, so preview layer 9 used below is out of range.
    values::RuntimeUi ui{std::vector<values::RuntimeLayerUi>(4)};
    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    // The fixture keeps its own pointer to the factory so tests can read `made` after a sync.
    IcedImageCaches caches{factory, {}, {}};
};

TEST_F(ThumbnailSyncTest, CellsOfOneFileShareAnEntryAndLateThumbnailsArrive) {
    // The cell without a thumbnail comes first in slot order, so the later cell's image must
    // replace the null already merged for that path.
    put(0, 0, 0, "/m/a.mp4", std::nullopt);
    put(0, 1, 1, "/m/a.mp4", image(5));
    put(0, 2, 2, "/m/b.mp4", std::nullopt);
    sync(0);
    ASSERT_TRUE(caches.thumbnails.get("clip_slot_thumb:/m/a.mp4"));
    EXPECT_EQ(caches.thumbnails.get("clip_slot_thumb:/m/a.mp4")->source->pixels->at(0), 5);
    EXPECT_FALSE(caches.thumbnails.get("clip_slot_thumb:/m/b.mp4"));  // wanted, no image yet
    EXPECT_EQ(caches.thumbnails.size(), 1u);

    slot(0, 2).set_layer_thumbnail(base::LayerIndex(2), image(7));
    sync(0);
    EXPECT_TRUE(caches.thumbnails.get("clip_slot_thumb:/m/b.mp4"));
    // One handle for a.mp4 from the first sync and one for b.mp4 now; a.mp4 is not remade.
    EXPECT_EQ(factory->made, 2);
    sync(0);  // nothing changed: no new handle
    EXPECT_EQ(factory->made, 2);
}

TEST_F(ThumbnailSyncTest, SceneSwitchReplacesTheCellsAndAnOutOfRangeSceneShowsNone) {
    put(0, 0, 0, "/m/a.mp4", image(1));
    put(1, 0, 0, "/m/c.mp4", image(2));
    sync(0);
    EXPECT_TRUE(caches.thumbnails.get("clip_slot_thumb:/m/a.mp4"));
    sync(1);
    EXPECT_FALSE(caches.thumbnails.get("clip_slot_thumb:/m/a.mp4"));
    EXPECT_TRUE(caches.thumbnails.get("clip_slot_thumb:/m/c.mp4"));
    // Index 4 is just past the last accepted scene, so no key is wanted and the retain step
    // empties the cache.
    sync(4);
    EXPECT_TRUE(caches.thumbnails.empty());
}

TEST_F(ThumbnailSyncTest, BrowserRowsPairWithTheirEntries) {
    const std::string_view keys[] = {"media_browser_thumb:1", "media_browser_thumb:2",
                                     "media_browser_thumb:3"};
    const UiImage one = image(1);
    // Two thumbnails against three keys: the third key is never paired, and the second has a null
    // image, which leaves one entry.
    const UiImage* const thumbs[] = {&one, nullptr};
    ThumbnailSources sources{.browser_row_keys = keys, .browser_entry_thumbnails = thumbs};
    sync_runtime_images(caches, sources, {}, ui);
    EXPECT_TRUE(caches.thumbnails.get("media_browser_thumb:1"));
    EXPECT_EQ(caches.thumbnails.size(), 1u);
}

TEST_F(ThumbnailSyncTest, PreviewsFollowTheLayersStills) {
    ui.layers[0].ui_image = std::make_shared<const UiImage>(image(3));
    const DeckPreviewRequest previews[] = {{"deck:0", base::LayerIndex(0)},
                                           {"deck:1", base::LayerIndex(1)},
                                           {"deck:9", base::LayerIndex(9)}};
    sync_runtime_preview_images(caches, previews, ui);
    ASSERT_TRUE(deck_preview_source(caches, "deck:0"));
    // Compares the buffer pointers, showing that the cached source shares the still's pixels
    // instead of copying them.
    EXPECT_EQ(deck_preview_source(caches, "deck:0")->pixels, ui.layers[0].ui_image->pixels);
    EXPECT_FALSE(deck_preview_source(caches, "deck:1"));
    EXPECT_FALSE(deck_preview_source(caches, "deck:9"));

    // The requests still name deck:0, so the entry goes because its still is null, not because its
    // key is unwanted.
    ui.layers[0].ui_image.reset();
    sync_runtime_preview_images(caches, previews, ui);
    EXPECT_TRUE(caches.previews.empty());
    ui.layers[0].ui_image = std::make_shared<const UiImage>(image(3));
    // Only the deck:0 request is passed, which fills the cache again so that the next call has
    // something to drop.
    sync_runtime_preview_images(caches, std::span(previews, 1), ui);
    sync_runtime_preview_images(caches, {}, ui);  // no preview state wants it any more
    EXPECT_TRUE(caches.previews.empty());
}

}  // namespace
}  // namespace vantrel::ui::runtime
