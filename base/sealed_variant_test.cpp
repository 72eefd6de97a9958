/*
 * Instantiates the wrapper over three small alternatives and checks that it acts like a plain
 * std::variant. Compile-time checks cover the traits and conversions; one test then carries a few
 * values through copy, move, assignment and visiting, using a shared_ptr's use count to see when
 * alternatives are destroyed.
 */
#include "base/sealed_variant.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sealed_variant_impl.h"

namespace {

struct Name {
    std::string text;
};
struct Ids {
    std::vector<int> values;
};
struct Handle {
    std::shared_ptr<int> ptr;
};

}  // namespace

// Stands outside the unnamed namespace because an explicit instantiation must appear in a
// namespace enclosing the template.
template class vantrel::base::SealedVariant<Name, Ids, Handle>;

namespace vantrel::base {
namespace {

using Value = SealedVariant<Name, Ids, Handle>;

static_assert(std::variant_size_v<Value> == 3);
static_assert(std::is_same_v<std::variant_alternative_t<1, Value>, Ids>);
static_assert(std::is_nothrow_move_constructible_v<Value>);
static_assert(std::is_convertible_v<Name, Value>);
static_assert(!std::is_convertible_v<std::string, Value>,
              "only the alternatives themselves convert");

TEST(SealedVariant, BehavesAsTheVariantItWraps) {
    Value value = Ids{{1, 2, 3}};
    EXPECT_EQ(value.index(), 1u);
    ASSERT_TRUE(std::holds_alternative<Ids>(value));
    EXPECT_EQ(std::get<Ids>(value).values.size(), 3u);

    Value copy = value;
    std::get<Ids>(copy).values.push_back(4);
    EXPECT_EQ(std::get<Ids>(value).values.size(), 3u) << "a copy shares nothing with its source";

    auto shared = std::make_shared<int>(7);
    value = Handle{shared};
    EXPECT_EQ(value.index(), 2u);
    // The two owners are the local pointer and the Handle inside value.
    EXPECT_EQ(shared.use_count(), 2);

    Value moved = std::move(value);
    EXPECT_EQ(shared.use_count(), 2) << "a move hands the alternative over without copying it";
    // The moved-from value still holds a Handle, but with an empty pointer, so replacing it
    // releases nothing and the count stays 2.
    value = Name{"after"};
    EXPECT_EQ(shared.use_count(), 2);
    moved = value;
    EXPECT_EQ(shared.use_count(), 1) << "assigning over an alternative destroys it";

    const auto length = std::visit(
        [](const auto& alternative) -> size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, Name>)
                return alternative.text.size();
            return 0;
        },
        moved);
    EXPECT_EQ(length, 5u);
    EXPECT_NE(std::get_if<Name>(&moved), nullptr);
    EXPECT_EQ(std::get_if<Ids>(&moved), nullptr);

    Value placed{std::in_place_type<Ids>, std::vector<int>{9}};
    EXPECT_EQ(std::get<1>(placed).values.front(), 9);
    // Default construction picks the first alternative, Name.
    EXPECT_EQ(Value{}.index(), 0u);
}

}  // namespace
}  // namespace vantrel::base
