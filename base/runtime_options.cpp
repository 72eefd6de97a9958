/*
 * Stores groups of start-up options in process-wide cells and hands them to the rest of the
 * program. The resolve functions fill the cells and the getters read them, falling back to a
 * default while a cell is empty. A read that comes before its resolve call therefore succeeds but
 * does not see the chosen options. capture_plan and the opt-in checks at the end use none of these
 * cells.
 */
#include "base/runtime_options.h"

#include <cstdlib>

#include "base/text_checks.h"

namespace vantrel::base {

// Takes only the autosave interval out of the group; the group itself is stored by
// resolve_diagnostics_args, so both calls are needed.
void resolve_autosave_interval(const DiagnosticsArgs& args) {
    AUTOSAVE_INTERVAL.set(args.autosave_interval.value_or(DEFAULT_AUTOSAVE_INTERVAL));
}

void resolve_live_input_args(const LiveInputArgs& args) {
    LIVE_INPUT_ARGS.set(args);
}

void resolve_platform_args(const PlatformArgs& args) {
    PLATFORM_ARGS.set(args);
}
void resolve_decode_args(const DecodeArgs& args) {
    DECODE_ARGS.set(args);
}
void resolve_native_hap_mode(std::optional<NativeHapMode> mode) {
    NATIVE_HAP_MODE.set(mode.value_or(NativeHapMode::Auto));
}
void resolve_diagnostics_args(const DiagnosticsArgs& args) {
    DIAGNOSTICS_ARGS.set(args);
}
void resolve_dmabuf_args(const DmabufArgs& args) {
    DMABUF_ARGS.set(args);
}

namespace {
// The fallback is static so that the returned reference stays valid. A caller that keeps a
// reference to it goes on seeing defaults after the cell is filled.
template <class T>
const T& get_or_default(const OnceCell<T>& cell) {
    static const T fallback{};
    const T* v = cell.get();
    return v ? *v : fallback;
}
}  // namespace

const PlatformArgs& platform_args() {
    return get_or_default(PLATFORM_ARGS);
}
const DecodeArgs& decode_args() {
    return get_or_default(DECODE_ARGS);
}
const DiagnosticsArgs& diagnostics_args() {
    return get_or_default(DIAGNOSTICS_ARGS);
}
const DmabufArgs& dmabuf_args() {
    return get_or_default(DMABUF_ARGS);
}
const LiveInputArgs& live_input_args() {
    return get_or_default(LIVE_INPUT_ARGS);
}

// Reads the cell directly because two cases differ: Disabled when the arguments were never
// resolved, Auto when they were but the option was not given. decode_args() would hide that
// difference.
LinuxHwDecodeDmabufMode linux_hw_decode_dmabuf_mode() {
    const DecodeArgs* d = DECODE_ARGS.get();
    if (!d) return LinuxHwDecodeDmabufMode::Disabled;
    return d->linux_hw_decode_dmabuf.value_or(LinuxHwDecodeDmabufMode::Auto);
}

NativeHapMode native_hap_mode() {
    return NATIVE_HAP_MODE.get_or(NativeHapMode::Auto);
}
Duration autosave_interval() {
    return AUTOSAVE_INTERVAL.get_or(DEFAULT_AUTOSAVE_INTERVAL);
}

std::optional<CapturePlan> capture_plan(const DiagnosticsArgs& args) {
    // A capture needs both the layers and the length; with either absent there is no plan.
    if (!args.capture_layers || !args.capture_seconds) return std::nullopt;
    CapturePlan p;
    p.layers = *args.capture_layers;
    p.seconds = *args.capture_seconds;
    // Naming a monitor is enough to ask for output capture.
    p.output = args.capture_output || args.capture_output_monitor.has_value();
    p.output_monitor = args.capture_output_monitor;
    p.hidden_cpu_baseline = args.capture_hidden_cpu_baseline;
    p.preset = args.capture_preset;
    // The option counts layers from 1 and LayerIndex from 0, so 3 becomes 2. A value below 1
    // leaves the field unset, since subtracting one and converting to size_t would wrap to a huge
    // index.
    if (args.capture_preview_layer && *args.capture_preview_layer >= 1)
        p.preview_layer = LayerIndex(static_cast<size_t>(*args.capture_preview_layer - 1));
    p.warmup = args.capture_warmup_seconds.value_or(Duration::zero());
    p.readiness = args.capture_readiness_seconds.value_or(DEFAULT_CAPTURE_READINESS);
    return p;
}

// " On " is trimmed and lowered to "on" and accepted. Other text, an empty value and invalid UTF-8
// all mean no.
bool opt_in_value(std::string_view value) {
    if (!text::is_valid_utf8(value)) return false;
    std::string lower = text::ascii_lower(text::trim_whitespace(value));
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool env_opt_in(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && opt_in_value(v);
}

}  // namespace vantrel::base
