#pragma once
// A record read and written through a table of its fields, one row a member in
// declaration order: the row's key, how it reads and writes the member, where a
// missing member is not simply the default what its absence sets, and where a
// member may be left out of the file when it is left out.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json_write.h"
#include "core/preset/json_tree.h"
#include "core/preset/values.h"

namespace vantrel::core::preset {

// The rows' keys, in the table's order, as the record shape rule reads them.
template <typename Field, size_t N>
std::array<std::string_view, N> field_keys(const std::array<Field, N>& fields) {
    std::array<std::string_view, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = fields[i].key;
    return out;
}

// Each member present is read by its row, the first failure ends the read;
// a missing one keeps the record's default unless its row says otherwise.
template <typename Record, typename Field, size_t N>
Read<Record> read_field_table(const JsonValue& value, std::string_view record,
                              const std::array<Field, N>& fields,
                              const std::array<std::string_view, N>& keys) {
    auto present = record_fields(value, record, keys);
    if (!present) return std::unexpected(present.error());
    Record out;
    for (size_t i = 0; i < N; ++i) {
        if (const JsonValue* v = (*present)[i]) {
            if (auto r = fields[i].read(*v, out); !r) return std::unexpected(std::move(r.error()));
        } else if constexpr (requires(const Field& f) { f.absent; }) {
            if (fields[i].absent) fields[i].absent(out);
        }
    }
    return out;
}

// One object, a member per row in the table's order; the first failure ends
// the write.
template <typename Record, typename Field, size_t N>
base::Result<void> write_field_table(base::JsonWriter& w, const Record& record,
                                     const std::array<Field, N>& fields) {
    w.begin_object();
    for (const auto& field : fields) {
        if (field.omitted && field.omitted(record)) continue;
        w.key(field.key);
        if (auto r = field.write(w, record); !r) return r;
    }
    w.end_object();
    return {};
}

}  // namespace vantrel::core::preset
