/*
 * Carries one change to a sequence as plain data, one struct per kind of edit in a single variant,
 * with no range checks and no access to the clips themselves.
 */
#pragma once
// One edit of a sequence, as the sequence editor and the action vocabulary carry it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/time.h"

namespace vantrel::core::app {

// An index past the end appends: inserting at 5 into a one-clip sequence puts the new clip at
// index 1. A missing length is filled from the probed lengths before the edit is applied.
struct SequenceEditInsertClip {
    size_t at = 0;
    std::filesystem::path path;
    std::optional<base::Duration> length;  // the media length, when known
    bool operator==(const SequenceEditInsertClip&) const = default;
};
struct SequenceEditRemoveClip {
    size_t clip = 0;
    bool operator==(const SequenceEditRemoveClip&) const = default;
};
struct SequenceEditMoveClip {
    size_t from = 0;
    size_t to = 0;
    bool operator==(const SequenceEditMoveClip&) const = default;
};
struct SequenceEditSetLength {
    size_t clip = 0;
    base::Duration length;
    bool operator==(const SequenceEditSetLength&) const = default;
};
struct SequenceEditSetSourceIn {
    size_t clip = 0;
    base::Duration source_in;
    bool operator==(const SequenceEditSetSourceIn&) const = default;
};
struct SequenceEditSetFade {
    size_t clip = 0;
    base::Duration fade;
    bool operator==(const SequenceEditSetFade&) const = default;
};
struct SequenceEditAddHold {
    base::Duration at;  // a timeline position
    bool operator==(const SequenceEditAddHold&) const = default;
};
// Because the holds are sorted, other edits shift the index: with holds at 1 s and 6 s, adding one
// at 2 s moves the last from index 1 to 2.
struct SequenceEditRemoveHold {
    size_t clip = 0;
    size_t hold = 0;  // index into that clip's sorted holds
    bool operator==(const SequenceEditRemoveHold&) const = default;
};

using SequenceEdit =
    std::variant<SequenceEditInsertClip, SequenceEditRemoveClip, SequenceEditMoveClip,
                 SequenceEditSetLength, SequenceEditSetSourceIn, SequenceEditSetFade,
                 SequenceEditAddHold, SequenceEditRemoveHold>;

}  // namespace vantrel::core::app
