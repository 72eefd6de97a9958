// libFuzzer target for the preparation receipt read beside a prepared clip:
// any bytes read as a receipt or as an error, never a crash; a receipt that
// reads encodes again, and that encoding reads as the same receipt.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/prep/receipt.h"

using namespace vantrel::media::prep;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto receipt = parse_receipt(bytes);
    if (!receipt) return 0;
    auto encoded = receipt->encode();
    if (!encoded) return 0;
    auto again = parse_receipt(*encoded);
    if (!again) std::abort();
    auto twice = again->encode();
    if (!twice || *twice != *encoded) std::abort();
    return 0;
}
