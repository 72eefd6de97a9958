#include "shim/hapr/bc7_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel::hapr {

namespace {

struct PartitionShape {
    uint32_t two;     // subset of each texel, 2 bits per texel, two-subset partitions
    uint32_t three;   // the same for three-subset partitions
    uint32_t anchors; // nibbles: two-subset anchor, three-subset second and third anchors
};

constexpr PartitionShape SHAPES[64] = {
    {0x50505050, 0xAA685050, 0xF3F},    {0x40404040, 0x6A5A5040, 0x83F},
    {0x54545454, 0x5A5A4200, 0x8FF},    {0x54505040, 0x5450A0A8, 0x3FF},
    {0x50404000, 0xA5A50000, 0xF8F},    {0x55545450, 0xA0A05050, 0xF3F},
    {0x55545040, 0x5555A0A0, 0x3FF},    {0x54504000, 0x5A5A5050, 0x8FF},
    {0x50400000, 0xAA550000, 0xF8F},    {0x55555450, 0xAA555500, 0xF8F},
    {0x55544000, 0xAAAA5500, 0xF6F},    {0x54400000, 0x90909090, 0xF6F},
    {0x55555440, 0x94949494, 0xF6F},    {0x55550000, 0xA4A4A4A4, 0xF5F},
    {0x55555500, 0xA9A59450, 0xF3F},    {0x55000000, 0x2A0A4250, 0x83F},
    {0x55150100, 0xA5945040, 0xF3F},    {0x00004054, 0x0A425054, 0x832},
    {0x15010000, 0xA5A5A500, 0xF88},    {0x00405054, 0x55A0A0A0, 0x3F2},
    {0x00004050, 0xA8A85454, 0xF32},    {0x15050100, 0x6A6A4040, 0x838},
    {0x05010000, 0xA4A45000, 0xF68},    {0x40505054, 0x1A1A0500, 0x8AF},
    {0x00404050, 0x0050A4A4, 0x352},    {0x05010100, 0xAAA59090, 0xF88},
    {0x14141414, 0x14696914, 0x682},    {0x05141450, 0x69691400, 0xA62},
    {0x01155440, 0xA08585A0, 0xF88},    {0x00555500, 0xAA821414, 0xF58},
    {0x15014054, 0x50A4A450, 0xAF2},    {0x05414150, 0x6A5A0200, 0x8F2},
    {0x44444444, 0xA9A58000, 0xF8F},    {0x55005500, 0x5090A0A8, 0x3FF},
    {0x11441144, 0xA8A09050, 0xF36},    {0x05055050, 0x24242424, 0xA58},
    {0x05500550, 0x00AA5500, 0xA62},    {0x11114444, 0x24924924, 0x8A8},
    {0x41144114, 0x24499224, 0x98F},    {0x44111144, 0x50A50A50, 0xAFF},
    {0x15055054, 0x500AA550, 0x6F2},    {0x01055040, 0xAAAA4444, 0xF38},
    {0x05041050, 0x66660000, 0x8F2},    {0x05455150, 0xA5A0A5A0, 0xF52},
    {0x14414114, 0x50A050A0, 0x3F2},    {0x50050550, 0x69286928, 0x6FF},
    {0x41411414, 0x44AAAA44, 0x6FF},    {0x00141400, 0x66666600, 0x8F6},
    {0x00041504, 0xAA444444, 0xF36},    {0x00105410, 0x54A854A8, 0x3F2},
    {0x10541000, 0x95809580, 0xF56},    {0x04150400, 0x96969600, 0xF58},
    {0x50410514, 0xA85454A8, 0xF5F},    {0x41051450, 0x80959580, 0xF8F},
    {0x05415014, 0xAA141414, 0xF52},    {0x14054150, 0x96960000, 0xFA2},
    {0x41050514, 0xAAAA1414, 0xF5F},    {0x41505014, 0xA05050A0, 0xFAF},
    {0x40011554, 0xA0A5A5A0, 0xF8F},    {0x54150140, 0x96000000, 0xFDF},
    {0x50505500, 0x40804080, 0x3FF},    {0x00555050, 0xA9A8A9A8, 0xFC2},
    {0x15151010, 0xAAAAAA44, 0xF32},    {0x54540404, 0x2A4A5254, 0x83F},
};

int subset_of(int subsets, int partition, int texel) {
    if (subsets == 1) return 0;
    uint32_t map = subsets == 2 ? SHAPES[partition].two : SHAPES[partition].three;
    return int((map >> (2 * texel)) & 3);
}

int anchor_of(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    uint32_t a = SHAPES[partition].anchors;
    if (subsets == 2) return int(a & 15);
    return int((a >> (subset == 1 ? 4 : 8)) & 15);
}

constexpr uint8_t W2[4] = {0, 21, 43, 64};
constexpr uint8_t W3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t W4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const uint8_t* weights_for(int bits) { return bits == 2 ? W2 : bits == 3 ? W3 : W4; }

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

using Px = std::array<float, 4>;

// Set per call from the preset: the faster presets pick indices by projection
// and p-bits per endpoint instead of trying every choice.
thread_local bool FAST = false;

// One endpoint pair over a range of channels, quantized, with its indices.
struct SetFit {
    int code[2][4] = {};  // stored endpoint values (without p-bit)
    int pbit[2] = {0, 0};
    int value[2][4] = {};  // decoded 8-bit endpoint values
    uint8_t index[16] = {};
    float error = std::numeric_limits<float>::max();
};

int expand(int v, int n) { return n >= 8 ? v : (v << (8 - n)) | (v >> (2 * n - 8)); }

// The stored code of `bits` bits (plus p-bit p when p >= 0) whose decoded value is nearest x.
struct QuantEntry {
    uint8_t code, decoded;
};

// For every 8-bit target, the stored code whose expansion is nearest (the
// lowest on ties), per code width (4 to 8 bits) and p-bit (none, 0, 1).
const QuantEntry* quant_table(int bits, int p) {
    static const auto tables = [] {
        std::array<std::array<QuantEntry, 256>, 15> t{};
        for (int b = 4; b <= 8; ++b)
            for (int pi = 0; pi < 3; ++pi) {
                const int pbit = pi - 1;
                if (pbit >= 0 && b == 8) continue;
                const int n = b + (pbit >= 0 ? 1 : 0);
                for (int target = 0; target < 256; ++target) {
                    int best = 1 << 30;
                    for (int v = 0; v < (1 << b); ++v) {
                        const int d = expand(pbit >= 0 ? ((v << 1) | pbit) : v, n);
                        if (std::abs(d - target) < best) {
                            best = std::abs(d - target);
                            t[size_t((b - 4) * 3 + pi)][size_t(target)] = {uint8_t(v), uint8_t(d)};
                        }
                    }
                }
            }
        return t;
    }();
    return tables[size_t((bits - 4) * 3 + (p + 1))].data();
}

// The stored code of `bits` bits (plus p-bit p when p >= 0) whose decoded value is nearest x.
int quantize(float x, int bits, int p, int& decoded) {
    // x is never negative here, so adding a half and truncating rounds.
    const QuantEntry e = quant_table(bits, p)[std::min(int(x + 0.5f), 255)];
    decoded = e.decoded;
    return e.code;
}

struct Texels {
    const Px* px;
    const int* members;  // texel numbers of this subset
    int count;
};

constexpr float NO_FIT = std::numeric_limits<float>::max();

// Indices and error for decoded endpoints over channels [c0, c1); NO_FIT as
// soon as the error passes `limit`, since the caller then has a better block.
template <int c0, int c1>
float assign(const Texels& t, const int (&e)[2][4], int index_bits, const float* w, uint8_t* index, float limit) {
    const uint8_t* wt = weights_for(index_bits);
    const int n = 1 << index_bits;
    float pal[16][4];
    for (int i = 0; i < n; ++i)
        for (int c = c0; c < c1; ++c) pal[i][c] = float(((64 - wt[i]) * e[0][c] + wt[i] * e[1][c] + 32) >> 6);
    float total = 0;
    float dir[4] = {0, 0, 0, 0}, dd = 0;
    for (int c = c0; c < c1; ++c) {
        dir[c] = float(e[1][c] - e[0][c]);
        dd += w[c] * dir[c] * dir[c];
    }
    for (int k = 0; k < t.count; ++k) {
        const Px& p = t.px[t.members[k]];
        float best = std::numeric_limits<float>::max();
        int bi = 0;
        int lo = 0, hi = n - 1;
        if (FAST && dd > 0) {
            float dot = 0;
            for (int c = c0; c < c1; ++c) dot += w[c] * (p[size_t(c)] - float(e[0][c])) * dir[c];
            // The palette lies along that line, so the nearest entry is one
            // of the two around the texel's projection.
            lo = std::clamp(int(std::floor(dot / dd * float(n - 1))), 0, n - 2);
            hi = lo + 1;
        }
        for (int i = lo; i <= hi; ++i) {
            float err = 0;
            for (int c = c0; c < c1; ++c) {
                float d = pal[i][c] - p[size_t(c)];
                err += w[c] * d * d;
            }
            if (err < best) {
                best = err;
                bi = i;
            }
        }
        index[k] = uint8_t(bi);
        total += best;
        if (total > limit) return NO_FIT;
    }
    return total;
}

// Quantizes float endpoints under every allowed p-bit choice and keeps the best.
// With `keep_opaque` only p-bits of one are tried, the ones that let alpha reach 255.
template <int c0, int c1>
SetFit quantize_and_assign(const Texels& t, const float (&ep)[2][4], int bits, PBits pb, int index_bits,
                           const float* w, bool keep_opaque, float limit) {
    SetFit best;
    int combos = pb == PBits::None ? 1 : pb == PBits::Shared ? 2 : 4;
    int first = keep_opaque && pb != PBits::None ? combos - 1 : 0;
    if (FAST && pb != PBits::None && !keep_opaque) {
        // The p-bits that quantize the endpoints themselves best.
        int chosen = 0;
        for (int e = 0; e < 2; ++e) {
            int err[2] = {0, 0};
            for (int p = 0; p < 2; ++p)
                for (int c = c0; c < c1; ++c) {
                    int d = 0;
                    quantize(std::clamp(ep[e][c], 0.0f, 255.0f), bits, p, d);
                    err[p] += std::abs(d - int(std::lround(std::clamp(ep[e][c], 0.0f, 255.0f))));
                }
            if (pb == PBits::PerEndpoint && err[1] < err[0]) chosen |= 1 << e;
            if (pb == PBits::Shared) chosen += err[1] - err[0];
        }
        first = pb == PBits::Shared ? (chosen < 0 ? 1 : 0) : chosen;
        combos = first + 1;
    }
    for (int combo = first; combo < combos; ++combo) {
        SetFit f;
        for (int e = 0; e < 2; ++e) {
            int p = pb == PBits::None ? -1 : pb == PBits::Shared ? combo : ((combo >> e) & 1);
            f.pbit[e] = std::max(p, 0);
            for (int c = c0; c < c1; ++c) f.code[e][c] = quantize(std::clamp(ep[e][c], 0.0f, 255.0f), bits, p, f.value[e][c]);
        }
        f.error = assign<c0, c1>(t, f.value, index_bits, w, f.index, std::min(limit, best.error));
        if (f.error < best.error) best = f;
    }
    return best;
}

// Principal-axis endpoints of the texels over channels [c0, c1).
template <int c0, int c1>
void principal_endpoints(const Texels& t, float (&ep)[2][4]) {
    float mean[4] = {0, 0, 0, 0};
    for (int k = 0; k < t.count; ++k)
        for (int c = c0; c < c1; ++c) mean[c] += t.px[t.members[k]][size_t(c)];
    for (int c = c0; c < c1; ++c) mean[c] /= float(t.count);
    float cov[4][4] = {};
    for (int k = 0; k < t.count; ++k) {
        const Px& p = t.px[t.members[k]];
        for (int a = c0; a < c1; ++a)
            for (int b = c0; b < c1; ++b) cov[a][b] += (p[size_t(a)] - mean[a]) * (p[size_t(b)] - mean[b]);
    }
    float axis[4] = {0, 0, 0, 0};
    // Start from the channel with the widest spread so the iteration is stable.
    int widest = c0;
    for (int c = c0; c < c1; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    for (int c = c0; c < c1; ++c) axis[c] = cov[widest][c];
    float len = 0;
    for (int it = 0; it < (FAST ? 3 : 6); ++it) {
        float next[4] = {0, 0, 0, 0};
        for (int a = c0; a < c1; ++a)
            for (int b = c0; b < c1; ++b) next[a] += cov[a][b] * axis[b];
        len = 0;
        for (int c = c0; c < c1; ++c) len += next[c] * next[c];
        if (len <= 1e-12f) break;
        len = std::sqrt(len);
        for (int c = c0; c < c1; ++c) axis[c] = next[c] / len;
    }
    if (len <= 1e-12f) {
        for (int e = 0; e < 2; ++e)
            for (int c = c0; c < c1; ++c) ep[e][c] = mean[c];
        return;
    }
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (int k = 0; k < t.count; ++k) {
        const Px& p = t.px[t.members[k]];
        float d = 0;
        for (int c = c0; c < c1; ++c) d += (p[size_t(c)] - mean[c]) * axis[c];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    for (int c = c0; c < c1; ++c) {
        ep[0][c] = mean[c] + lo * axis[c];
        ep[1][c] = mean[c] + hi * axis[c];
    }
}

// Least-squares endpoints for fixed indices; false when the indices do not
// determine them (all equal).
template <int c0, int c1>
bool refit(const Texels& t, const uint8_t* index, int index_bits, float (&ep)[2][4]) {
    const uint8_t* wt = weights_for(index_bits);
    float aa = 0, ab = 0, bb = 0, ax[4] = {0, 0, 0, 0}, bx[4] = {0, 0, 0, 0};
    for (int k = 0; k < t.count; ++k) {
        float s = float(wt[index[k]]) / 64.0f, r = 1.0f - s;
        aa += r * r;
        ab += r * s;
        bb += s * s;
        for (int c = c0; c < c1; ++c) {
            ax[c] += r * t.px[t.members[k]][size_t(c)];
            bx[c] += s * t.px[t.members[k]][size_t(c)];
        }
    }
    float det = aa * bb - ab * ab;
    if (std::fabs(det) < 1e-6f) return false;
    for (int c = c0; c < c1; ++c) {
        ep[0][c] = (ax[c] * bb - bx[c] * ab) / det;
        ep[1][c] = (bx[c] * aa - ax[c] * ab) / det;
    }
    return true;
}

template <int c0, int c1>
SetFit fit_set_over(const Texels& t, int bits, PBits pb, int index_bits, const float* w, int refine, bool keep_opaque,
                    float limit) {
    float ep[2][4] = {};
    principal_endpoints<c0, c1>(t, ep);
    // Refinement seldom more than halves the error, so a first fit past twice
    // the limit is given up.
    SetFit best = quantize_and_assign<c0, c1>(t, ep, bits, pb, index_bits, w, keep_opaque,
                                              refine > 0 ? 2.0f * limit : limit);
    for (int it = 0; it < refine && best.error > 0 && best.error != NO_FIT; ++it) {
        if (!refit<c0, c1>(t, best.index, index_bits, ep)) break;
        SetFit f = quantize_and_assign<c0, c1>(t, ep, bits, pb, index_bits, w, keep_opaque, best.error);
        if (f.error >= best.error) break;
        best = f;
    }
    return best;
}

// Fixed channel ranges let the compiler unroll every per-channel loop. A fit
// whose error would pass `limit` comes back as NO_FIT.
SetFit fit_set(const Texels& t, int c0, int c1, int bits, PBits pb, int index_bits, const float* w, int refine,
              float limit, bool keep_opaque = false) {
    if (c0 == 3) return fit_set_over<3, 4>(t, bits, pb, index_bits, w, refine, keep_opaque, limit);
    if (c1 == 4) return fit_set_over<0, 4>(t, bits, pb, index_bits, w, refine, keep_opaque, limit);
    return fit_set_over<0, 3>(t, bits, pb, index_bits, w, refine, keep_opaque, limit);
}

class BitWriter {
public:
    // Writes the low `bits` (at most 32) bits of `value`.
    void put(uint32_t value, int bits) {
        const uint64_t v = uint64_t(value) & ((uint64_t(1) << bits) - 1);
        if (pos_ < 64) {
            word_[0] |= v << pos_;
            if (pos_ + bits > 64) word_[1] |= v >> (64 - pos_);
        } else {
            word_[1] |= v << (pos_ - 64);
        }
        pos_ += bits;
    }
    void copy_to(uint8_t* out) const {
        for (int i = 0; i < 16; ++i) out[i] = uint8_t(word_[i >> 3] >> (8 * (i & 7)));
    }
    int position() const { return pos_; }

private:
    uint64_t word_[2] = {0, 0};
    int pos_ = 0;
};

// Makes the anchor texel's top index bit zero by swapping the endpoints.
void fix_anchor(SetFit& f, int anchor_member, int index_bits, int c0, int c1, int count, bool swap_pbits) {
    const int top = (1 << index_bits) - 1;
    if (f.index[anchor_member] <= top >> 1) return;
    for (int c = c0; c < c1; ++c) {
        std::swap(f.code[0][c], f.code[1][c]);
        std::swap(f.value[0][c], f.value[1][c]);
    }
    if (swap_pbits) std::swap(f.pbit[0], f.pbit[1]);
    for (int k = 0; k < count; ++k) f.index[k] = uint8_t(top - f.index[k]);
}

struct Candidate {
    float error = std::numeric_limits<float>::max();
    uint8_t block[16] = {};
};

struct Block {
    Px px[16];
    float w[4];
    bool opaque;
};

// Modes 0, 1, 2, 3, 6 and 7: subsets, joint colour (and alpha for 6, 7).
void try_partitioned(const Block& b, int mode, int partition, int refine, Candidate& best) {
    const ModeInfo& m = MODES[mode];
    const int c1 = m.alpha_bits ? 4 : 3;
    int members[3][16], counts[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        int s = subset_of(m.subsets, partition, i);
        members[s][counts[s]++] = i;
    }
    SetFit fits[3];
    float error = 0;
    for (int s = 0; s < m.subsets; ++s) {
        Texels t{b.px, members[s], counts[s]};
        fits[s] = fit_set(t, 0, c1, m.color_bits, m.pbits, m.index_bits, b.w, refine, best.error - error,
                          c1 == 4 && b.opaque);
        if (fits[s].error == NO_FIT) return;
        error += fits[s].error;
        if (c1 == 3)
            for (int k = 0; k < counts[s]; ++k) {
                float d = 255.0f - b.px[members[s][k]][3];
                error += b.w[3] * d * d;
            }
        if (error >= best.error) return;
    }
    int slot_of[16];
    for (int s = 0; s < m.subsets; ++s)
        for (int k = 0; k < counts[s]; ++k) slot_of[members[s][k]] = k;
    for (int s = 0; s < m.subsets; ++s) {
        int anchor = anchor_of(m.subsets, partition, s);
        fix_anchor(fits[s], slot_of[anchor], m.index_bits, 0, c1, counts[s], m.pbits == PBits::PerEndpoint);
    }
    BitWriter w;
    w.put(1u << mode, mode + 1);
    w.put(uint32_t(partition), m.partition_bits);
    for (int c = 0; c < c1; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) w.put(uint32_t(fits[s].code[e][c]), c == 3 ? m.alpha_bits : m.color_bits);
    if (m.pbits == PBits::PerEndpoint)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) w.put(uint32_t(fits[s].pbit[e]), 1);
    if (m.pbits == PBits::Shared)
        for (int s = 0; s < m.subsets; ++s) w.put(uint32_t(fits[s].pbit[0]), 1);
    for (int i = 0; i < 16; ++i) {
        int s = subset_of(m.subsets, partition, i);
        bool anchor = anchor_of(m.subsets, partition, s) == i;
        w.put(fits[s].index[slot_of[i]], m.index_bits - (anchor ? 1 : 0));
    }
    best.error = error;
    w.copy_to(best.block);
}

// Modes 4 and 5: one subset, colour and alpha fitted apart, with a channel rotation.
void try_rotated(const Block& b, int mode, int rotation, int index_select, int refine, Candidate& best) {
    const ModeInfo& m = MODES[mode];
    Block r = b;
    if (rotation > 0) {
        for (auto& p : r.px) std::swap(p[size_t(rotation - 1)], p[3]);
        std::swap(r.w[rotation - 1], r.w[3]);
    }
    int members[16];
    for (int i = 0; i < 16; ++i) members[i] = i;
    Texels t{r.px, members, 16};
    const int color_index_bits = index_select ? m.index2_bits : m.index_bits;
    const int alpha_index_bits = index_select ? m.index_bits : m.index2_bits;
    SetFit color = fit_set(t, 0, 3, m.color_bits, PBits::None, color_index_bits, r.w, refine, best.error);
    if (color.error >= best.error) return;
    SetFit alpha = fit_set(t, 3, 4, m.alpha_bits, PBits::None, alpha_index_bits, r.w, refine, best.error - color.error);
    if (alpha.error == NO_FIT) return;
    const float error = color.error + alpha.error;
    if (error >= best.error) return;
    fix_anchor(color, 0, color_index_bits, 0, 3, 16, false);
    fix_anchor(alpha, 3 - 3, alpha_index_bits, 3, 4, 16, false);
    BitWriter w;
    w.put(1u << mode, mode + 1);
    w.put(uint32_t(rotation), 2);
    if (m.index_select_bits) w.put(uint32_t(index_select), 1);
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 2; ++e) w.put(uint32_t(color.code[e][c]), m.color_bits);
    for (int e = 0; e < 2; ++e) w.put(uint32_t(alpha.code[e][3]), m.alpha_bits);
    // The first index set is always the narrower one.
    const SetFit& first = index_select ? alpha : color;
    const SetFit& second = index_select ? color : alpha;
    for (int i = 0; i < 16; ++i) w.put(first.index[i], m.index_bits - (i == 0 ? 1 : 0));
    for (int i = 0; i < 16; ++i) w.put(second.index[i], m.index2_bits - (i == 0 ? 1 : 0));
    best.error = error;
    w.copy_to(best.block);
}

// Four floats in one register; plain SSE2 on every x86-64.
typedef float V4 __attribute__((vector_size(16)));

// How far each partition's subsets are from lying on a line (lower is better).
// Per partition, 0/1 weights of each texel for subsets 1 and 2 and the
// subsets' reciprocal sizes.
struct SubsetMasks {
    float mask[64][2][16];
    float inv_size[64][3];
};

const SubsetMasks& subset_masks(int subsets) {
    static const auto tables = [] {
        std::array<SubsetMasks, 2> t{};
        for (int k = 0; k < 2; ++k) {
            float size[64][3] = {};
            for (int p = 0; p < 64; ++p)
                for (int i = 0; i < 16; ++i) {
                    const int s = subset_of(k + 2, p, i);
                    size[p][s] += 1.0f;
                    if (s > 0) t[size_t(k)].mask[p][s - 1][i] = 1.0f;
                }
            for (int p = 0; p < 64; ++p)
                for (int s = 0; s < 3; ++s) t[size_t(k)].inv_size[p][s] = size[p][s] > 0 ? 1.0f / size[p][s] : 0.0f;
        }
        return t;
    }();
    return tables[size_t(subsets - 2)];
}

// The channel sums of one subset: all four channels at once, two partial
// sums so the additions need not wait on each other.
inline V4 masked_sum(const float* mask, const V4* px) {
    V4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (int i = 0; i < 16; i += 2) {
        a += mask[i] * px[i];
        b += mask[i + 1] * px[i + 1];
    }
    return a + b;
}

void rank_partitions(const Block& b, int subsets, int count, int channels, int keep, int* out) {
    // Spread around each subset's mean: cheap, and ranks well. The sum of
    // squares over the block is the same for every partition, so only the
    // squared subset sums over their sizes tell partitions apart.
    const SubsetMasks& masks = subset_masks(subsets);
    V4 px[16], total = {0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        px[i] = V4{b.px[i][0], b.px[i][1], b.px[i][2], b.px[i][3]};
        total += px[i];
    }
    const V4 w = {b.w[0], b.w[1], b.w[2], channels == 4 ? b.w[3] : 0.0f};
    float score[64];
    for (int p = 0; p < count; ++p) {
        const float* inv = masks.inv_size[p];
        V4 rest = total, part = {0, 0, 0, 0};
        for (int s = 1; s < subsets; ++s) {
            const V4 sum = masked_sum(masks.mask[p][s - 1], px);
            rest -= sum;
            part += sum * sum * inv[s];
        }
        const V4 explained = w * (part + rest * rest * inv[0]);
        score[p] = -((explained[0] + explained[1]) + (explained[2] + explained[3]));
    }
    // The `keep` lowest scores in order, earlier partitions first on ties:
    // an insertion into a short list, no sort of all 64.
    int kept = 0;
    if (keep <= 0) return;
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
    int partitions;        // partitions fully tried per two-subset opaque mode
    int partitions3;       // partitions tried for three-subset mode 2 (0: none)
    int partitions_alpha;  // partitions tried for mode 7 (0: none)
    int refine;            // least-squares passes
    bool mode0;            // three-subset mode 0 too
    int partitions_mode3;  // of those, how many mode 3 tries beside mode 1
    bool mode4;            // mode 4 beside mode 5 for blocks with alpha
    bool rotations;        // every channel rotation of modes 4 and 5
    bool opaque_45;        // modes 4 and 5 for opaque blocks too
    float good_enough;     // weighted error per texel under which the search stops early
};

// Mode 2's three subsets find the sharp edges of graphics that two subsets
// miss, so it earns more partitions than mode 1 at the default preset; mode 3
// adds little over mode 1 for its cost.
constexpr PresetPlan PLANS[BC7_PRESET_COUNT] = {
    {0, 0, 0, 0, false, 0, false, false, false, 1e30f},  // ultrafast: mode 6 (and 5 for alpha)
    {1, 0, 0, 1, false, 0, false, false, false, 16.0f},
    {2, 0, 2, 1, false, 1, true, false, false, 10.0f},
    {2, 3, 3, 1, false, 1, true, false, false, 6.0f},
    {8, 8, 8, 3, true, 8, true, true, true, 0.25f},
    {64, 64, 64, 4, true, 64, true, true, true, 0.0f},
};

// One colour over the whole block, the common case in graphics and flat
// areas: mode 5 reaches every 8-bit channel value exactly at its first
// interpolated weight, and keeps alpha at full precision, so no search can
// do better and the block costs a table lookup.
struct SolidPair {
    uint8_t lo, hi;  // 7-bit colour codes
};

const std::array<SolidPair, 256>& solid_pairs() {
    static const std::array<SolidPair, 256> table = [] {
        std::array<SolidPair, 256> t{};
        for (int v = 0; v < 256; ++v) {
            int best = 1 << 30;
            for (int a = 0; a < 128; ++a)
                for (int b = 0; b < 128; ++b) {
                    const int got = ((64 - W2[1]) * expand(a, 7) + W2[1] * expand(b, 7) + 32) >> 6;
                    const int err = std::abs(got - v) * 256 + std::abs(a - b);
                    if (err < best) {
                        best = err;
                        t[size_t(v)] = {uint8_t(a), uint8_t(b)};
                    }
                }
        }
        return t;
    }();
    return table;
}

bool is_solid(const uint8_t* rgba) {
    uint32_t first;
    std::memcpy(&first, rgba, 4);
    for (int i = 1; i < 16; ++i) {
        uint32_t px;
        std::memcpy(&px, rgba + 4 * i, 4);
        if (px != first) return false;
    }
    return true;
}

void encode_solid(const uint8_t* rgba, uint8_t* out) {
    const auto& pairs = solid_pairs();
    BitWriter w;
    w.put(1u << 5, 6);
    w.put(0, 2);  // no rotation
    for (int c = 0; c < 3; ++c) {
        w.put(pairs[rgba[c]].lo, 7);
        w.put(pairs[rgba[c]].hi, 7);
    }
    w.put(rgba[3], 8);
    w.put(rgba[3], 8);
    // Colour index 1 everywhere (the anchor keeps its low bit), alpha index 0.
    w.put(1, 1);
    for (int i = 1; i < 16; ++i) w.put(1, 2);
    w.put(0, 1);
    for (int i = 1; i < 16; ++i) w.put(0, 2);
    w.copy_to(out);
}

}  // namespace

void encode_bc7_block(const uint8_t* rgba, uint8_t* out, const Bc7Params& params) {
    if (params.only_mode < 0 && is_solid(rgba)) {
        encode_solid(rgba, out);
        return;
    }
    Block b;
    b.opaque = true;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) b.px[i][size_t(c)] = float(rgba[i * 4 + c]);
        b.opaque &= rgba[i * 4 + 3] == 255;
    }
    if (params.perceptual) {
        b.w[0] = 0.8f, b.w[1] = 1.4f, b.w[2] = 0.6f, b.w[3] = 1.2f;
    } else {
        b.w[0] = b.w[1] = b.w[2] = b.w[3] = 1.0f;
    }
    const PresetPlan& plan = PLANS[std::min(params.preset, BC7_PRESET_COUNT - 1)];
    FAST = params.preset <= 3;
    Candidate best;
    auto done = [&] { return best.error <= plan.good_enough * 16.0f; };

    if (params.only_mode >= 0) {
        const int mode = params.only_mode;
        const ModeInfo& m = MODES[mode];
        if (mode == 4 || mode == 5) {
            for (int rot = 0; rot < 4; ++rot)
                for (int sel = 0; sel <= m.index_select_bits; ++sel) try_rotated(b, mode, rot, sel, plan.refine, best);
        } else if (m.subsets == 1) {
            try_partitioned(b, mode, 0, plan.refine, best);
        } else {
            int count = 1 << m.partition_bits, keep = std::min(count, std::max(plan.partitions, 1));
            int order[64];
            rank_partitions(b, m.subsets, count, m.alpha_bits ? 4 : 3, keep, order);
            for (int i = 0; i < keep; ++i) try_partitioned(b, mode, order[i], plan.refine, best);
        }
        std::memcpy(out, best.block, 16);
        return;
    }

    try_partitioned(b, 6, 0, plan.refine, best);
    if (!b.opaque || plan.opaque_45) {
        const int rotations = plan.rotations ? 4 : 1;
        for (int rot = 0; rot < rotations && !done(); ++rot) {
            try_rotated(b, 5, rot, 0, plan.refine, best);
            if (plan.mode4)
                for (int sel = 0; sel < 2; ++sel) try_rotated(b, 4, rot, sel, plan.refine, best);
        }
    }
    int order[64];
    if (b.opaque) {
        if (plan.partitions > 0 && !done()) {
            rank_partitions(b, 2, 64, 3, plan.partitions, order);
            for (int i = 0; i < plan.partitions && !done(); ++i) {
                try_partitioned(b, 1, order[i], plan.refine, best);
                if (i < plan.partitions_mode3) try_partitioned(b, 3, order[i], plan.refine, best);
            }
        }
        if (plan.partitions3 > 0 && !done()) {
            rank_partitions(b, 3, 64, 3, plan.partitions3, order);
            for (int i = 0; i < plan.partitions3; ++i) {
                try_partitioned(b, 2, order[i], plan.refine, best);
                if (order[i] < 16 && plan.mode0) try_partitioned(b, 0, order[i], plan.refine, best);
            }
        }
    } else if (plan.partitions_alpha > 0 && !done()) {
        rank_partitions(b, 2, 64, 4, plan.partitions_alpha, order);
        for (int i = 0; i < plan.partitions_alpha; ++i) try_partitioned(b, 7, order[i], plan.refine, best);
    }
    std::memcpy(out, best.block, 16);
}

}  // namespace vantrel::hapr
