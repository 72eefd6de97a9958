#pragma once
// Redaction of the support report: everything that could identify the
// machine, the user, the network, the live sources or the media on disk is
// replaced by fixed placeholders ("<uri>", "<path>", "<media>.mp4", ...), in
// five passes over the text. Pure text processing: any text in, a text out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core::diagnostics {

std::string redact_sensitive_references(std::string_view text);

// Every leftmost, non-overlapping occurrence of `needle` (ASCII case ignored).
std::string replace_case_insensitive(std::string_view text, std::string_view needle,
                                     std::string_view replacement);
// The same, but only where the occurrence is a whole name: neither neighbour is
// a letter, digit, '_', '-' or a byte of a multi-byte character.
std::string replace_name_case_insensitive(std::string_view text, std::string_view needle,
                                          std::string_view replacement);

// The machine's own names, read afresh for each export: every name the
// machine or the user goes by, as the environment, the host-name file, the
// kernel and the user database give them (a shell seldom exports HOSTNAME,
// and DHCP or a container names the host apart from the file), with the
// first label of a dotted host name too.
struct ExportSecrets {
    std::optional<std::string> home_dir;
    std::vector<std::string> user_names;
    std::vector<std::string> host_names;

    static ExportSecrets from_env(const std::filesystem::path& host_name_file = "/etc/hostname");
};

std::string scrub_for_export(std::string_view text, const ExportSecrets& secrets);

// Pieces of the passes, exposed for their own tests.
std::optional<std::string_view> media_extension_hint(std::string_view text);
bool path_root_candidate_at(std::string_view text, size_t pos);
struct PathRedaction {
    std::string replacement;
    size_t end = 0;
};
std::optional<PathRedaction> rooted_path_at(std::string_view text, std::string_view lowered,
                                            size_t start);
bool ipv6_literal_candidate(std::string_view s);

}  // namespace vantrel::core::diagnostics
