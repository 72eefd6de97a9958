// A specialised composite program has the record's paths as constants (the
// host prepends the SPECIAL_* lines); the general program takes every path
// and tests the record at run time.
const uint PATH_TEST_CARD = 1u;
const uint PATH_MESH = 2u;
const uint PATH_MASK = 4u;
const uint PATH_FADE = 8u;
const uint PATH_PIXELATE = 16u;
const uint PATH_RGB_SPLIT = 32u;
const uint PATH_KALEIDOSCOPE = 64u;
const uint PATH_GLITCH = 128u;
const uint PATH_EDGE = 256u;
const uint PATH_STROBE = 512u;
const uint PATH_HUE = 1024u;
const uint PATH_INVERT = 2048u;
const uint OVERALL_BLACK_LEVEL = 1u;
const uint OVERALL_BLACKOUT = 2u;
const uint OVERALL_OUTPUT_MASK = 4u;
const uint OVERALL_OVERLAY = 8u;
const uint OVERALL_REGION_BLEND = 16u;
#ifdef SPECIALISED
const uint SPECIAL_SAMPLING_CODES[4] = SPECIAL_SAMPLING;
const uint SPECIAL_BLEND_MODES[4] = SPECIAL_BLEND;
const uint SPECIAL_LAYER_PATHS[4] = SPECIAL_PATHS;
uint layer_sampling(int i) { return SPECIAL_SAMPLING_CODES[i]; }
uint layer_blend(int i) { return SPECIAL_BLEND_MODES[i]; }
bool layer_path(int i, uint path) { return (SPECIAL_LAYER_PATHS[i] & path) != 0u; }
bool overall_path(uint path) { return (SPECIAL_OVERALL & path) != 0u; }
#else
uint layer_sampling(int i) { return u.layers[i].sampling_mode; }
uint layer_blend(int i) { return u.layers[i].blend_mode; }
bool layer_path(int i, uint path) { return true; }
bool overall_path(uint path) { return true; }
#endif
