/*
 * Words and logs one warning for each retired environment variable that is still set. A constant
 * table gives each variable its kind and its replacement. retired_env_warning chooses the advice
 * from the kind and the raw value, and warn_about_retired_env_vars walks the table, reads the
 * environment and logs the results. The old value is only inspected to word the advice; it is
 * neither applied here nor repeated in the message.
 */
#include "base/retired_env.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text_checks.h"

namespace vantrel::base {

namespace {

using K = RetiredEnvKind;

constexpr std::string_view OFF_VALUES[] = {"0", "false", "no", "off"};
// For the NV12 rows, where "rgba" also meant that NV12 was not wanted.
constexpr std::string_view OFF_OR_RGBA_VALUES[] = {"0", "false", "no", "off", "rgba"};
constexpr std::string_view TRUTHY[] = {"1", "on", "yes", "true"};
// For rows of the other kinds; the list is read for DisableFlag alone.
constexpr std::span<const std::string_view> NONE{};

// Row order is the order of the warnings. The replacement is pasted into the sentence as it
// stands, so it can be an option or a place in the settings. A DisableFlag row needs its list of
// values: with NONE, each readable value would be answered as "remains enabled".
constexpr RetiredEnvVar TABLE[] = {
    {K::Flag, NONE, "VANTREL_SPOUT", "--spout"},
    {K::Flag, NONE, "VANTREL_DMABUF_SOCKET", "--dmabuf-socket"},
    {K::Value, NONE, "VANTREL_DMABUF_SOCKET_PATH", "--dmabuf-socket-path"},
    {K::StrictFlag, NONE, "VANTREL_DMABUF_IMPORT_PROBE", "--dmabuf-import-probe"},
    {K::Flag, NONE, "VANTREL_DMABUF_LIVE_PROOF", "--dmabuf-live-proof"},
    {K::Flag, NONE, "VANTREL_DMABUF_LIVE_PROOF_AUTOSTART", "--dmabuf-live-proof-autostart"},
    {K::Value, NONE, "VANTREL_DMABUF_RENDER_NODE", "--dmabuf-render-node"},
    {K::Flag, NONE, "VANTREL_DMABUF_DIRECT_SAMPLE", "--dmabuf-direct-sample"},
    {K::Flag, NONE, "VANTREL_PIPEWIRE_DMABUF", "--pipewire-dmabuf"},
    {K::Value, NONE, "VANTREL_PIPEWIRE_DMABUF_TARGET", "--pipewire-dmabuf-target"},
    {K::Flag, NONE, "VANTREL_PIPEWIRE_DMABUF_AUTOSTART", "--pipewire-dmabuf-autostart"},
    {K::Flag, NONE, "VANTREL_CAMERA_DMABUF", "--camera-dmabuf"},
    {K::Value, NONE, "VANTREL_CAMERA_TARGET", "--camera-target"},
    {K::Flag, NONE, "VANTREL_CAMERA_AUTOSTART", "--camera-autostart"},
    {K::Flag, NONE, "VANTREL_PERF_LOG", "--perf-log"},
    {K::Value, NONE, "VANTREL_PERF_INTERVAL_MS", "--perf-interval"},
    {K::Value, NONE, "VANTREL_MEM_INTERVAL_MS", "--mem-interval"},
    {K::Value, NONE, "VANTREL_AUTOSAVE_INTERVAL_MS", "--autosave-interval"},
    {K::Value, NONE, "VANTREL_THUMBNAIL_CACHE_DIR", "--thumbnail-cache-dir"},
    {K::StrictFlag, NONE, "VANTREL_IMPORT_READBACK_PROBE", "--import-readback-probe"},
    {K::StrictFlag, NONE, "VANTREL_OUTPUT_FULLSCREEN", "--output-fullscreen"},
    {K::Value, NONE, "VANTREL_D3D11VA_ADAPTER_INDEX", "--d3d11va-adapter-index"},
    {K::StrictFlag, NONE, "VANTREL_SPOUT_IMPORT_PROOF", "--spout-import-proof"},
    {K::StrictFlag, NONE, "VANTREL_SPOUT_KMT_PROOF", "--spout-kmt-proof"},
    {K::DisableFlag, OFF_VALUES, "VANTREL_SPOUT_DEFERRED_RELEASE", "--no-spout-deferred-release"},
    {K::DisableFlag, OFF_VALUES, "VANTREL_SPOUT_ZEROCOPY", "--no-spout-zerocopy"},
    {K::Mode, NONE, "VANTREL_NATIVE_HAP", "--native-hap"},
    {K::DisableFlag, OFF_OR_RGBA_VALUES, "VANTREL_GSTREAMER_NV12", "--no-gstreamer-nv12"},
    {K::DisableFlag, OFF_OR_RGBA_VALUES, "VANTREL_LIBAV_NV12", "--no-libav-nv12"},
    {K::Value, NONE, "VANTREL_PREFETCH_FRAMES", "--prefetch-frames"},
    {K::Value, NONE, "VANTREL_OSC_PORT", "Preferences > Control"},
    {K::StrictFlag, NONE, "VANTREL_OSC_ALL_INTERFACES", "Preferences > Control"},
    {K::Flag, NONE, "VANTREL_AUDIO_INPUT", "Preferences > Control"},
    {K::Value, NONE, "VANTREL_AUDIO_INPUT_GAIN", "Preferences > Control"},
};
// Adding or removing a row means changing this count and the one in the test.
static_assert(std::size(TABLE) == 34);

// These five still reach the GPU layer, which asks for DMA-BUF import support
// when one of them is switched on (the program sets them itself from the
// matching options), so their warning must not claim they are ignored.
constexpr std::string_view GPU_STILL_READS[] = {
    "VANTREL_DMABUF_SOCKET",   "VANTREL_DMABUF_IMPORT_PROBE", "VANTREL_DMABUF_LIVE_PROOF",
    "VANTREL_PIPEWIRE_DMABUF", "VANTREL_CAMERA_DMABUF",
};

// The text ends with a semicolon and no space; the caller adds the space and the advice.
std::string head_for(std::string_view name) {
    for (std::string_view n : GPU_STILL_READS)
        if (n == name)
            return fmt::format(
                "{} is set; only the GPU layer's DMA-BUF import request still reads it;", name);
    return fmt::format("{} is set but no longer read;", name);
}

}  // namespace

// The span points at a constant with static storage, so it and references to its rows stay valid
// for the whole run.
std::span<const RetiredEnvVar> retired_env_vars() {
    return TABLE;
}

// Compares whole tokens without trimming, so callers trim first where spaces should not matter. An
// empty list matches nothing.
bool token_is(std::string_view value, std::span<const std::string_view> tokens) {
    for (std::string_view t : tokens)
        if (text::ascii_iequals(value, t)) return true;
    return false;
}

// Kinds that look at the value check it for UTF-8 before trimming or comparing it. A Value row
// skips that check, since its advice is the same for any bytes. For example, VANTREL_SPOUT set to
// " TRUE " is trimmed, matches "true" and gives "use --spout instead".
std::string retired_env_warning(const RetiredEnvVar& row, std::string_view value) {
    std::string head = head_for(row.name);
    const std::string_view repl = row.replacement;
    // For bytes that are not valid text, where on or off cannot be told.
    auto consult = [&] {
        return fmt::format("{} remove it and consult --help for the equivalent option", head);
    };
    auto use = [&] { return fmt::format("{} use {} instead", head, repl); };
    auto was_disabled = [&] {
        return fmt::format("{} remove it; this value was disabled, so no flag is needed", head);
    };
    switch (row.kind) {
        case K::Value:
            return fmt::format("{} move its value to {} instead", head, repl);
        case K::Flag:
            if (!text::is_valid_utf8(value)) return consult();
            return token_is(text::trim_whitespace(value), TRUTHY) ? use() : was_disabled();
        case K::StrictFlag:
            if (!text::is_valid_utf8(value)) return consult();
            // Exactly "1", with no trimming or case folding: " 1" and "true" both count as
            // disabled.
            return value == "1" ? use() : was_disabled();
        case K::Mode: {
            if (!text::is_valid_utf8(value)) return consult();
            std::string_view v = text::trim_whitespace(value);
            // Has to come before the token test, or an empty value would fall through to the
            // "disabled" advice below.
            if (v.empty()) return fmt::format("{} remove it; auto remains the default", head);
            if (token_is(v, TRUTHY)) return fmt::format("{} use {} forced instead", head, repl);
            // Takes in all remaining text, "auto" included.
            return fmt::format("{} use {} disabled instead", head, repl);
        }
        case K::DisableFlag:
            if (!text::is_valid_utf8(value)) return consult();
            // The sense is reversed here: a listed value switched the feature off, which now takes
            // an option. Other text, the empty value included, left the default on, so there is
            // nothing to replace.
            if (token_is(text::trim_whitespace(value), row.disabling_values)) return use();
            return fmt::format("{} remove it; the default remains enabled without a flag", head);
    }
    // Each enumerator returns above; this serves a kind outside the enumeration.
    return head;
}

void warn_about_retired_env_vars() {
    for (const RetiredEnvVar& row : TABLE) {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* value = std::getenv(std::string(row.name).c_str());
        // Only an unset variable is skipped; one set to an empty string still gets its warning.
        if (!value) continue;
        // Avoids building the text when the level filter would drop it.
        if (!log::passes(log::Level::Warn, log::max_level())) continue;
        VLOG_WARN("vantrel::cli", "{}", retired_env_warning(row, value));
    }
}

}  // namespace vantrel::base
