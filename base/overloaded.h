#pragma once
// The visitor made of lambdas, for std::visit over the variant types.

namespace vantrel::base {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vantrel::base
