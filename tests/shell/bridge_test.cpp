#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using kestrova::shell::ArgKind;
using kestrova::shell::Bridge;
using kestrova::shell::BridgeArgs;
using nlohmann::json;

namespace {

Bridge sampleBridge()
{
    Bridge bridge;
    bridge.add("Echo", {ArgKind::text, ArgKind::text},
        [](const BridgeArgs& args) { return json(args[0].get<std::string>() + "|" + args[1].get<std::string>()); });
    bridge.add("Flag", {ArgKind::flag}, [](const BridgeArgs& args) { return json(!args[0].get<bool>()); });
    bridge.add("Nothing", {}, [](const BridgeArgs&) { return json(true); });
    bridge.add("Broken", {}, [](const BridgeArgs&) -> json { throw std::runtime_error("disk on fire"); });
    return bridge;
}

} // namespace

TEST(Bridge, ListsItsOperations)
{
    EXPECT_EQ(sampleBridge().names(), (std::vector<std::string>{"Broken", "Echo", "Flag", "Nothing"}));
}

TEST(Bridge, RunsWellFormedCalls)
{
    struct Case {
        const char* message;
        json expected;
    } cases[] = {
        {R"({"op":"Echo","args":["a","b"]})", "a|b"},
        {R"({"op":"Echo","args":["",""]})", "|"},
        {R"({"op":"Echo","args":["✅ ₹","\u0000x"]})", std::string("✅ ₹|\0x", 10)},
        {R"({"op":"Flag","args":[false]})", true},
        {R"({"op":"Nothing","args":[]})", true},
        {R"({"op":"Nothing","args":[],"extra":1})", true},
    };
    auto bridge = sampleBridge();
    for (const auto& c : cases) {
        auto prepared = bridge.prepare(json::parse(c.message));
        ASSERT_TRUE(prepared) << c.message << ": " << prepared.error().message;
        auto result = prepared.value()();
        ASSERT_TRUE(result) << c.message << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.message;
    }
}

TEST(Bridge, RejectsMalformedAndForeignCalls)
{
    struct Case {
        json message;
        const char* reason;
    } cases[] = {
        {json::parse(R"("Echo")"), "malformed"},
        {json::parse("null"), "malformed"},
        {json::value_t::discarded, "malformed"},
        {json::parse(R"({"args":[]})"), "malformed"},
        {json::parse(R"({"op":7,"args":[]})"), "malformed"},
        {json::parse(R"({"op":"shutdown","args":[]})"), "unknown operation \"shutdown\""},
        {json::parse(R"({"op":"echo","args":["a","b"]})"), "unknown operation"},
        {json::parse(R"({"op":"Echo"})"), "arguments must be a list"},
        {json::parse(R"({"op":"Echo","args":{"0":"a","1":"b"}})"), "arguments must be a list"},
        {json::parse(R"({"op":"Echo","args":["a"]})"), "takes 2 argument(s), got 1"},
        {json::parse(R"({"op":"Echo","args":["a","b","c"]})"), "takes 2 argument(s), got 3"},
        {json::parse(R"({"op":"Echo","args":[1,"b"]})"), "argument 1 has the wrong type"},
        {json::parse(R"({"op":"Echo","args":["a",null]})"), "argument 2 has the wrong type"},
        {json::parse(R"({"op":"Echo","args":["a",["b"]]})"), "argument 2 has the wrong type"},
        {json::parse(R"({"op":"Flag","args":["true"]})"), "argument 1 has the wrong type"},
        {json::parse(R"({"op":"Flag","args":[1]})"), "argument 1 has the wrong type"},
    };
    auto bridge = sampleBridge();
    for (const auto& c : cases) {
        auto prepared = bridge.prepare(c.message);
        ASSERT_FALSE(prepared) << c.message.dump();
        EXPECT_NE(prepared.error().message.find(c.reason), std::string::npos)
            << c.message.dump() << " → " << prepared.error().message;
    }
}

TEST(Bridge, HandlerFailureBecomesARejection)
{
    auto prepared = sampleBridge().prepare(json::parse(R"({"op":"Broken","args":[]})"));
    ASSERT_TRUE(prepared);
    auto result = prepared.value()();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Broken failed: disk on fire");
}
