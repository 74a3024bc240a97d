#include "backend/reply_json.hpp"

#include <gtest/gtest.h>

namespace kestrova::backend {
namespace {

TEST(StringMember, ReadsOnlyStringMembersOfObjects)
{
    const struct {
        std::string body;
        std::optional<std::string> value;
    } cases[] = {
        {R"({"machine_id":"m-1"})", "m-1"},
        {R"({"machine_id":""})", ""},
        {R"({"other":1,"machine_id":"m-2"})", "m-2"},
        {R"({"machine_id":null})", std::nullopt},
        {R"({"machine_id":42})", std::nullopt},
        {R"({"machine_id":true})", std::nullopt},
        {R"({"machine_id":["m-1"]})", std::nullopt},
        {R"({"machine_id":{"id":"m-1"}})", std::nullopt},
        {R"({"Machine_ID":"m-1"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(["machine_id","m-1"])", std::nullopt},
        {R"("machine_id")", std::nullopt},
        {R"(<html>Bad Gateway</html>)", std::nullopt},
        {R"({"machine_id":"m-1")", std::nullopt},
        {"", std::nullopt},
        {"{\"machine_id\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringMember(c.body, "machine_id"), c.value) << c.body;
}

TEST(TrueMember, OnlyTheValueTrueCounts)
{
    const struct {
        std::string body;
        bool isTrue;
    } cases[] = {
        {R"({"success":true})", true},
        {R"({"error":"x","success":true})", true},
        {R"({"success":false})", false},
        {R"({"success":"true"})", false},
        {R"({"success":1})", false},
        {R"({"success":null})", false},
        {R"({})", false},
        {R"([true])", false},
        {R"(true)", false},
        {R"({"success":true)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTrueMember(c.body, "success"), c.isTrue) << c.body;
}

} // namespace
} // namespace kestrova::backend
