#pragma once
// The C allocator's share of the process: GStreamer, FFmpeg and Mesa allocate
// on their own streaming and decoder threads, outside our heap count. glibc
// gives each new thread that meets a busy arena an arena of its own (up to
// eight per core), and an arena keeps the pages of what was freed in it. Every
// clip launch starts a fresh set of decoder threads, so without a bound the
// resident size climbs in steps with each launch until every possible arena
// holds its high-water mark.

#include <optional>
#include <string_view>

namespace vantrel::base::c_heap {

// Enough arenas that the render, GUI and decoder threads seldom meet on one
// lock, few enough that what they keep stays a small multiple of one
// decoder's working set.
inline constexpr int ARENA_BOUND = 4;

// The arena bound to set, or none when the user tuned glibc's arenas through
// MALLOC_ARENA_MAX or GLIBC_TUNABLES (their values as given, none when unset).
std::optional<int> arena_bound_for(std::optional<std::string_view> malloc_arena_max,
                                   std::optional<std::string_view> glibc_tunables);

// Bounds the arena count for the rest of the process, unless the user chose one.
// Call it on the main thread before any other thread starts.
void bound_arenas();

// With glibc's defaults a freed block of several MiB is mapped fresh or trimmed
// back to the system each time, so a reader that allocates one per frame pays
// a page fault per few pages, more than the decode of a chunked 4K frame.
// Blocks up to MMAP_THRESHOLD then come from the arenas and stay for reuse.
// The trim threshold stays below a thread arena's heap (64 MiB on 64-bit):
// glibc trims a thread arena only once its free top reaches the threshold,
// so a higher one means a thread arena never gives anything back, and every
// arena a decoder thread ever used keeps its high-water mark.
inline constexpr int MMAP_THRESHOLD = 32 << 20;
inline constexpr int TRIM_THRESHOLD = 32 << 20;

// Sets both thresholds once, unless the user tuned glibc's allocator.
void keep_large_blocks_mapped();

// Hands the whole free pages of every arena back to the system. It takes each
// arena's lock in turn and may take milliseconds: call it only on a thread that
// may wait (a teardown thread), never on the GUI or render thread.
void return_free_pages();

}  // namespace vantrel::base::c_heap
