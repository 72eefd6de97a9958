/*
 * Runs one table of addresses through normalized_https_url and compares either the exact returned
 * text or the refusal.
 */
#include "core/update/web_url.h"

#include <gtest/gtest.h>

namespace vantrel::core::update::web_url {
namespace {

TEST(NormalizedHttpsUrl, AcceptsOnlyPlainHttpsAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        // accepted: trimmed, query and fragment untouched
        {"https://example.org/path?q=a%20b#Frag", "https://example.org/path?q=a%20b#Frag"},
        {" \n\thttps://example.org/a\r\n ", "https://example.org/a"},
        {"\u00a0https://example.org/\u3000", "https://example.org/"},
        {"https://example.org:8443/x", "https://example.org:8443/x"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"https://example.org", "https://example.org"},
        {"https://example.org?x", "https://example.org?x"},
        // refused
        {"https://example.org/a b", nullptr},
        {"HTTPS://example.org/", nullptr},
        {"http://example.org/", nullptr},
        {"https://", nullptr},
        {"https:///path", nullptr},
        {"https://user@example.org/", nullptr},
        {"https://ex%61mple.org/", nullptr},
        {"https://bücher.example/", nullptr},
        {"https://-.-/", nullptr},
        {"https://example.org/a\tb", nullptr},
        {"https://example.org/a\nb", nullptr},
        {"https://example.org/a\u00a0b", nullptr},
        {"https://example.org/a\u0085b", nullptr},
        {"https://example.org/a\x7f", nullptr},
        {"https://example.org/\u0090", nullptr},
        {"https://example.org/\xff", nullptr},
        {"", nullptr},
        {" \n ", nullptr},
    };
    for (const auto& [input, expected] : cases) {
        auto r = normalized_https_url(input);
        // The pointer is tested, not the text, so an expected empty string would still count as
        // acceptance.
        if (expected) {
            EXPECT_EQ(r, std::optional<std::string>(expected)) << input;
        } else {
            EXPECT_EQ(r, std::nullopt) << input;
        }
    }
}

}  // namespace
}  // namespace vantrel::core::update::web_url
