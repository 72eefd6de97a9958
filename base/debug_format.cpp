/*
 * Builds quoted, escaped text by walking the input one UTF-8 sequence at a time; a path takes the
 * same walk over its native bytes.
 */
#include "base/debug_format.h"

#include <fmt/format.h>

#include "base/text_checks.h"

namespace vantrel::base {

std::string debug_str(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        // A length of 0 sends this single byte out as hex and the walk resumes at the next one, so
        // a stray FF between letters costs none of them.
        size_t n = base::text::utf8_sequence_length(text, i);
        if (n == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (n == 1) {
            char c = text[i];
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                    } else {
                        out.push_back(c);
                    }
            }
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
    return out;
}

std::string debug_path(const std::filesystem::path& path) {
    return debug_str(path.native());
}

}  // namespace vantrel::base
