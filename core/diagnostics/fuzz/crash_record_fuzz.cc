// libFuzzer target for crash records read back at the next start (a record
// may be torn by a kill, or any file may sit in the folder): any bytes read as
// a record or as an error, never a crash; a record that reads writes back, and
// what it writes reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/diagnostics/crash_record.h"

using namespace vantrel::core::diagnostics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto record = parse_crash_record(bytes);
    if (!record) return 0;
    auto again = parse_crash_record(crash_record_to_json(*record));
    if (!again || *again != *record) std::abort();
    return 0;
}
