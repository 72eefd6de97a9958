/*
 * Validates, decodes, trims and folds byte strings. utf8_sequence_length holds the one rule for
 * valid UTF-8; the validity check, the decoder and the lossy copy step by its result, so they
 * agree on where characters start. The Unicode trim builds on the decoder, while the plain trim
 * and the case folding treat single bytes. Both trims return views into the caller's text, which
 * must outlive them.
 */
#include "base/text_checks.h"

namespace vantrel::base::text {

namespace {
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes end here, and so do C0 and C1, which could only start overlong
        // forms.
        return 0;
    }
    // Must come before any following byte is read, or a sequence cut short would be read past the
    // end.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::pair<char32_t, size_t> decode_utf8_at(std::string_view s, size_t i) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) return {U'\uFFFD', 1};
    auto c = static_cast<unsigned char>(s[i]);
    if (n == 1) return {c, 1};
    // The mask keeps the first byte's payload bits: for E2 82 AC, n is 3, 0x0F leaves 2, and two
    // six-bit steps give 0x20AC.
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, n};
}

std::string_view trim_unicode_white_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, n] = decode_utf8_at(s, begin);
        if (!is_unicode_white_space(cp)) break;
        begin += n;
    }
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        auto [cp, n] = decode_utf8_at(s, i);
        i += n;
        // The walk runs forward only, so end advances past text and stays put over blanks; inner
        // blanks are taken in by the next text character.
        if (!is_unicode_white_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte only, so a valid character right after the bad byte is kept.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_whitespace(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace vantrel::base::text
