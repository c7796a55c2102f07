/*
 * Checks the two lookups on a parsed JSON value. json_member<T> gives a member's value only when
 * the key is there and the member already holds that type: bool, string or an unsigned integer;
 * any other type, null or a missing key gives nullopt. find_member returns a pointer to a member,
 * or null. A value that is not an object has no members for either of them. The lookups work on
 * both nlohmann::json and ordered_json.
 */
#include <moldura/json_member.hpp>

#include <gtest/gtest.h>

namespace moldura {
namespace {

TEST(JsonMember, AMemberReadsOnlyAsTheTypeItHolds)
{
    const auto object = nlohmann::json::parse(
        R"({"flag": true, "no": false, "name": "sorvi", "id": 7, "negative": -7, "fraction": 1.5, "none": null})");
    EXPECT_EQ(json_member<bool>(object, "flag"), true);
    EXPECT_EQ(json_member<bool>(object, "no"), false);
    EXPECT_EQ(json_member<std::string>(object, "name"), "sorvi");
    EXPECT_EQ(json_member<std::uint64_t>(object, "id"), 7u);

    EXPECT_EQ(json_member<bool>(object, "name"), std::nullopt);
    EXPECT_EQ(json_member<bool>(object, "id"), std::nullopt);
    EXPECT_EQ(json_member<std::string>(object, "flag"), std::nullopt);
    EXPECT_EQ(json_member<std::string>(object, "none"), std::nullopt);
    // A negative number and a fraction are not turned into an unsigned integer; they give nullopt
    // instead.
    EXPECT_EQ(json_member<std::uint64_t>(object, "negative"), std::nullopt);
    EXPECT_EQ(json_member<std::uint64_t>(object, "fraction"), std::nullopt);
    EXPECT_EQ(json_member<std::uint64_t>(object, "name"), std::nullopt);
    EXPECT_EQ(json_member<bool>(object, "missing"), std::nullopt);
}

TEST(JsonMember, AValueThatIsNoObjectHasNoMembers)
{
    // An array that holds "flag" as an element still has no member named "flag", just like the
    // scalars.
    for (const char* text : { "null", "true", "3", "\"flag\"", R"(["flag", true])" }) {
        SCOPED_TRACE(text);
        const auto value = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(find_member(value, "flag"), nullptr);
        EXPECT_EQ(json_member<bool>(value, "flag"), std::nullopt);
    }
    const auto object = nlohmann::ordered_json::parse(R"({"target": {"label": "workspace"}})");
    // The pointer from find_member lets a nested object be read with json_member in turn.
    const auto* target = find_member(object, "target");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(json_member<std::string>(*target, "label"), "workspace");
}

} // namespace
} // namespace moldura
