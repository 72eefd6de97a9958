#pragma once
// Reading a yes-or-no fact that every message type states: a table by variant
// index, built from the types, and a visit only for the types whose payload
// decides. The readers sit on every message's path.

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "ui/values/message.h"

namespace vantrel::ui::values {

// `FactOf` names the fact on a type (a captureless lambda taking a
// std::type_identity); `by_payload` answers the types that state ByPayload,
// so a type marked ByPayload without an answer does not build.
template <class FactOf, class ByPayload>
bool answer_message_fact(const IcedMessage& message, FactOf, ByPayload&& by_payload) {
    static constexpr auto TABLE = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<MessageFact, sizeof...(I)>{
            FactOf{}(std::type_identity<std::variant_alternative_t<I, IcedMessage>>{})...};
    }
    (std::make_index_sequence<ICED_MESSAGE_COUNT>());
    switch (TABLE[message.index()]) {
        case MessageFact::No:
            return false;
        case MessageFact::Yes:
            return true;
        case MessageFact::ByPayload:
            break;
    }
    return std::visit(
        [&]<class M>(const M& m) -> bool {
            if constexpr (FactOf{}(std::type_identity<M>{}) == MessageFact::ByPayload)
                return by_payload(m);
            else
                return false;
        },
        message);
}

// The answer for a fact that no message decides by its payload.
inline constexpr auto NO_PAYLOAD_ANSWER = []<class M>(const M&) -> bool {
    static_assert(!sizeof(M), "this fact has no payload-dependent answer");
    return false;
};

}  // namespace vantrel::ui::values
