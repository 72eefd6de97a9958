/*
 * Defaults the copy, move, assignment and destructor outside the class, so each does what the
 * std::variant base does and is emitted where the template is explicitly instantiated.
 */
#pragma once
// The out-of-line members of SealedVariant, for the one .cpp that instantiates it.

#include "base/sealed_variant.h"

namespace vantrel::base {

template <class... Ts>
SealedVariant<Ts...>::SealedVariant(const SealedVariant&) = default;

// The condition has to repeat the declaration's noexcept, or this definition is rejected.
template <class... Ts>
SealedVariant<Ts...>::SealedVariant(SealedVariant&&) noexcept(
    (std::is_nothrow_move_constructible_v<Ts> && ...)) = default;

template <class... Ts>
SealedVariant<Ts...>& SealedVariant<Ts...>::operator=(const SealedVariant&) = default;

template <class... Ts>
SealedVariant<Ts...>& SealedVariant<Ts...>::operator=(SealedVariant&&) noexcept(
    (std::is_nothrow_move_constructible_v<Ts> && ...) &&
    (std::is_nothrow_move_assignable_v<Ts> && ...)) = default;

template <class... Ts>
SealedVariant<Ts...>::~SealedVariant() = default;

}  // namespace vantrel::base
