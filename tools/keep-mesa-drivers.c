// Preloaded by tools/sanitize. The Vulkan loader unloads lavapipe with its
// instance and libGLX_mesa unloads llvmpipe's driver with its display, and
// LeakSanitizer then sees the process-lifetime state those Mesa drivers keep
// in their own globals as leaked from an unknown module, which no suppression
// can name. Loaded once more here and never unloaded, the drivers stay mapped
// to the end, their state stays reachable and their reports stay theirs.
#include <dlfcn.h>

__attribute__((constructor)) static void keep_mesa_drivers(void) {
    // Only the sanitized programs: the X server and the shells beside them
    // need not load the drivers.
    if (!dlsym(RTLD_DEFAULT, "__asan_init")) return;
    static const char* const drivers[] = {
        "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so",
        "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
    };
    for (unsigned i = 0; i < sizeof drivers / sizeof drivers[0]; ++i)
        (void)dlopen(drivers[i], RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
}
