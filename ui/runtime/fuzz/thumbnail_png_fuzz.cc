// libFuzzer target for the thumbnail cache's pictures, read back from a
// folder another program may share: any bytes decode as a picture within the
// thumbnail size or as an error, never a crash; a picture that decodes encodes
// again and decodes to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/runtime/thumbnail_cache.h"
#include "ui/runtime/thumbnail_png.h"

using namespace vantrel::ui::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto image = decode_thumbnail_png(bytes);
    if (!image) return 0;
    if (image->width > PERSISTENT_THUMBNAIL_MAX_WIDTH ||
        image->height > PERSISTENT_THUMBNAIL_MAX_HEIGHT)
        std::abort();
    auto png = encode_ui_image_png(*image);
    if (!png) std::abort();
    auto again = decode_thumbnail_png(*png);
    if (!again || *again->pixels != *image->pixels) std::abort();
    return 0;
}
