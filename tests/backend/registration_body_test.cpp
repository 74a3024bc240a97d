#include "backend/registration_body.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string_view>

namespace kestrova::backend {
namespace {

TEST(PlainPrice, AcceptsOnlyNonNegativeJsonNumbers)
{
    for (const char* price : {"50", "49.5", "0", "0.5", "100.00", "1e2", "2E-1", "12345678901234567890"})
        EXPECT_TRUE(isPlainPrice(price)) << price;
    for (const char* price : {"", " 50", "50 ", "\n50", "-5", "-0", "+5", "05", ".5", "5.", "1e", "0x10", "50,5",
             "50.5.5", "NaN", "Infinity", "fifty", "\"50\"", "50}", "50,\"vram_gb\":99", "50 //", "[50]", "null"})
        EXPECT_FALSE(isPlainPrice(price)) << price;
}

// Found by the registration fuzz target: the JSON parser ends its input at a NUL, so a number
// followed by a NUL and more bytes read as a number and went into the body unquoted.
TEST(PlainPrice, RefusesBytesAfterAnEmbeddedNul)
{
    using namespace std::string_view_literals;
    for (const auto price : {"0e40\r\0\0\0e4"sv, "50\0,\"vram_gb\":99"sv, "5\0 5"sv}) {
        EXPECT_FALSE(isPlainPrice(price)) << price.size();
        EXPECT_FALSE(registrationBody({.hostID = "uid-1", .gpuName = "GPU", .hourlyRate = std::string(price)}));
    }
}

TEST(RegistrationBody, MembersInOrderWithTheRateUnquotedAsTyped)
{
    const auto body = registrationBody(
        {.hostID = "uid-1", .gpuName = "NVIDIA GeForce RTX 4090", .vramGb = 24, .hourlyRate = "100.00"});
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"host_id":"uid-1","gpu_name":"NVIDIA GeForce RTX 4090","vram_gb":24,"hourly_rate":100.00})");
}

TEST(RegistrationBody, OutsideTextStaysInsideItsStrings)
{
    const auto body = registrationBody(
        {.hostID = "uid\",\"vram_gb\":1,\"x\":\"", .gpuName = "A\nB \xff\"", .vramGb = 12, .hourlyRate = "49.5"});
    ASSERT_TRUE(body);
    const auto parsed = nlohmann::ordered_json::parse(*body);
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed["host_id"], "uid\",\"vram_gb\":1,\"x\":\"");
    EXPECT_EQ(parsed["gpu_name"], "A\nB \xEF\xBF\xBD\""); // the stray byte becomes U+FFFD
    EXPECT_EQ(parsed["vram_gb"], 12);
    EXPECT_EQ(parsed["hourly_rate"], 49.5);
}

TEST(RegistrationBody, DriverAndCudaVersionsOnlyWhenKnown)
{
    const std::string head = R"({"host_id":"uid-1","gpu_name":"GPU","vram_gb":24,"hourly_rate":50)";
    const struct {
        std::optional<std::string> driver;
        std::optional<std::string> cuda;
        std::string body;
    } cases[] = {
        {"535.104.05", "12.2", head + R"(,"driver_version":"535.104.05","cuda_version":"12.2"})"},
        {"470.82.01", std::nullopt, head + R"(,"driver_version":"470.82.01"})"},
        {std::nullopt, "12.4", head + R"(,"cuda_version":"12.4"})"},
        {std::nullopt, std::nullopt, head + "}"},
    };
    for (const auto& c : cases) {
        const auto body = registrationBody({.hostID = "uid-1",
            .gpuName = "GPU",
            .hourlyRate = "50",
            .driverVersion = c.driver,
            .cudaVersion = c.cuda});
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, c.body);
    }
    const auto quoted = registrationBody({.hostID = "uid-1",
        .gpuName = "GPU",
        .hourlyRate = "50",
        .driverVersion = "1\",\"x\":\"",
        .cudaVersion = "\xff"});
    ASSERT_TRUE(quoted);
    const auto parsed = nlohmann::ordered_json::parse(*quoted);
    EXPECT_EQ(parsed.size(), 6u);
    EXPECT_EQ(parsed["driver_version"], "1\",\"x\":\"");
    EXPECT_EQ(parsed["cuda_version"], "\xEF\xBF\xBD");
}

TEST(RegistrationBody, NoBodyForARateThatIsNotAPlainNumber)
{
    EXPECT_FALSE(registrationBody({.hostID = "uid-1", .gpuName = "GPU", .hourlyRate = "50,\"vram_gb\":99"}));
    EXPECT_FALSE(registrationBody({.hostID = "uid-1", .gpuName = "GPU", .hourlyRate = ""}));
}

} // namespace
} // namespace kestrova::backend
