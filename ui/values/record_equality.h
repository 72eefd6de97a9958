/*
 * Chooses the comparison at compile time from the type: records, optionals, lists and pairs call
 * back into value_equal for their parts until a float, path or plain value is reached. The detail
 * traits supply the type tests, and the macro turns the result into a record's operator==.
 */
#pragma once
// Field-by-field equality for view-model records: floats by bit pattern,
// paths by components, lists by length then element by element. A record
// opts in by listing its fields in `fields()`.

#include <array>
#include <concepts>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/path_compare.h"
#include "core/app/deck_model.h"
#include "ui/values/float_bits.h"

namespace vantrel::ui::values {

// Declared ahead because the detail helpers call it for types such as float, whose lookup would
// not find a later definition.
template <class T>
bool value_equal(const T& a, const T& b);

namespace detail {
// Asks for fields() on a const object. A record that uses the macro needs it const, or it would
// fall to the final == branch and call itself without end.
template <class T>
concept HasFields = requires(const T& t) {
    t.fields();
};

// Compares in the order fields() lists them and stops at the first difference; an empty list is
// equal.
template <class Tuple, size_t... I>
bool tuples_equal(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    return (value_equal(std::get<I>(a), std::get<I>(b)) && ...);
}
template <class R>
bool ranges_equal(const R& a, const R& b) {
    // Checked first so that indexing b below stays in range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!value_equal(a[i], b[i])) return false;
    return true;
}
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T>
bool value_equal(const T& a, const T& b) {
    if constexpr (std::floating_point<T>) {
        return same_bits(a, b);
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
        // Identical strings settle it at once; the component comparison runs only when they
        // differ.
        return a.native() == b.native() || base::paths_equal(a, b);
    } else if constexpr (std::same_as<T, core::app::LookPulses>) {
        return value_equal(a.beat, b.beat) && value_equal(a.audio, b.audio);
    } else if constexpr (detail::HasFields<T>) {
        const auto fa = a.fields();
        const auto fb = b.fields();
        return detail::tuples_equal(fa, fb,
                                    std::make_index_sequence<std::tuple_size_v<decltype(fa)>>());
    } else if constexpr (detail::IsOptional<T>::value) {
        // Once both agree on having a value, testing a alone makes both dereferences valid.
        return a.has_value() == b.has_value() && (!a || value_equal(*a, *b));
    } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
        return detail::ranges_equal(a, b);
    } else if constexpr (detail::IsPair<T>::value) {
        return value_equal(a.first, b.first) && value_equal(a.second, b.second);
    } else {
        // Floats inside a type that ends up here follow that type's own ==, not the bit rule.
        return a == b;
    }
}

// Gives a record with `fields()` its equality.
#define VANTREL_RECORD_EQUALITY(Type)                      \
    friend bool operator==(const Type& a, const Type& b) { \
        return ::vantrel::ui::values::value_equal(a, b);   \
    }

}  // namespace vantrel::ui::values
