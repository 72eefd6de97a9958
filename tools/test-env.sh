# Sourced by tools/test and tools/sanitize: the environment the test programs
# run in. Software GPU: lavapipe for Vulkan, llvmpipe for OpenGL; the xcb
# platform under Xvfb.
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
export QT_QUICK_BACKEND=software
unset WAYLAND_DISPLAY

# Runs ctest with ARGS under a fresh Xvfb display.
run_ctest_on_xvfb() {
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest "$@"
}
