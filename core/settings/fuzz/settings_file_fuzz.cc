// libFuzzer target for the settings file and the keymap in it: any bytes read
// as settings or as an error, never a crash; settings that read write back,
// and what they write reads as the same settings (a saved file that did not
// read back would put the machine's settings to their defaults at the next
// start); the keymap they carry builds the key bindings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/control_inputs/keymap.h"
#include "core/settings/app_settings.h"

using namespace vantrel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = settings::settings_from_json(text);
    if (!read) return 0;
    const std::string written = settings::settings_to_json(*read);
    auto again = settings::settings_from_json(written);
    if (!again || settings::settings_to_json(*again) != written) std::abort();
    const auto keys = control_inputs::Keymap::from_saved(read->keymap);
    (void)keys.to_saved();
    return 0;
}
