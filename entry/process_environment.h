#pragma once
// The DMA-BUF feature flags for the GPU layer, derived from the command line,
// and the one-time GPU capability probe.

#include <optional>
#include <string>

#include "base/crash_context.h"
#include "base/error.h"
#include "entry/cli.h"

namespace vantrel::entry {

bool dmabuf_import_probe_requested(const Cli& cli);
bool linux_hw_decode_dmabuf_requested(const Cli& cli);
// The hardware-decode import proofs (`--dmabuf-import-h264`, `--dmabuf-import-av1`)
// need decoder frames as DMA_DRM NV12 DMA-BUFs, which this build cannot make:
// the refusal with its reason, or none when neither is given.
std::optional<std::string> refused_dmabuf_import_proof(const Cli& cli);
// Sets each flag whose option was given to "1"; never removes one the operator exported.
void publish_dmabuf_vulkan_extension_env_flags(const Cli& cli);

struct GpuAdapterSupport {
    std::string adapter_name;
    bool bc_supported = false;
    base::GpuInfo identity;  // what crash records name
};

// Whether the GPU adapter (high-performance preference) samples BC textures.
base::Result<GpuAdapterSupport> detect_native_hap_renderer_support();
// Runs the probe, logs its outcome and records the adapter for crash records;
// start-up goes on either way.
void detect_and_record_native_hap_renderer_support();

}  // namespace vantrel::entry
