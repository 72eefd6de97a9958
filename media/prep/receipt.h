#pragma once
// The receipt beside every prepared file: which source it was made from, with
// which preset, and the size and modification time of both files. Readers
// trust a prepared file only while source, output and receipt agree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media/prep/output_lease.h"
#include "media/prep/prep_types.h"

namespace vantrel::media::prep {

inline constexpr uint32_t RECEIPT_VERSION = 2;
inline constexpr size_t RECEIPT_MAX_BYTES = 65536;
inline constexpr std::string_view RECEIPT_SUFFIX = ".vantrel-prep.json";

struct Stamp {
    uint64_t len = 0;
    uint64_t secs = 0;
    uint32_t nanos = 0;
    bool operator==(const Stamp&) const = default;

    static Result<Stamp> of(const struct stat& st);
    static Result<Stamp> of_path(const fs::path& path);
};

struct Observation {
    FileIdentity identity;
    int64_t ctime_secs = 0;
    int64_t ctime_nanos = 0;
    Stamp stamp;
    bool operator==(const Observation&) const = default;
    static Result<Observation> of(const fs::path& path);
};

struct SourceWitness {
    fs::path canonical;
    Observation observation;
    static Result<SourceWitness> open(const fs::path& source);
    Result<void> check_unchanged() const;
};

fs::path receipt_path(const fs::path& output);
Result<bool> path_missing(const fs::path& path);

struct PreparedReceipt {
    uint32_t version = RECEIPT_VERSION;
    fs::path source;
    fs::path output;
    MediaPrepPreset preset = MediaPrepPreset::HapR;
    Stamp source_stamp;
    Stamp output_stamp;
    fs::path caller_output;  // not stored in the file

    bool operator==(const PreparedReceipt&) const = default;

    const fs::path& output_as_named() const { return caller_output; }
    bool matches_preset(MediaPrepPreset p) const { return preset == p; }

    // The compact JSON form.
    Result<std::string> encode() const;
    // With `replacing`, the receipt file of that identity is replaced.
    Result<void> persist(const OutputLease& lease,
                         std::optional<FileIdentity> replacing = std::nullopt) const;
    static Result<PreparedReceipt> load(const fs::path& source, const fs::path& output);
    Result<void> verify(const fs::path& source, const CancelToken& cancel) const;
    // The output half of `verify`: the prepared file is still the one this
    // receipt describes. Gives that file's identity.
    Result<FileIdentity> verify_output() const;
    // The source is still the receipt's file, but it was written since.
    bool source_changed_since(const fs::path& source) const;
};

// Parses a receipt's bytes strictly (every key once, no others).
Result<PreparedReceipt> parse_receipt(std::string_view bytes);

// Refuses an output, or its receipt, that names the source itself.
Result<void> check_output_spares_source(const SourceWitness& witness, const fs::path& lease_output);
Result<PreparedReceipt> encoded(const SourceWitness& witness, const fs::path& lease_output,
                                MediaPrepPreset preset, const StagedOutput& staging,
                                const fs::path& job_output);

Result<void> discard_stale_receipt(const fs::path& source, const fs::path& output);

}  // namespace vantrel::media::prep
