#pragma once
// A message of any type, so element trees need not know the window's message
// type. Views attach typed values; the dispatcher hands them back typed.

#include <any>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel::ui::element {

class Message {
  public:
    Message() = default;
    template <class M>
    requires(!std::is_same_v<std::decay_t<M>, Message>) Message(M&& m)
        : value_(std::forward<M>(m)) {}

    bool empty() const { return !value_.has_value(); }
    template <class M>
    bool holds() const {
        return value_.type() == typeid(M);
    }
    // The typed value, or null when the message is of another type.
    template <class M>
    const M* get() const {
        return std::any_cast<M>(&value_);
    }

  private:
    std::any value_;
};

// Builds the message a control sends from the value it produces.
template <class T>
using MessageFn = std::function<Message(T)>;

}  // namespace vantrel::ui::element
