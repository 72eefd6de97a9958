// libFuzzer entry: one datagram through the receive thread's handling (header
// limit, decoder, flattening, address table) and the drain's coalescing.
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/osc/osc_address.h"

namespace {

// Starts the fuzzer from well-formed packets made by the project's own encoder, so mutation begins
// past the first format checks.
void write_seeds(const char* dir) {
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    using vantrel::core::osc::encode_float_message;
    put("crossfader", encode_float_message("/control/crossfader", 0.5f));
    put("layer", encode_float_message("/control/layer/2/rgb_split", 0.25f));
    put("tempo", encode_float_message("/tempo", 128.0f));
    std::vector<uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto inner = encode_float_message("/control/scene/2", 1.0f);
    // The element's length is a big-endian 32-bit number. Only its lowest byte is filled in, so
    // the inner message has to stay below 256 bytes.
    bundle.insert(bundle.end(), {0, 0, 0, static_cast<uint8_t>(inner.size())});
    bundle.insert(bundle.end(), inner.begin(), inner.end());
    put("bundle", bundle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser runs once per process, so the seeds are written at the first input, and
    // only if the variable is set.
    static const bool seeded = [] {
        if (const char* dir = std::getenv("VANTREL_OSC_FUZZ_SEEDS")) write_seeds(dir);
        return true;
    }();
    (void)seeded;
    using namespace vantrel::core::osc;
    auto outcome = clock_messages_from_datagram(std::span(data, size));
    // An abort is what the fuzzer reports as a finding; flattening must keep to its budget.
    if (outcome.messages.size() > FLATTEN_BUDGET) std::abort();
    std::vector<OscReceivedMessage> received;
    // One sender for all of them lets neighbouring messages merge. Coalescing may shorten the list
    // but never lengthen it.
    for (auto& m : outcome.messages) received.push_back({m, {}, {127, 0, 0, 1}});
    if (coalesce_clock_messages(std::move(received)).size() > outcome.messages.size()) std::abort();
    return 0;
}
