// The JSON field readers: a key is read only when it is there with the type
// asked for; anything else gives nothing and never throws.
#include "kit/base/Json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace kestrava {
namespace {

using nlohmann::json;

struct Mode {
    static std::optional<Mode> fromRawValue(std::string_view raw) {
        return raw == "copy" ? std::optional(Mode{}) : std::nullopt;
    }
};

TEST(Json, FieldReadersFindTheKeyAndCheckItsType) {
    const json j = json::parse(R"({"s":"a","b":true,"n":1.5,"i":-3,"u":7,"null":null,
                                   "list":["x","y"],"mixed":["x",1],"o":{},"big":18446744073709551615})");
    EXPECT_EQ(Json::string(j, "s"), "a");
    EXPECT_EQ(Json::boolean(j, "b"), true);
    EXPECT_EQ(Json::number(j, "n"), 1.5);
    EXPECT_EQ(Json::number(j, "i"), -3.0);
    EXPECT_EQ(Json::int64(j, "i"), -3);
    EXPECT_EQ(Json::unsignedNumber(j, "u"), 7u);
    EXPECT_EQ(Json::strings(j, "list"), (std::vector<std::string>{"x", "y"}));
    EXPECT_NE(Json::object(j, "o"), nullptr);
    EXPECT_NE(Json::array(j, "list"), nullptr);

    // Missing, null, or another type: nothing.
    EXPECT_FALSE(Json::string(j, "missing"));
    EXPECT_FALSE(Json::string(j, "null"));
    EXPECT_FALSE(Json::string(j, "b"));
    EXPECT_FALSE(Json::boolean(j, "s"));
    EXPECT_FALSE(Json::number(j, "s"));
    EXPECT_FALSE(Json::int64(j, "n"));
    EXPECT_FALSE(Json::int64(j, "big"));
    EXPECT_EQ(Json::unsignedNumber(j, "big"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(Json::unsignedNumber(j, "i"));
    EXPECT_FALSE(Json::strings(j, "mixed"));
    EXPECT_EQ(Json::object(j, "list"), nullptr);
    EXPECT_EQ(Json::array(j, "o"), nullptr);

    // A null counts as there for `member`, as missing for `present`.
    EXPECT_NE(Json::member(j, "null"), nullptr);
    EXPECT_EQ(Json::present(j, "null"), nullptr);
    // Keys of something that is not an object are never there.
    EXPECT_EQ(Json::member(json::array({1}), "s"), nullptr);
    EXPECT_FALSE(Json::string(json("s"), "s"));
}

TEST(Json, ParseAndCasesGiveNothingForOtherText) {
    EXPECT_FALSE(Json::parse("{"));
    EXPECT_FALSE(Json::parse(""));
    EXPECT_EQ(Json::parse("[1]"), json::array({1}));
    EXPECT_TRUE(Json::asCase<Mode>(json("copy")));
    EXPECT_FALSE(Json::asCase<Mode>(json("Copy")));
    EXPECT_FALSE(Json::asCase<Mode>(json(1)));
}

} // namespace
} // namespace kestrava
