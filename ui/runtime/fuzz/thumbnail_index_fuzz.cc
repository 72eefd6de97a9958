// libFuzzer target for the thumbnail cache's index reader: any bytes read as
// a list of entries or as nothing, never a crash; a list that reads writes
// back, and what it writes reads as the same list (the index is read all or
// nothing, so a written index that did not read back would lose the cache).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/runtime/thumbnail_cache.h"

using namespace vantrel::ui::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_thumbnail_index(text);
    if (entries.empty()) return 0;
    auto written = serialize_thumbnail_index(entries);
    // The reader takes only UTF-8 text, so the writer cannot refuse it.
    if (!written) std::abort();
    if (parse_thumbnail_index(*written) != entries) std::abort();
    return 0;
}
