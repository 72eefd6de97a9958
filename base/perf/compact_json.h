#pragma once
// The compact JSON writer of the capture's exit records: members appended in
// the caller's order, no whitespace. Opening an object or array, or writing a
// value, puts the comma before it when it is not the first in its parent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json_write.h"

namespace vantrel::base::perf {

struct CompactJson {
    std::string out;
    bool first = true;

    void open(char c) {
        comma();
        out.push_back(c);
        first = true;
    }
    void close(char c) {
        out.push_back(c);
        first = false;
    }
    void comma() {
        if (!first) out.push_back(',');
        first = false;
    }
    void key(std::string_view k) {
        comma();
        append_json_string(out, k);
        out.push_back(':');
        first = true;
    }
    void raw(std::string_view v) {
        comma();
        out.append(v);
    }
    void u64(uint64_t v) { raw(fmt::format("{}", v)); }
    void boolean(bool v) { raw(v ? "true" : "false"); }
    void null() { raw("null"); }
    void string(std::string_view v) {
        comma();
        append_json_string(out, v);
    }
    void optional_string(const std::optional<std::string>& v) {
        if (v) {
            string(*v);
        } else {
            null();
        }
    }

    // A member: its key, then its value.
    void u64(std::string_view k, uint64_t v) {
        key(k);
        u64(v);
    }
    void boolean(std::string_view k, bool v) {
        key(k);
        boolean(v);
    }
    void string(std::string_view k, std::string_view v) {
        key(k);
        string(v);
    }
    void optional_u64(std::string_view k, std::optional<uint64_t> v) {
        key(k);
        if (v) {
            u64(*v);
        } else {
            null();
        }
    }
};

}  // namespace vantrel::base::perf
