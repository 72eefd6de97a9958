/*
 * Passes DMA-BUF options on as environment variables and asks the preferred Vulkan device whether
 * it supports BC textures. The two halves share no state. Publishing changes the environment of
 * the whole process, which is not safe against other threads reading it, so it belongs before such
 * threads start and before the flags are read. The probe creates a Vulkan instance just for the
 * question, ranks the devices by type and returns a description that holds no Vulkan handle; its
 * recording wrapper turns failure into a warning.
 */
#include "entry/process_environment.h"

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "render/gpu/vulkan/instance_owned.h"

namespace vantrel::entry {

// When both options are given, the message names only the H.264 one, because it is tested first.
std::optional<std::string> refused_dmabuf_import_proof(const Cli& cli) {
    const char* option = cli.dmabuf.dmabuf_import_h264  ? "--dmabuf-import-h264"
                         : cli.dmabuf.dmabuf_import_av1 ? "--dmabuf-import-av1"
                                                        : nullptr;
    if (!option) return std::nullopt;
    return std::string(option) +
           " is refused: its proof samples a hardware decoder's DMA_DRM NV12 frames on the "
           "retained GPU device, and this build has no decoder that hands its frames out as "
           "DMA-BUFs (GStreamer 1.22 has no DMA_DRM caps and its appsink proposes no allocation)";
}

// Either import proof implies the probe, so --dmabuf-import-av1 alone is enough to publish the
// probe's flag.
bool dmabuf_import_probe_requested(const Cli& cli) {
    return cli.dmabuf.dmabuf_import_probe || cli.dmabuf.dmabuf_import_h264 ||
           cli.dmabuf.dmabuf_import_av1;
}

// Every mode except Disabled counts as a request.
bool linux_hw_decode_dmabuf_requested(const Cli& cli) {
    return cli.decode.linux_hw_decode_dmabuf != base::LinuxHwDecodeDmabufMode::Disabled;
}

void publish_dmabuf_vulkan_extension_env_flags(const Cli& cli) {
    const std::pair<const char*, bool> flags[] = {
        {"VANTREL_DMABUF_IMPORT_PROBE", dmabuf_import_probe_requested(cli)},
        {"VANTREL_DMABUF_LIVE_PROOF", cli.live_input.dmabuf_live_proof},
        {"VANTREL_DMABUF_SOCKET", cli.live_input.dmabuf_socket},
        {"VANTREL_PIPEWIRE_DMABUF", cli.live_input.pipewire_dmabuf},
        {"VANTREL_CAMERA_DMABUF", cli.live_input.camera_dmabuf},
        {"VANTREL_VIDEO_DMABUF", linux_hw_decode_dmabuf_requested(cli)},
    };
    // An option that is off leaves its variable alone. One that is on overwrites: an exported
    // "yes" becomes "1".
    for (auto [name, on] : flags)
        if (on) ::setenv(name, "1", 1);
}

namespace {

// Lower is better. Types not listed, including ones added to Vulkan later, rank behind even a CPU
// device.
int preference_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return 3;
        default:
            return 4;
    }
}

const char* device_type_name(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return "DiscreteGpu";
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return "IntegratedGpu";
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return "VirtualGpu";
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return "Cpu";
        default:
            return "Other";
    }
}

// `props` must have been read from the same `device`, as it decides whether the driver query is
// made at all.
base::GpuInfo gpu_identity(VkPhysicalDevice device, const VkPhysicalDeviceProperties& props) {
    base::GpuInfo info;
    info.name = props.deviceName;
    info.backend = "Vulkan";
    info.device_type = device_type_name(props.deviceType);
    info.vendor = props.vendorID;
    info.device = props.deviceID;
    // The driver's own name and version text exist from Vulkan 1.2 on.
    if (props.apiVersion >= VK_API_VERSION_1_2) {
        // The driver fields are filled only because this structure is chained through pNext, and
        // sType tells Vulkan what each structure is. On an older device the query is skipped and
        // both driver texts keep their defaults.
        VkPhysicalDeviceDriverProperties driver{};
        driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
        VkPhysicalDeviceProperties2 props2{};
        props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        props2.pNext = &driver;
        vkGetPhysicalDeviceProperties2(device, &props2);
        info.driver = driver.driverName;
        info.driver_info = driver.driverInfo;
    }
    return info;
}

}  // namespace

// Fails when no instance can be created or no device is found, with the same message for both. A
// device without BC support is a successful answer with bc_supported false.
base::Result<GpuAdapterSupport> detect_native_hap_renderer_support() {
    constexpr const char* NO_ADAPTER =
        "no compatible GPU adapter found for native-HAP capability probe";
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "vantrel";
    // Asking for 1.2 makes the later properties query, core since 1.1, usable without enabling an
    // extension.
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance created = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &created) != VK_SUCCESS) return base::fail(NO_ADAPTER);
    // Ownership is taken straight after creation, so the early return below needs no clean-up of
    // its own.
    const render::gpu::vulkan::OwnedInstance owned(created);
    VkInstance instance = owned.get();

    uint32_t count = 0;
    // The first call only fetches the count. With no devices the loop is skipped, `best` stays
    // null and the function fails further down.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count > 0) vkEnumeratePhysicalDevices(instance, &count, devices.data());
    VkPhysicalDevice best = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties best_props{};
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(d, &props);
        // The strict comparison keeps the earlier of two equals: for integrated, discrete,
        // discrete the ranks are 1, 0, 0 and the second device wins.
        if (best == VK_NULL_HANDLE ||
            preference_rank(props.deviceType) < preference_rank(best_props.deviceType)) {
            best = d;
            best_props = props;
        }
    }
    if (best == VK_NULL_HANDLE) return base::fail(NO_ADAPTER);
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(best, &features);
    GpuAdapterSupport support{best_props.deviceName, features.textureCompressionBC == VK_TRUE,
                              gpu_identity(best, best_props)};
    return support;
}

// Returns nothing, so callers cannot tell a failed probe from a good one; on failure no adapter is
// recorded.
void detect_and_record_native_hap_renderer_support() {
    auto r = detect_native_hap_renderer_support();
    if (r) {
        base::crash_context::record_gpu_info(r->identity);
        VLOG_INFO("vantrel_media::gpu::context",
                  "Native HAP renderer BC support probe: adapter='{}', supported={}",
                  r->adapter_name, r->bc_supported ? "true" : "false");
    } else {
        VLOG_WARN("vantrel_media::gpu::context",
                  "Native HAP renderer BC support probe failed; auto mode disabled until renderer "
                  "features are "
                  "observed: {}",
                  r.error().message());
    }
}

}  // namespace vantrel::entry
