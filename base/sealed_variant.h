#pragma once
// A std::variant whose copy, move, assignment and destruction are compiled once,
// in the one file that instantiates it, instead of in every file that passes
// one around. With a hundred alternatives each of those costs seconds of
// compile time and megabytes of object file in every user. Construction from
// an alternative goes straight to its in-place constructor, skipping the
// overload set std::variant builds over all alternatives for each argument type.
//
// The header that names the alternatives declares
//   extern template class base::SealedVariant<...>;
// and one .cpp includes sealed_variant_impl.h and defines
//   template class base::SealedVariant<...>;

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel::base {

template <class... Ts>
class SealedVariant : public std::variant<Ts...> {
  public:
    using Base = std::variant<Ts...>;

    template <class T>
    static constexpr bool IS_ALTERNATIVE = (std::is_same_v<std::remove_cvref_t<T>, Ts> || ...);

    SealedVariant() = default;

    template <class T>
    requires IS_ALTERNATIVE<T> SealedVariant(
        T&& value)  // NOLINT(google-explicit-constructor): converts like std::variant
        : Base(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(value)) {}

    template <class T, class... Args>
    explicit SealedVariant(std::in_place_type_t<T> type, Args&&... args)
        : Base(type, std::forward<Args>(args)...) {}

    template <size_t I, class... Args>
    explicit SealedVariant(std::in_place_index_t<I> index, Args&&... args)
        : Base(index, std::forward<Args>(args)...) {}

    SealedVariant(const SealedVariant& other);
    SealedVariant(SealedVariant&& other) noexcept((std::is_nothrow_move_constructible_v<Ts> &&
                                                   ...));
    SealedVariant& operator=(const SealedVariant& other);
    SealedVariant& operator=(SealedVariant&& other) noexcept(
        (std::is_nothrow_move_constructible_v<Ts> && ...) &&
        (std::is_nothrow_move_assignable_v<Ts> && ...));
    ~SealedVariant();

    template <class T>
    requires IS_ALTERNATIVE<T> SealedVariant& operator=(T&& value) {
        return *this = SealedVariant(std::forward<T>(value));
    }
};

}  // namespace vantrel::base

template <class... Ts>
struct std::variant_size<vantrel::base::SealedVariant<Ts...>>
    : std::integral_constant<size_t, sizeof...(Ts)> {};

template <size_t I, class... Ts>
struct std::variant_alternative<I, vantrel::base::SealedVariant<Ts...>>
    : std::variant_alternative<I, std::variant<Ts...>> {};
