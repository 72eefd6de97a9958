#include "shim/hapr/bc7_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantrel::shim::hapr {

namespace {

// Everything on the search's path is inlined into each build of it below, so
// the AVX2 build runs no baseline code.
#define BC7_INLINE [[gnu::always_inline]] inline

struct PartitionShape {
    uint32_t two;      // subset of each texel, 2 bits per texel, two-subset partitions
    uint32_t three;    // the same for three-subset partitions
    uint32_t anchors;  // nibbles: two-subset anchor, three-subset second and third anchors
};

constexpr PartitionShape SHAPES[64] = {
    {0x50505050, 0xAA685050, 0xF3F}, {0x40404040, 0x6A5A5040, 0x83F},
    {0x54545454, 0x5A5A4200, 0x8FF}, {0x54505040, 0x5450A0A8, 0x3FF},
    {0x50404000, 0xA5A50000, 0xF8F}, {0x55545450, 0xA0A05050, 0xF3F},
    {0x55545040, 0x5555A0A0, 0x3FF}, {0x54504000, 0x5A5A5050, 0x8FF},
    {0x50400000, 0xAA550000, 0xF8F}, {0x55555450, 0xAA555500, 0xF8F},
    {0x55544000, 0xAAAA5500, 0xF6F}, {0x54400000, 0x90909090, 0xF6F},
    {0x55555440, 0x94949494, 0xF6F}, {0x55550000, 0xA4A4A4A4, 0xF5F},
    {0x55555500, 0xA9A59450, 0xF3F}, {0x55000000, 0x2A0A4250, 0x83F},
    {0x55150100, 0xA5945040, 0xF3F}, {0x00004054, 0x0A425054, 0x832},
    {0x15010000, 0xA5A5A500, 0xF88}, {0x00405054, 0x55A0A0A0, 0x3F2},
    {0x00004050, 0xA8A85454, 0xF32}, {0x15050100, 0x6A6A4040, 0x838},
    {0x05010000, 0xA4A45000, 0xF68}, {0x40505054, 0x1A1A0500, 0x8AF},
    {0x00404050, 0x0050A4A4, 0x352}, {0x05010100, 0xAAA59090, 0xF88},
    {0x14141414, 0x14696914, 0x682}, {0x05141450, 0x69691400, 0xA62},
    {0x01155440, 0xA08585A0, 0xF88}, {0x00555500, 0xAA821414, 0xF58},
    {0x15014054, 0x50A4A450, 0xAF2}, {0x05414150, 0x6A5A0200, 0x8F2},
    {0x44444444, 0xA9A58000, 0xF8F}, {0x55005500, 0x5090A0A8, 0x3FF},
    {0x11441144, 0xA8A09050, 0xF36}, {0x05055050, 0x24242424, 0xA58},
    {0x05500550, 0x00AA5500, 0xA62}, {0x11114444, 0x24924924, 0x8A8},
    {0x41144114, 0x24499224, 0x98F}, {0x44111144, 0x50A50A50, 0xAFF},
    {0x15055054, 0x500AA550, 0x6F2}, {0x01055040, 0xAAAA4444, 0xF38},
    {0x05041050, 0x66660000, 0x8F2}, {0x05455150, 0xA5A0A5A0, 0xF52},
    {0x14414114, 0x50A050A0, 0x3F2}, {0x50050550, 0x69286928, 0x6FF},
    {0x41411414, 0x44AAAA44, 0x6FF}, {0x00141400, 0x66666600, 0x8F6},
    {0x00041504, 0xAA444444, 0xF36}, {0x00105410, 0x54A854A8, 0x3F2},
    {0x10541000, 0x95809580, 0xF56}, {0x04150400, 0x96969600, 0xF58},
    {0x50410514, 0xA85454A8, 0xF5F}, {0x41051450, 0x80959580, 0xF8F},
    {0x05415014, 0xAA141414, 0xF52}, {0x14054150, 0x96960000, 0xFA2},
    {0x41050514, 0xAAAA1414, 0xF5F}, {0x41505014, 0xA05050A0, 0xFAF},
    {0x40011554, 0xA0A5A5A0, 0xF8F}, {0x54150140, 0x96000000, 0xFDF},
    {0x50505500, 0x40804080, 0x3FF}, {0x00555050, 0xA9A8A9A8, 0xFC2},
    {0x15151010, 0xAAAAAA44, 0xF32}, {0x54540404, 0x2A4A5254, 0x83F},
};

BC7_INLINE int subset_of(int subsets, int partition, int texel) {
    if (subsets == 1) return 0;
    uint32_t map = subsets == 2 ? SHAPES[partition].two : SHAPES[partition].three;
    return int((map >> (2 * texel)) & 3);
}

BC7_INLINE int anchor_of(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    uint32_t a = SHAPES[partition].anchors;
    if (subsets == 2) return int(a & 15);
    return int((a >> (subset == 1 ? 4 : 8)) & 15);
}

constexpr uint8_t W2[4] = {0, 21, 43, 64};
constexpr uint8_t W3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t W4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

BC7_INLINE const uint8_t* weights_for(int bits) {
    return bits == 2 ? W2 : bits == 3 ? W3 : W4;
}

enum class PBits { None, PerEndpoint, Shared };

struct ModeInfo {
    int subsets;
    int partition_bits;
    int rotation_bits;
    int index_select_bits;
    int color_bits;
    int alpha_bits;  // 0: no alpha endpoints
    PBits pbits;
    int index_bits;
    int index2_bits;
};

constexpr ModeInfo MODES[8] = {
    {3, 4, 0, 0, 4, 0, PBits::PerEndpoint, 3, 0}, {2, 6, 0, 0, 6, 0, PBits::Shared, 3, 0},
    {3, 6, 0, 0, 5, 0, PBits::None, 2, 0},        {2, 6, 0, 0, 7, 0, PBits::PerEndpoint, 2, 0},
    {1, 0, 2, 1, 5, 6, PBits::None, 2, 3},        {1, 0, 2, 0, 7, 8, PBits::None, 2, 2},
    {1, 0, 0, 0, 7, 7, PBits::PerEndpoint, 4, 0}, {2, 6, 0, 0, 5, 5, PBits::PerEndpoint, 2, 0},
};

constexpr int expand(int v, int n) {
    return n >= 8 ? v : (v << (8 - n)) | (v >> (2 * n - 8));
}

struct QuantEntry {
    uint8_t code, decoded;
};

// Built at compile time, so the search never waits on a first-use guard.
struct QuantTables {
    // For every 8-bit target, the stored code whose expansion is nearest (the
    // lowest on ties), per code width (4 to 8 bits) and p-bit (none, 0, 1).
    QuantEntry entry[15][256];
    // Per code width, how much nearer a p-bit of one gets to each target than
    // a p-bit of zero (negative: one is nearer).
    int8_t one_minus_zero[5][256];
};

constexpr QuantTables make_quant_tables() {
    QuantTables t{};
    auto distance = [](int a, int b) { return a > b ? a - b : b - a; };
    for (int b = 4; b <= 8; ++b)
        for (int pi = 0; pi < 3; ++pi) {
            const int pbit = pi - 1;
            if (pbit >= 0 && b == 8) continue;
            const int n = b + (pbit >= 0 ? 1 : 0);
            for (int target = 0; target < 256; ++target) {
                int best = 1 << 30;
                for (int v = 0; v < (1 << b); ++v) {
                    const int d = expand(pbit >= 0 ? ((v << 1) | pbit) : v, n);
                    if (distance(d, target) < best) {
                        best = distance(d, target);
                        t.entry[(b - 4) * 3 + pi][target] = {uint8_t(v), uint8_t(d)};
                    }
                }
            }
        }
    for (int b = 4; b < 8; ++b)
        for (int target = 0; target < 256; ++target)
            t.one_minus_zero[b - 4][target] =
                int8_t(distance(t.entry[(b - 4) * 3 + 2][target].decoded, target) -
                       distance(t.entry[(b - 4) * 3 + 1][target].decoded, target));
    return t;
}

constexpr QuantTables QUANT = make_quant_tables();

// x clamped to [0, 255] and rounded (adding a half and truncating).
BC7_INLINE int rounded(float x) {
    return int(std::clamp(x, 0.0f, 255.0f) + 0.5f);
}

// The stored code of `bits` bits (plus p-bit p when p >= 0) whose decoded value is nearest x.
BC7_INLINE int quantize(float x, int bits, int p, int& decoded) {
    const QuantEntry e = QUANT.entry[(bits - 4) * 3 + (p + 1)][rounded(x)];
    decoded = e.decoded;
    return e.code;
}

// The texels are handled sixteen at a time as one vector per channel, held
// as two halves of eight: GCC splits a 64-byte vector that no instruction set
// below AVX-512 holds, and then does its comparisons and selects lane by
// lane through memory, with a branch per lane. Eight floats are one AVX2
// register; the baseline build splits them into SSE2 pairs. Without FMA or
// reassociation both builds give the same bits.
// The wide vectors live only inside this file, so how a build without AVX-512
// would pass them between functions does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef int16_t S16 __attribute__((vector_size(32)));
typedef int16_t S8 __attribute__((vector_size(16)));
typedef uint8_t B8 __attribute__((vector_size(8)));
typedef uint8_t B16 __attribute__((vector_size(16)));

// Sixteen 32-bit integers; comparisons of V16 give all ones where true.
struct I16 {
    I8 lo, hi;
    BC7_INLINE int operator[](int i) const { return i < 8 ? lo[i] : hi[i - 8]; }
};

struct V16 {
    V8 lo, hi;
    BC7_INLINE float operator[](int i) const { return i < 8 ? lo[i] : hi[i - 8]; }
    BC7_INLINE void set(int i, float x) {
        if (i < 8)
            lo[i] = x;
        else
            hi[i - 8] = x;
    }
};

BC7_INLINE V16 operator+(V16 a, V16 b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
BC7_INLINE V16 operator-(V16 a, V16 b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
BC7_INLINE V16 operator*(V16 a, V16 b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
BC7_INLINE V16 operator/(V16 a, V16 b) {
    return {a.lo / b.lo, a.hi / b.hi};
}
BC7_INLINE V16 operator+(V16 a, float x) {
    return {a.lo + x, a.hi + x};
}
BC7_INLINE V16 operator-(V16 a, float x) {
    return {a.lo - x, a.hi - x};
}
BC7_INLINE V16 operator*(V16 a, float x) {
    return {a.lo * x, a.hi * x};
}
BC7_INLINE V16 operator+(float x, V16 a) {
    return {x + a.lo, x + a.hi};
}
BC7_INLINE V16 operator-(float x, V16 a) {
    return {x - a.lo, x - a.hi};
}
BC7_INLINE V16 operator*(float x, V16 a) {
    return {x * a.lo, x * a.hi};
}
BC7_INLINE V16 operator-(V16 a) {
    return {-a.lo, -a.hi};
}
BC7_INLINE V16& operator+=(V16& a, V16 b) {
    return a = a + b;
}
BC7_INLINE V16& operator-=(V16& a, V16 b) {
    return a = a - b;
}
BC7_INLINE I16 operator<(V16 a, V16 b) {
    return {a.lo < b.lo, a.hi < b.hi};
}
BC7_INLINE I16 operator>(V16 a, V16 b) {
    return {a.lo > b.lo, a.hi > b.hi};
}
BC7_INLINE I16 operator-(I16 a, I16 b) {
    return {a.lo - b.lo, a.hi - b.hi};
}

// Per lane, a where the mask is set, else b.
BC7_INLINE V16 select(I16 m, V16 a, V16 b) {
    return {m.lo ? a.lo : b.lo, m.hi ? a.hi : b.hi};
}
BC7_INLINE I16 select(I16 m, I16 a, I16 b) {
    return {m.lo ? a.lo : b.lo, m.hi ? a.hi : b.hi};
}

// Truncation toward zero.
BC7_INLINE I16 to_int(V16 v) {
    return {__builtin_convertvector(v.lo, I8), __builtin_convertvector(v.hi, I8)};
}
BC7_INLINE V16 to_float(I16 v) {
    return {__builtin_convertvector(v.lo, V8), __builtin_convertvector(v.hi, V8)};
}
BC7_INLINE V16 to_float(S16 v) {
    const S8 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7),
             hi = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    return {__builtin_convertvector(__builtin_convertvector(lo, I8), V8),
            __builtin_convertvector(__builtin_convertvector(hi, I8), V8)};
}
// Through 32-bit integers: a direct byte-to-float conversion is built lane by lane.
BC7_INLINE V16 to_float(B16 v) {
    const B8 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7),
             hi = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    return {__builtin_convertvector(__builtin_convertvector(lo, I8), V8),
            __builtin_convertvector(__builtin_convertvector(hi, I8), V8)};
}

// Reductions in one fixed order, whatever the vector width underneath.
BC7_INLINE float hsum(V16 v) {
    const V8 a = v.lo + v.hi;
    const V4 b =
        __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
    return (b[0] + b[2]) + (b[1] + b[3]);
}

BC7_INLINE float hmin(V16 v) {
    const V8 a = v.lo < v.hi ? v.lo : v.hi;
    const V4 l = __builtin_shufflevector(a, a, 0, 1, 2, 3),
             h = __builtin_shufflevector(a, a, 4, 5, 6, 7);
    const V4 b = l < h ? l : h;
    return std::min(std::min(b[0], b[2]), std::min(b[1], b[3]));
}

BC7_INLINE float hmax(V16 v) {
    return -hmin(-v);
}

// Spelled out: adding x to a zero vector is not x for x = -0, so the
// compiler keeps the adds and builds the vector lane by lane.
BC7_INLINE V16 splat(float x) {
    const V8 h = {x, x, x, x, x, x, x, x};
    return {h, h};
}
BC7_INLINE I16 splat_int(int x) {
    const I8 h = {x, x, x, x, x, x, x, x};
    return {h, h};
}

// Truncation toward zero, which is the floor for the non-negative values it gets.
BC7_INLINE V16 trunc16(V16 v) {
    return to_float(to_int(v));
}

constexpr float NO_FIT = std::numeric_limits<float>::max();

struct Block {
    V16 ch[4];             // each channel over the 16 texels
    V4 px[16];             // each texel's four channels
    int16_t value[4][16];  // each channel's 8-bit values
    float w[4];
    float alpha_error;  // weighted error of showing every texel opaque
    bool opaque;
};

// A partition's subsets as texel masks, ready for the vector code and the
// per-texel loops.
struct Partition {
    V16 mask[3];  // 1 where the texel is in the subset, else 0
    float count[3];
    float inv_count[3];
    uint8_t subset[16];
    uint8_t anchor[3];
};

BC7_INLINE const Partition& partition_of(int subsets, int partition) {
    static const auto* table = [] {
        auto* t = new std::array<std::array<Partition, 64>, 3>{};
        for (int k = 1; k <= 3; ++k)
            for (int p = 0; p < (k == 1 ? 1 : 64); ++p) {
                Partition& pt = (*t)[size_t(k - 1)][size_t(p)];
                for (int i = 0; i < 16; ++i) {
                    const int s = subset_of(k, p, i);
                    pt.subset[i] = uint8_t(s);
                    pt.mask[s].set(i, 1.0f);
                    pt.count[s] += 1.0f;
                }
                for (int s = 0; s < k; ++s) {
                    pt.inv_count[s] = 1.0f / pt.count[s];
                    pt.anchor[s] = uint8_t(anchor_of(k, p, s));
                }
            }
        return t;
    }();
    return (*table)[size_t(subsets - 1)][size_t(partition)];
}

// What one fit is asked for.
struct FitSpec {
    int subsets;
    int bits;  // endpoint bits per channel, without p-bit
    PBits pb;
    int index_bits;
    bool keep_opaque;  // only p-bits of one, the ones that let alpha reach 255
    // 0: every index and p-bit choice searched; 1: indices from the two
    // palette entries around the projection, p-bits from the endpoints alone;
    // 2: the same with the entry nearest the projection.
    int fast;
    float settle;   // a first fit at or under this error is kept unrefined
    float give_up;  // a first fit past this many times the limit is not refined
};

// One endpoint pair per subset and every texel's index.
struct Fit {
    I16 index{};
    int code[3][2][4] = {};  // stored endpoint values (without p-bit)
    int pbit[3][2] = {};
    int value[3][2][4] = {};  // decoded 8-bit endpoint values
    float error[3] = {};
};

// Each texel's weighted error against the palette entry of `weight` (over 64).
template <int c0, int c1>
BC7_INLINE V16 palette_error(const Block& b, const V16 (&e0)[4], const V16 (&e1)[4], V16 weight) {
    V16 err = splat(0.0f);
    for (int c = c0; c < c1; ++c) {
        const V16 pal =
            trunc16(((64.0f - weight) * e0[c] + weight * e1[c] + 32.0f) * (1.0f / 64.0f));
        const V16 d = pal - b.ch[c];
        err += b.w[c] * (d * d);
    }
    return err;
}

// Each texel's index and weighted error for the endpoints in `e0`, `e1`
// (each texel's own subset's pair) over channels [c0, c1).
template <int c0, int c1>
BC7_INLINE void assign(const Block& b, const V16 (&e0)[4], const V16 (&e1)[4], int index_bits,
                       int fast, I16& index, V16& error) {
    const int n = 1 << index_bits;
    const float top = float(n - 1);
    if (fast) {
        // The palette lies along the endpoints' line, so the nearest entry is
        // one of the two around the texel's projection.
        V16 dot = splat(0.0f), dd = splat(0.0f);
        for (int c = c0; c < c1; ++c) {
            const V16 dir = e1[c] - e0[c];
            dd += b.w[c] * (dir * dir);
            dot += b.w[c] * ((b.ch[c] - e0[c]) * dir);
        }
        V16 t = select(dd > splat(0.0f), dot / dd * top, splat(0.0f));
        t = select(t < splat(0.0f), splat(0.0f), t);
        const float highest = fast == 2 ? top : top - 1.0f;
        t = select(t > splat(highest), splat(highest), t);
        // The interpolation weights are 64 i / (n - 1) rounded, never near a half.
        const float step = 64.0f / top;
        if (fast == 2) {
            // The palette is close to evenly spaced, so the nearest entry to
            // the projection is the right one but for texels about halfway
            // between two, where either costs nearly the same.
            index = to_int(t + 0.5f);
            error = palette_error<c0, c1>(b, e0, e1, trunc16(to_float(index) * step + 0.5f));
            return;
        }
        const I16 lo = to_int(t);
        const V16 lof = to_float(lo);
        const V16 err_lo = palette_error<c0, c1>(b, e0, e1, trunc16(lof * step + 0.5f));
        const V16 err_hi = palette_error<c0, c1>(b, e0, e1, trunc16((lof + 1.0f) * step + 0.5f));
        const I16 take_hi = err_hi < err_lo;
        index = lo - take_hi;  // a true comparison is -1
        error = select(take_hi, err_hi, err_lo);
        return;
    }
    const uint8_t* wt = weights_for(index_bits);
    error = palette_error<c0, c1>(b, e0, e1, splat(float(wt[0])));
    index = splat_int(0);
    for (int i = 1; i < n; ++i) {
        const V16 err = palette_error<c0, c1>(b, e0, e1, splat(float(wt[i])));
        const I16 better = err < error;
        index = select(better, splat_int(i), index);
        error = select(better, err, error);
    }
}

// Quantizes float endpoints under the allowed p-bit choices and keeps, per
// subset, whatever beats what `out` holds.
template <int c0, int c1>
BC7_INLINE void quantize_and_assign(const Block& b, const Partition& pt, const FitSpec& spec,
                                    const float (&ep)[3][2][4], Fit& out) {
    const PBits pb = spec.pb;
    const int combos = pb == PBits::None ? 1 : pb == PBits::Shared ? 2 : 4;
    const int first = spec.keep_opaque && pb != PBits::None ? combos - 1 : 0;
    int chosen[3] = {first, first, first};
    int tries = combos - first;
    if (spec.fast && pb != PBits::None && !spec.keep_opaque) {
        // The p-bits that quantize the endpoints themselves best.
        const int8_t* gain = QUANT.one_minus_zero[spec.bits - 4];
        for (int s = 0; s < spec.subsets; ++s) {
            int pick = 0, shared = 0;
            for (int e = 0; e < 2; ++e) {
                int g = 0;
                for (int c = c0; c < c1; ++c) g += gain[rounded(ep[s][e][c])];
                if (g < 0) pick |= 1 << e;
                shared += g;
            }
            chosen[s] = pb == PBits::Shared ? (shared < 0 ? 1 : 0) : pick;
        }
        tries = 1;
    }
    for (int k = 0; k < tries; ++k) {
        int code[3][2][4], value[3][2][4], pbit[3][2];
        V16 e0[4], e1[4];
        for (int s = 0; s < spec.subsets; ++s) {
            const int combo = chosen[s] + k;
            for (int e = 0; e < 2; ++e) {
                const int p = pb == PBits::None     ? -1
                              : pb == PBits::Shared ? combo
                                                    : ((combo >> e) & 1);
                pbit[s][e] = std::max(p, 0);
                for (int c = c0; c < c1; ++c)
                    code[s][e][c] = quantize(ep[s][e][c], spec.bits, p, value[s][e][c]);
            }
        }
        // Each texel's endpoints are its subset's: the first subset's, then
        // the others' laid over their texels.
        for (int c = c0; c < c1; ++c) {
            e0[c] = splat(float(value[0][0][c]));
            e1[c] = splat(float(value[0][1][c]));
        }
        for (int s = 1; s < spec.subsets; ++s) {
            const I16 in = pt.mask[s] > splat(0.0f);
            for (int c = c0; c < c1; ++c) {
                e0[c] = select(in, splat(float(value[s][0][c])), e0[c]);
                e1[c] = select(in, splat(float(value[s][1][c])), e1[c]);
            }
        }
        I16 index;
        V16 error;
        assign<c0, c1>(b, e0, e1, spec.index_bits, spec.fast, index, error);
        float err[3];
        bool all_better = true;
        for (int s = 0; s < spec.subsets; ++s) {
            err[s] = spec.subsets == 1 ? hsum(error) : hsum(error * pt.mask[s]);
            all_better &= err[s] < out.error[s];
        }
        // Commonly every subset is better (always on the first try), and
        // then the indices need no blending.
        if (all_better) out.index = index;
        for (int s = 0; s < spec.subsets; ++s) {
            if (!(err[s] < out.error[s])) continue;
            out.error[s] = err[s];
            if (!all_better) out.index = select(pt.mask[s] > splat(0.0f), index, out.index);
            std::memcpy(out.code[s], code[s], sizeof code[s]);
            std::memcpy(out.value[s], value[s], sizeof value[s]);
            std::memcpy(out.pbit[s], pbit[s], sizeof pbit[s]);
        }
    }
}

// Principal-axis endpoints of each subset over channels [c0, c1), from the
// subset's sums of texels and texel products gathered in one pass.
template <int c0, int c1>
BC7_INLINE void principal_endpoints(const Block& b, const Partition& pt, int subsets, int fast,
                                    float (&ep)[3][2][4]) {
    if constexpr (c0 == 3) {
        // One channel: its own extremes (only single-subset modes fit alpha alone).
        ep[0][0][3] = hmin(b.ch[3]);
        ep[0][1][3] = hmax(b.ch[3]);
        return;
    }
    V4 sum[3] = {}, sq[3] = {}, cross[3] = {}, with_a[3] = {};
    for (int i = 0; i < 16; ++i) {
        // A constant subset keeps single-subset sums in registers.
        const int s = subsets == 1 ? 0 : pt.subset[i];
        const V4 p = b.px[i];
        sum[s] += p;
        sq[s] += p * p;
        cross[s] += p * __builtin_shufflevector(p, p, 1, 2, 0, 3);
        if constexpr (c1 == 4) with_a[s] += p * __builtin_shufflevector(p, p, 3, 3, 3, 3);
    }
    for (int s = 0; s < subsets; ++s) {
        float mean[4] = {0, 0, 0, 0}, cov[4][4] = {};
        for (int c = c0; c < c1; ++c) mean[c] = sum[s][c] * pt.inv_count[s];
        for (int c = c0; c < c1; ++c) cov[c][c] = sq[s][c] - sum[s][c] * mean[c];
        cov[0][1] = cov[1][0] = cross[s][0] - sum[s][0] * mean[1];
        cov[1][2] = cov[2][1] = cross[s][1] - sum[s][1] * mean[2];
        cov[0][2] = cov[2][0] = cross[s][2] - sum[s][2] * mean[0];
        if constexpr (c1 == 4)
            for (int c = 0; c < 3; ++c) cov[c][3] = cov[3][c] = with_a[s][c] - sum[s][c] * mean[3];
        float axis[4] = {0, 0, 0, 0};
        // Start from the channel with the widest spread so the iteration is stable.
        int widest = c0;
        for (int c = c0; c < c1; ++c)
            if (cov[c][c] > cov[widest][widest]) widest = c;
        // Scaled so the widest spread is one: the largest eigenvalue is then
        // at least one and at most four, so the iteration needs no
        // normalising until the end.
        const float peak = cov[widest][widest];
        float len = 0;
        if (peak > 1e-6f) {
            const float scale = 1.0f / peak;
            for (int a = c0; a < c1; ++a)
                for (int c = c0; c < c1; ++c) cov[a][c] *= scale;
            // The iteration on whole columns (the matrix is symmetric, and
            // zero outside the channels), each lane summed in channel order.
            V4 column[4] = {}, along = {};
            for (int c = c0; c < c1; ++c) {
                for (int a = c0; a < c1; ++a) column[c][a] = cov[a][c];
                along[c] = cov[widest][c];
            }
            for (int it = 0; it < (fast ? 3 : 6); ++it) {
                V4 next = V4{} + column[c0] * along[c0];
                for (int c = c0 + 1; c < c1; ++c) next += column[c] * along[c];
                along = next;
            }
            for (int c = c0; c < c1; ++c) axis[c] = along[c];
            for (int c = c0; c < c1; ++c) len += axis[c] * axis[c];
            len = std::sqrt(len);
            for (int c = c0; c < c1; ++c) axis[c] /= len;
        }
        if (!(len > 0.0f)) {
            for (int e = 0; e < 2; ++e)
                for (int c = c0; c < c1; ++c) ep[s][e][c] = mean[c];
            continue;
        }
        V16 d = splat(0.0f);
        for (int c = c0; c < c1; ++c) d += (b.ch[c] - mean[c]) * axis[c];
        const V16 in = pt.mask[s];
        const float big = std::numeric_limits<float>::max();
        const float lo = subsets == 1 ? hmin(d) : hmin(select(in > splat(0.0f), d, splat(big)));
        const float hi = subsets == 1 ? hmax(d) : hmax(select(in > splat(0.0f), d, splat(-big)));
        for (int c = c0; c < c1; ++c) {
            ep[s][0][c] = mean[c] + lo * axis[c];
            ep[s][1][c] = mean[c] + hi * axis[c];
        }
    }
}

// The interpolation weights over 64 as fractions, per index width.
BC7_INLINE const float* weight_fractions(int index_bits) {
    static const auto table = [] {
        std::array<std::array<float, 16>, 5> t{};
        for (int bits = 2; bits <= 4; ++bits)
            for (int i = 0; i < (1 << bits); ++i)
                t[size_t(bits)][size_t(i)] = float(weights_for(bits)[i]) / 64.0f;
        return t;
    }();
    return table[size_t(index_bits)].data();
}

// Least-squares endpoints for each subset's fixed indices; a subset whose
// indices do not determine them (all equal) keeps its endpoints.
template <int c0, int c1>
BC7_INLINE void refit(const Block& b, const Partition& pt, int subsets, int index_bits,
                      const I16& index, float (&ep)[3][2][4]) {
    const float* frac = weight_fractions(index_bits);
    V4 sum[3] = {}, by_s[3] = {}, s_sums[3] = {};  // texels, texels times s, (s, s squared)
    for (int i = 0; i < 16; ++i) {
        const int k = subsets == 1 ? 0 : pt.subset[i];
        const float s = frac[index[i]];
        sum[k] += b.px[i];
        by_s[k] += s * b.px[i];
        s_sums[k] += V4{s, s * s, 0, 0};
    }
    for (int k = 0; k < subsets; ++k) {
        // With r = 1 - s: sum r r, r s and s s, and the texels weighted by r and s.
        const float n = pt.count[k], ss = s_sums[k][1], s1 = s_sums[k][0];
        const float aa = n - 2.0f * s1 + ss, ab = s1 - ss, bb = ss;
        const float det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-6f) continue;
        for (int c = c0; c < c1; ++c) {
            const float ax = sum[k][c] - by_s[k][c], bx = by_s[k][c];
            ep[k][0][c] = (ax * bb - bx * ab) / det;
            ep[k][1][c] = (bx * aa - ax * ab) / det;
        }
    }
}

BC7_INLINE float total_error(const Fit& f, int subsets) {
    float t = 0;
    for (int s = 0; s < subsets; ++s) t += f.error[s];
    return t;
}

// The best endpoints and indices for every subset of a partition over
// channels [c0, c1); NO_FIT as soon as the error would pass `limit`.
template <int c0, int c1>
BC7_INLINE float fit_over(const Block& b, const Partition& pt, const FitSpec& spec, int refine,
                          float limit, Fit& out) {
    float ep[3][2][4] = {};
    principal_endpoints<c0, c1>(b, pt, spec.subsets, spec.fast, ep);
    for (float& e : out.error) e = NO_FIT;
    quantize_and_assign<c0, c1>(b, pt, spec, ep, out);
    float error = total_error(out, spec.subsets);
    // Refinement seldom more than halves the error, and seldom takes off a
    // fifth, so a first fit that far past the limit is given up.
    if (error > (refine > 0 ? spec.give_up * limit : limit)) return NO_FIT;
    if (error <= spec.settle) return error > limit ? NO_FIT : error;
    for (int it = 0; it < refine && error > 0; ++it) {
        refit<c0, c1>(b, pt, spec.subsets, spec.index_bits, out.index, ep);
        quantize_and_assign<c0, c1>(b, pt, spec, ep, out);
        const float next = total_error(out, spec.subsets);
        if (!(next < error)) break;
        error = next;
    }
    return error > limit ? NO_FIT : error;
}

BC7_INLINE float fit(const Block& b, const Partition& pt, int c0, int c1, const FitSpec& spec,
                     int refine, float limit, Fit& out) {
    if (c0 == 3) return fit_over<3, 4>(b, pt, spec, refine, limit, out);
    if (c1 == 4) return fit_over<0, 4>(b, pt, spec, refine, limit, out);
    return fit_over<0, 3>(b, pt, spec, refine, limit, out);
}

class BitWriter {
  public:
    // Writes the low `bits` (at most 32) bits of `value`.
    BC7_INLINE void put(uint32_t value, int bits) {
        const uint64_t v = uint64_t(value) & ((uint64_t(1) << bits) - 1);
        if (pos_ < 64) {
            word_[0] |= v << pos_;
            if (pos_ + bits > 64) word_[1] |= v >> (64 - pos_);
        } else {
            word_[1] |= v << (pos_ - 64);
        }
        pos_ += bits;
    }
    // Sixteen indices of `bits` bits, one bit fewer for the texels set in
    // `anchors`, gathered in one word first (they fill at most 63 bits).
    BC7_INLINE void put_indices(const int (&index)[16], int bits, uint32_t anchors) {
        // Packed at full width first, every shift independent of the others;
        // then each anchor's top bit (always zero) is taken out, the highest
        // first so the lower positions stay put.
        uint64_t packed = 0;
        for (int i = 0; i < 16; ++i) packed |= uint64_t(uint32_t(index[i])) << (bits * i);
        for (uint32_t left = anchors; left != 0;
             left &= ~(uint32_t(1) << (31 - std::countl_zero(left)))) {
            const int at = bits * (31 - std::countl_zero(left)) + bits - 1;
            const uint64_t below = (uint64_t(1) << at) - 1;
            packed = (packed & below) | ((packed >> 1) & ~below);
        }
        const int n = 16 * bits - std::popcount(anchors);
        put(uint32_t(packed), std::min(n, 32));
        if (n > 32) put(uint32_t(packed >> 32), n - 32);
    }
    BC7_INLINE void copy_to(uint8_t* out) const {
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(out, word_, sizeof word_);
    }

  private:
    uint64_t word_[2] = {0, 0};
    int pos_ = 0;
};

// Makes each subset's anchor texel's top index bit zero by swapping its endpoints.
BC7_INLINE void fix_anchors(Fit& f, const Partition& pt, int subsets, int index_bits, int c0,
                            int c1, bool swap_pbits, int (&index)[16]) {
    const int top = (1 << index_bits) - 1;
    for (int s = 0; s < subsets; ++s) {
        if (index[pt.anchor[s]] <= top >> 1) continue;
        for (int c = c0; c < c1; ++c) {
            std::swap(f.code[s][0][c], f.code[s][1][c]);
            std::swap(f.value[s][0][c], f.value[s][1][c]);
        }
        if (swap_pbits) std::swap(f.pbit[s][0], f.pbit[s][1]);
        for (int i = 0; i < 16; ++i)
            if (pt.subset[i] == s) index[i] = top - index[i];
    }
}

struct Candidate {
    float error = std::numeric_limits<float>::max();
    // Refinement is spent only on fits worse than this: the search stops at
    // such errors anyway, and they add little to the picture's error.
    float settle = 0.0f;
    float give_up = 2.0f;  // FitSpec::give_up for every fit of the search
    uint8_t block[16] = {};
};

// Modes 0, 1, 2, 3, 6 and 7: subsets, joint colour (and alpha for 6, 7).
BC7_INLINE void try_partitioned(const Block& b, int mode, int partition, int refine, int fast,
                                Candidate& best) {
    const ModeInfo& m = MODES[mode];
    const int c1 = m.alpha_bits ? 4 : 3;
    const Partition& pt = partition_of(m.subsets, partition);
    // Modes without alpha show every texel opaque.
    const float shown_opaque = c1 == 3 ? b.alpha_error : 0.0f;
    if (shown_opaque >= best.error) return;
    // An opaque block's alpha endpoints are the top code with p-bits of one
    // (255 exactly), so only colour is fitted.
    const bool opaque_alpha = c1 == 4 && b.opaque;
    const FitSpec spec{m.subsets,    m.color_bits, m.pbits,     m.index_bits,
                       opaque_alpha, fast,         best.settle, best.give_up};
    Fit f;
    const float fitted =
        fit(b, pt, 0, opaque_alpha ? 3 : c1, spec, refine, best.error - shown_opaque, f);
    if (fitted == NO_FIT) return;
    if (opaque_alpha)
        for (auto& subset : f.code)
            for (auto& endpoint : subset) endpoint[3] = (1 << m.alpha_bits) - 1;
    const float error = fitted + shown_opaque;
    if (error >= best.error) return;
    int index[16];
    std::memcpy(index, &f.index, sizeof index);
    fix_anchors(f, pt, m.subsets, m.index_bits, 0, c1, m.pbits == PBits::PerEndpoint, index);
    BitWriter w;
    w.put(1u << mode, mode + 1);
    w.put(uint32_t(partition), m.partition_bits);
    for (int c = 0; c < c1; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e)
                w.put(uint32_t(f.code[s][e][c]), c == 3 ? m.alpha_bits : m.color_bits);
    if (m.pbits == PBits::PerEndpoint)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) w.put(uint32_t(f.pbit[s][e]), 1);
    if (m.pbits == PBits::Shared)
        for (int s = 0; s < m.subsets; ++s) w.put(uint32_t(f.pbit[s][0]), 1);
    uint32_t anchors = 0;
    for (int s = 0; s < m.subsets; ++s) anchors |= 1u << pt.anchor[s];
    w.put_indices(index, m.index_bits, anchors);
    best.error = error;
    w.copy_to(best.block);
}

// Modes 4 and 5: one subset, colour and alpha fitted apart, with a channel rotation.
BC7_INLINE void try_rotated(const Block& b, int mode, int rotation, int index_select, int refine,
                            int fast, Candidate& best) {
    const ModeInfo& m = MODES[mode];
    Block r = b;
    if (rotation > 0) {
        const int c = rotation - 1;
        std::swap(r.ch[c], r.ch[3]);
        for (V4& p : r.px) {
            const float t = p[c];
            p[c] = p[3];
            p[3] = t;
        }
        std::swap(r.w[c], r.w[3]);
    }
    const Partition& whole = partition_of(1, 0);
    const int color_index_bits = index_select ? m.index2_bits : m.index_bits;
    const int alpha_index_bits = index_select ? m.index_bits : m.index2_bits;
    Fit color, alpha;
    const float color_error = fit(
        r, whole, 0, 3,
        {1, m.color_bits, PBits::None, color_index_bits, false, fast, best.settle, best.give_up},
        refine, best.error, color);
    if (color_error == NO_FIT || color_error >= best.error) return;
    const float alpha_error = fit(
        r, whole, 3, 4,
        {1, m.alpha_bits, PBits::None, alpha_index_bits, false, fast, best.settle, best.give_up},
        refine, best.error - color_error, alpha);
    if (alpha_error == NO_FIT) return;
    const float error = color_error + alpha_error;
    if (error >= best.error) return;
    int color_index[16], alpha_index[16];
    std::memcpy(color_index, &color.index, sizeof color_index);
    std::memcpy(alpha_index, &alpha.index, sizeof alpha_index);
    fix_anchors(color, whole, 1, color_index_bits, 0, 3, false, color_index);
    fix_anchors(alpha, whole, 1, alpha_index_bits, 3, 4, false, alpha_index);
    BitWriter w;
    w.put(1u << mode, mode + 1);
    w.put(uint32_t(rotation), 2);
    if (m.index_select_bits) w.put(uint32_t(index_select), 1);
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 2; ++e) w.put(uint32_t(color.code[0][e][c]), m.color_bits);
    for (int e = 0; e < 2; ++e) w.put(uint32_t(alpha.code[0][e][3]), m.alpha_bits);
    // The first index set is always the narrower one.
    w.put_indices(index_select ? alpha_index : color_index, m.index_bits, 1);
    w.put_indices(index_select ? color_index : alpha_index, m.index2_bits, 1);
    best.error = error;
    w.copy_to(best.block);
}

// Per group of sixteen partitions and per texel: all ones in the lanes of the
// partitions that put the texel in subset 1 (and in subset 2), and each
// subset's reciprocal size per lane, for the two- and three-subset shapes.
struct RankTables {
    int16_t in[2][4][16][2][16];   // [three][group][texel][subset - 1][lane]
    float inv_count[2][4][3][16];  // [three][group][subset][lane]
};

constexpr RankTables make_rank_tables() {
    RankTables t{};
    for (int k = 0; k < 2; ++k)
        for (int p = 0; p < 64; ++p) {
            const uint32_t map = k == 0 ? SHAPES[p].two : SHAPES[p].three;
            int count[3] = {0, 0, 0};
            for (int i = 0; i < 16; ++i) {
                const int s = int((map >> (2 * i)) & 3);
                ++count[s];
                if (s > 0) t.in[k][p / 16][i][s - 1][p % 16] = -1;
            }
            for (int s = 0; s < 3; ++s)
                t.inv_count[k][p / 16][s][p % 16] = count[s] ? 1.0f / float(count[s]) : 0.0f;
        }
    return t;
}

constexpr RankTables RANK = make_rank_tables();

// Per partition and texel row: which of the row's four texels lie in subset 1
// (and 2), as a 4-bit pattern. Each 32 partitions are laid out so that the
// byte lookups below, once widened, come out in partition order.
struct RowPatterns {
    uint8_t idx[2][2][4][64];  // [three][subset - 1][row][byte]
};

constexpr RowPatterns make_row_patterns() {
    RowPatterns t{};
    for (int k = 0; k < 2; ++k)
        for (int p = 0; p < 64; ++p) {
            const uint32_t map = k == 0 ? SHAPES[p].two : SHAPES[p].three;
            // Widening interleaves bytes 0-7 and 16-23 into one vector, 8-15
            // and 24-31 into the next.
            const int e = p % 32, h = e % 16;
            const int at = 32 * (p / 32) + (e < 16 ? 0 : 8) + (h < 8 ? h : h + 8);
            for (int s = 1; s <= 2; ++s)
                for (int r = 0; r < 4; ++r) {
                    int m = 0;
                    for (int x = 0; x < 4; ++x)
                        if (int((map >> (2 * (4 * r + x))) & 3) == s) m |= 1 << x;
                    t.idx[k][s - 1][r][at] = uint8_t(m);
                }
        }
    return t;
}

constexpr RowPatterns ROW_PATTERNS = make_row_patterns();

// Per texel of a row: all ones in the lanes of the patterns that hold it.
constexpr std::array<std::array<int16_t, 16>, 4> make_pattern_has() {
    std::array<std::array<int16_t, 16>, 4> t{};
    for (int x = 0; x < 4; ++x)
        for (int m = 0; m < 16; ++m) t[size_t(x)][size_t(m)] = int16_t(m & (1 << x) ? -1 : 0);
    return t;
}

constexpr std::array<std::array<int16_t, 16>, 4> PATTERN_HAS_TABLE = make_pattern_has();
constexpr const std::array<int16_t, 16>* PATTERN_HAS = PATTERN_HAS_TABLE.data();

// Each partition's subset sums per channel, sixteen partitions to a vector:
// masked adds of 16-bit lanes (a subset of 8-bit texels sums below 4096).
template <int subsets, int channels>
BC7_INLINE void subset_sums(const Block& b, S16 (&first)[4][4], S16 (&second)[4][4]) {
    const int k = subsets - 2;
    for (int g = 0; g < 4; ++g) {
        S16 one[4] = {}, two[4] = {};
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            S16 in1, in2;
            std::memcpy(&in1, RANK.in[k][g][i][0], sizeof in1);
            std::memcpy(&in2, RANK.in[k][g][i][1], sizeof in2);
            for (int c = 0; c < channels; ++c) {
                const S16 v = S16{} + b.value[c][i];
                one[c] += in1 & v;
                if (subsets == 3) two[c] += in2 & v;
            }
        }
        for (int c = 0; c < channels; ++c) first[g][c] = one[c], second[g][c] = two[c];
    }
}

#if defined(__x86_64__)
// The same sums by table lookup: per row and channel, the sums of the row's
// texels for all sixteen patterns, split into low and high bytes, looked up
// for 32 partitions at a time. Its own function, since the byte lookup has
// no portable spelling that compiles to one instruction.
template <int subsets, int channels>
[[gnu::noinline, gnu::target("avx2")]] void subset_sums_avx2(const int16_t (&value)[4][16],
                                                             S16 (&first)[4][4],
                                                             S16 (&second)[4][4]) {
    const int k = subsets - 2;
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    __m256i has[4];
    for (int x = 0; x < 4; ++x)
        has[x] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(PATTERN_HAS[x].data()));
#pragma GCC unroll 4
    for (int c = 0; c < channels; ++c) {
        __m256i acc[2][4];
        for (auto& a : acc)
            for (auto& v : a) v = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            __m256i t = _mm256_setzero_si256();
            for (int x = 0; x < 4; ++x)
                t = _mm256_add_epi16(
                    t, _mm256_and_si256(_mm256_set1_epi16(value[c][4 * r + x]), has[x]));
            // Lanes: low bytes 0-7, high 0-7 | low 8-15, high 8-15; then each
            // byte table repeated in both lanes for the in-lane lookup.
            const __m256i packed = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(t, low_byte), _mm256_srli_epi16(t, 8)), 0xD8);
            const __m256i lo = _mm256_permute4x64_epi64(packed, 0x44),
                          hi = _mm256_permute4x64_epi64(packed, 0xEE);
            for (int s = 0; s < subsets - 1; ++s)
                for (int h = 0; h < 2; ++h) {
                    const __m256i idx = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i*>(&ROW_PATTERNS.idx[k][s][r][32 * h]));
                    const __m256i l = _mm256_shuffle_epi8(lo, idx),
                                  u = _mm256_shuffle_epi8(hi, idx);
                    acc[s][2 * h] = _mm256_add_epi16(acc[s][2 * h], _mm256_unpacklo_epi8(l, u));
                    acc[s][2 * h + 1] =
                        _mm256_add_epi16(acc[s][2 * h + 1], _mm256_unpackhi_epi8(l, u));
                }
        }
        for (int g = 0; g < 4; ++g) {
            std::memcpy(&first[g][c], &acc[0][g], sizeof(S16));
            if (subsets == 3) std::memcpy(&second[g][c], &acc[1][g], sizeof(S16));
        }
    }
}
#endif

// How far each partition's subsets are from lying on a line (lower is
// better): the spread around each subset's mean. The sum of squares over the
// block is the same for every partition, so only the squared subset sums over
// their sizes tell partitions apart; sixteen partitions at a time, the
// squares exact in floats. Subsets and channels are fixed per build of it,
// so its loops unroll whole.
constexpr V16 LANE_INDEX = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}};

template <int subsets, int channels, bool wide>
BC7_INLINE void rank_partitions(const Block& b, int count, int keep, int* out) {
    if (keep <= 0) return;
    const int k = subsets - 2;
    float score[64];
    S16 sums1[4][4], sums2[4][4];
#if defined(__x86_64__)
    if constexpr (wide)
        subset_sums_avx2<subsets, channels>(b.value, sums1, sums2);
    else
#endif
        subset_sums<subsets, channels>(b, sums1, sums2);
    // Per lane, the lowest score over the groups and the partition that has it.
    V16 lowest = splat(0.0f), lowest_at = splat(0.0f);
    float total[4];
    for (int c = 0; c < channels; ++c) total[c] = hsum(b.ch[c]);
    for (int g = 0; g < (count + 15) / 16; ++g) {
        const S16(&first)[4] = sums1[g];
        const S16(&second)[4] = sums2[g];
        V16 inv[3];
        for (int s = 0; s < 3; ++s) std::memcpy(&inv[s], RANK.inv_count[k][g][s], sizeof inv[s]);
        V16 explained = splat(0.0f);
        for (int c = 0; c < channels; ++c) {
            const V16 a = to_float(first[c]);
            V16 part = a * a * inv[1], rest = total[c] - a;
            if (subsets == 3) {
                const V16 d = to_float(second[c]);
                part += d * d * inv[2];
                rest -= d;
            }
            explained += b.w[c] * (part + rest * rest * inv[0]);
        }
        const V16 negated = -explained;
        std::memcpy(&score[16 * g], &negated, sizeof negated);
        const V16 at = LANE_INDEX + float(16 * g);
        if (g == 0) {
            lowest = negated;
            lowest_at = at;
        } else {
            const I16 lower = negated < lowest;
            lowest = select(lower, negated, lowest);
            lowest_at = select(lower, at, lowest_at);
        }
    }
    if (keep == 1) {
        // The lowest score, the earliest partition on ties: a strictly lower
        // score replaces a lane's, so each lane keeps its earliest.
        const float m = hmin(lowest);
        out[0] = int(hmin(select(lowest > splat(m), splat(64.0f), lowest_at)));
        return;
    }
    // The `keep` lowest scores in order, earlier partitions first on ties:
    // an insertion into a short list, no sort of all 64.
    int kept = 0;
    for (int p = 0; p < count; ++p) {
        if (kept == keep && !(score[p] < score[out[kept - 1]])) continue;
        int at = kept < keep ? kept++ : kept - 1;
        while (at > 0 && score[p] < score[out[at - 1]]) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = p;
    }
}
struct PresetPlan {
    int partitions;         // partitions fully tried per two-subset opaque mode
    int partitions3;        // partitions tried for three-subset mode 2 (0: none)
    int partitions_alpha;   // partitions tried for mode 7 (0: none)
    int refine;             // least-squares passes
    bool mode0;             // three-subset mode 0 too
    int partitions_mode3;   // of those, how many mode 3 tries beside mode 1
    bool mode4;             // mode 4 beside mode 5 for blocks with alpha
    bool rotations;         // every channel rotation of modes 4 and 5
    bool opaque_45;         // modes 4 and 5 for opaque blocks too
    float good_enough;      // weighted error per texel under which the search stops early
    float good_enough_two;  // the same, for going on to two subsets after three
    float settle;           // weighted error per texel under which a fit is not refined
    float give_up;          // how far past the best so far a first fit may be and still be refined
};

// Mode 2's three subsets find the sharp edges of graphics that two subsets
// miss, so the default preset tries the best of each; mode 3, and mode 4
// beside mode 5, add little below the slow presets for their cost. Below the
// slow presets a block stops at an error that adds little to a picture's
// (about 2 per channel), and such blocks are not refined either. The
// default preset leaves mode 1 to the blocks that three subsets still fit
// badly (about 11 per channel): below that it seldom wins, and by little,
// for about a fifth of the frame's time; and it refines only first fits
// near the best. The
// slowest preset searches every index of the sixteen best partitions per
// mode: past those, the ranking's later partitions win too seldom to pay
// for the fourfold time.
constexpr PresetPlan PLANS[BC7_PRESET_COUNT] = {
    {0, 0, 0, 0, false, 0, false, false, false, 1e30f, 1e30f, 0.0f,
     2.0f},  // ultrafast: mode 6 (and 5 for alpha)
    {1, 0, 0, 1, false, 0, false, false, false, 32.0f, 32.0f, 32.0f, 2.0f},
    {1, 1, 2, 1, false, 0, false, false, false, 32.0f, 32.0f, 32.0f, 2.0f},
    {1, 1, 3, 1, false, 0, false, false, false, 16.0f, 384.0f, 16.0f, 1.25f},
    {8, 8, 8, 3, true, 8, true, true, true, 0.25f, 0.25f, 0.0f, 2.0f},
    {16, 16, 16, 4, true, 16, true, true, true, 0.0f, 0.0f, 0.0f, 2.0f},
};

// One colour over the whole block, the common case in graphics and flat
// areas: mode 5 reaches every 8-bit channel value exactly at its first
// interpolated weight, and keeps alpha at full precision, so no search can
// do better and the block costs a table lookup.
// Per 8-bit value, the two 7-bit colour codes (low code in bits 0-6) whose
// first interpolated weight decodes to it, the closest pair where several do.
// One pass over every pair, at compile time.
constexpr std::array<uint16_t, 256> make_solid_pairs() {
    std::array<uint16_t, 256> t{};
    std::array<int, 256> spread{};
    for (int& d : spread) d = 1 << 30;
    for (int a = 0; a < 128; ++a)
        for (int b = 0; b < 128; ++b) {
            const int got = ((64 - W2[1]) * expand(a, 7) + W2[1] * expand(b, 7) + 32) >> 6;
            const int d = a > b ? a - b : b - a;
            if (d < spread[size_t(got)]) {
                spread[size_t(got)] = d;
                t[size_t(got)] = uint16_t(a | b << 7);
            }
        }
    return t;
}

constexpr std::array<uint16_t, 256> SOLID_PAIRS = make_solid_pairs();

bool is_solid(const uint8_t* rgba) {
    typedef uint32_t U4 __attribute__((vector_size(16)));
    U4 row[4];
    std::memcpy(row, rgba, sizeof row);
    const U4 first = U4{} + row[0][0];
    const U4 diff = (row[0] ^ first) | (row[1] ^ first) | (row[2] ^ first) | (row[3] ^ first);
    uint64_t half[2];
    std::memcpy(half, &diff, sizeof half);
    return (half[0] | half[1]) == 0;
}

// Mode 5, no rotation: the colour pairs, alpha twice, colour index 1
// everywhere (the anchor keeps its low bit) and alpha index 0.
void encode_solid(const uint8_t* rgba, uint8_t* out) {
    const uint64_t a = rgba[3];
    const uint64_t lo = (1u << 5) | uint64_t(SOLID_PAIRS[rgba[0]]) << 8 |
                        uint64_t(SOLID_PAIRS[rgba[1]]) << 22 |
                        uint64_t(SOLID_PAIRS[rgba[2]]) << 36 | a << 50 | a << 58;
    // Block bits 66 (the anchor's one bit) and 67, 69 .. 95 (the low bit of each 2-bit index).
    constexpr uint64_t COLOUR_INDICES = 0xAAAAAAACull;
    const uint64_t hi = a >> 6 | COLOUR_INDICES;
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
}

// A block's texels as channel vectors, texel vectors and 8-bit values.
BC7_INLINE void load_block(const uint8_t* rgba, Block& b) {
    // Whole-block shuffles and conversions rather than 64 scalar ones.
    typedef uint8_t B64 __attribute__((vector_size(64)));
    B64 all;
    std::memcpy(&all, rgba, sizeof all);
    const B16 lanes[4] = {__builtin_shufflevector(all, all, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40,
                                                  44, 48, 52, 56, 60),
                          __builtin_shufflevector(all, all, 1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41,
                                                  45, 49, 53, 57, 61),
                          __builtin_shufflevector(all, all, 2, 6, 10, 14, 18, 22, 26, 30, 34, 38,
                                                  42, 46, 50, 54, 58, 62),
                          __builtin_shufflevector(all, all, 3, 7, 11, 15, 19, 23, 27, 31, 35, 39,
                                                  43, 47, 51, 55, 59, 63)};
    for (int c = 0; c < 4; ++c) {
        b.ch[c] = to_float(lanes[c]);
        const S16 v = __builtin_convertvector(lanes[c], S16);
        std::memcpy(b.value[c], &v, sizeof v);
    }
    // The texels' channels in order are the pixels as they come.
    for (int q = 0; q < 4; ++q) {
        B16 four;
        std::memcpy(&four, rgba + 16 * q, sizeof four);
        const V16 f = to_float(four);
        std::memcpy(&b.px[4 * q], &f, sizeof f);
    }
    const B16 opaque = lanes[3] == 255;
    uint64_t half[2];
    std::memcpy(half, &opaque, sizeof half);
    b.opaque = (half[0] & half[1]) == ~uint64_t(0);
}

#if defined(__x86_64__)
// The same with AVX2's byte widening: GCC builds the portable conversions
// above from scalar byte moves, about a twentieth of the search's work. Its
// own function, as the search's template cannot take AVX2 code inline.
[[gnu::noinline, gnu::target("avx2")]] void load_block_avx2(const uint8_t* rgba, Block& b) {
    const __m128i by_channel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i raw[4], row[4];
    for (int q = 0; q < 4; ++q) {
        raw[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 16 * q));
        row[q] = _mm_shuffle_epi8(raw[q], by_channel);
    }
    // Each row's four texels per channel, then the channels across the rows.
    const __m128i rg01 = _mm_unpacklo_epi32(row[0], row[1]),
                  rg23 = _mm_unpacklo_epi32(row[2], row[3]);
    const __m128i ba01 = _mm_unpackhi_epi32(row[0], row[1]),
                  ba23 = _mm_unpackhi_epi32(row[2], row[3]);
    const __m128i lanes[4] = {_mm_unpacklo_epi64(rg01, rg23), _mm_unpackhi_epi64(rg01, rg23),
                              _mm_unpacklo_epi64(ba01, ba23), _mm_unpackhi_epi64(ba01, ba23)};
    for (int c = 0; c < 4; ++c) {
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lanes[c])),
                     hi = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lanes[c], 8)));
        std::memcpy(&b.ch[c].lo, &lo, sizeof lo);
        std::memcpy(&b.ch[c].hi, &hi, sizeof hi);
        const __m256i v = _mm256_cvtepu8_epi16(lanes[c]);
        std::memcpy(b.value[c], &v, sizeof v);
    }
    for (int q = 0; q < 4; ++q) {
        const __m256 first = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(raw[q])),
                     second = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(raw[q], 8)));
        std::memcpy(&b.px[4 * q], &first, sizeof first);
        std::memcpy(&b.px[4 * q + 2], &second, sizeof second);
    }
    b.opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(lanes[3], _mm_set1_epi8(-1))) == 0xFFFF;
}
#endif

// One block through the preset's search. Inlined whole into each build below.
template <bool wide>
[[gnu::always_inline]] inline void encode_block(const uint8_t* rgba, uint8_t* out,
                                                const Bc7Params& params) {
    Block b;
#if defined(__x86_64__)
    if constexpr (wide)
        load_block_avx2(rgba, b);
    else
#endif
        load_block(rgba, b);
    if (params.perceptual) {
        b.w[0] = 0.8f, b.w[1] = 1.4f, b.w[2] = 0.6f, b.w[3] = 1.2f;
    } else {
        b.w[0] = b.w[1] = b.w[2] = b.w[3] = 1.0f;
    }
    const V16 clear = 255.0f - b.ch[3];
    b.alpha_error = b.opaque ? 0.0f : b.w[3] * hsum(clear * clear);
    const PresetPlan& plan = PLANS[std::min(params.preset, BC7_PRESET_COUNT - 1)];
    // Only the slowest preset searches every index and p-bit choice: below it
    // the projected choice loses almost nothing, and up to the default preset
    // the nearest entry to the projection alone loses nothing measurable.
    const int fast = params.preset <= 3 ? 2 : params.preset == 4 ? 1 : 0;
    Candidate best;
    best.settle = plan.settle * 16.0f;
    best.give_up = plan.give_up;
    const float enough = plan.good_enough * 16.0f;

    if (params.only_mode >= 0) {
        const int mode = params.only_mode;
        const ModeInfo& m = MODES[mode];
        if (mode == 4 || mode == 5) {
            for (int rot = 0; rot < 4; ++rot)
                for (int sel = 0; sel <= m.index_select_bits; ++sel)
                    try_rotated(b, mode, rot, sel, plan.refine, fast, best);
        } else if (m.subsets == 1) {
            try_partitioned(b, mode, 0, plan.refine, fast, best);
        } else {
            int count = 1 << m.partition_bits, keep = std::min(count, std::max(plan.partitions, 1));
            int order[64];
            if (m.subsets == 3)
                rank_partitions<3, 3, wide>(b, count, keep, order);
            else if (m.alpha_bits)
                rank_partitions<2, 4, wide>(b, count, keep, order);
            else
                rank_partitions<2, 3, wide>(b, count, keep, order);
            for (int i = 0; i < keep; ++i)
                try_partitioned(b, mode, order[i], plan.refine, fast, best);
        }
        std::memcpy(out, best.block, 16);
        return;
    }

    // Mode 6 is refined only if it is still the best once the other modes
    // have been tried: a block that goes on past it is nearly always won by
    // one of them.
    const bool refine_6_last = b.opaque && !plan.opaque_45 && plan.refine > 0;
    try_partitioned(b, 6, 0, refine_6_last ? 0 : plan.refine, fast, best);
    const float mode_6_error = best.error;
    if (!b.opaque || plan.opaque_45) {
        const int rotations = plan.rotations ? 4 : 1;
        for (int rot = 0; rot < rotations && best.error > enough; ++rot) {
            try_rotated(b, 5, rot, 0, plan.refine, fast, best);
            if (plan.mode4)
                for (int sel = 0; sel < 2; ++sel)
                    try_rotated(b, 4, rot, sel, plan.refine, fast, best);
        }
    }
    int order[64];
    if (b.opaque) {
        // Three subsets first: the blocks mode 6 leaves are mostly where
        // three flat areas meet, which two subsets cannot follow.
        if (plan.partitions3 > 0 && best.error > enough) {
            rank_partitions<3, 3, wide>(b, 64, plan.partitions3, order);
            for (int i = 0; i < plan.partitions3; ++i) {
                try_partitioned(b, 2, order[i], plan.refine, fast, best);
                if (order[i] < 16 && plan.mode0)
                    try_partitioned(b, 0, order[i], plan.refine, fast, best);
            }
        }
        const float enough_two = plan.good_enough_two * 16.0f;
        if (plan.partitions > 0 && best.error > enough_two) {
            rank_partitions<2, 3, wide>(b, 64, plan.partitions, order);
            for (int i = 0; i < plan.partitions && best.error > enough_two; ++i) {
                try_partitioned(b, 1, order[i], plan.refine, fast, best);
                if (i < plan.partitions_mode3)
                    try_partitioned(b, 3, order[i], plan.refine, fast, best);
            }
        }
        if (refine_6_last && best.error == mode_6_error && best.error > best.settle)
            try_partitioned(b, 6, 0, plan.refine, fast, best);
    } else if (plan.partitions_alpha > 0 && best.error > enough) {
        rank_partitions<2, 4, wide>(b, 64, plan.partitions_alpha, order);
        for (int i = 0; i < plan.partitions_alpha; ++i)
            try_partitioned(b, 7, order[i], plan.refine, fast, best);
    }
    std::memcpy(out, best.block, 16);
}

// The same search built twice: for any x86-64, and with AVX2 (twice as wide
// vectors, no FMA so the results stay bit-identical).
__attribute__((flatten)) void encode_baseline(const uint8_t* rgba, uint8_t* out,
                                              const Bc7Params& params) {
    encode_block<false>(rgba, out, params);
}

#if defined(__x86_64__)
__attribute__((flatten, target("avx2"))) void encode_avx2(const uint8_t* rgba, uint8_t* out,
                                                          const Bc7Params& params) {
    encode_block<true>(rgba, out, params);
}
#endif

}  // namespace

bool bc7_avx2_available() {
#if defined(__x86_64__)
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void encode_bc7_blocks(const uint8_t* rgba, uint8_t* out, size_t count, const Bc7Params& params) {
#if defined(__x86_64__)
    const bool wide = params.path != Bc7Path::Baseline && bc7_avx2_available();
#endif
    // Flat areas come as runs of one colour, and such a block is the last
    // one's again.
    uint32_t solid_colour = 0;
    uint8_t solid_block[16];
    bool have_solid = false;
    for (size_t i = 0; i < count; ++i, rgba += 64, out += 16) {
        // Most blocks of graphics and flat areas; checked before the search's
        // large frame is set up.
        if (params.only_mode < 0 && is_solid(rgba)) {
            uint32_t colour;
            std::memcpy(&colour, rgba, sizeof colour);
            if (!have_solid || colour != solid_colour) {
                encode_solid(rgba, solid_block);
                solid_colour = colour;
                have_solid = true;
            }
            std::memcpy(out, solid_block, sizeof solid_block);
            continue;
        }
#if defined(__x86_64__)
        if (wide) {
            encode_avx2(rgba, out, params);
            continue;
        }
#endif
        encode_baseline(rgba, out, params);
    }
}

void encode_bc7_block(const uint8_t* rgba, uint8_t* out, const Bc7Params& params) {
    encode_bc7_blocks(rgba, out, 1, params);
}

}  // namespace vantrel::shim::hapr
