#include "server/request_bodies.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::server {
namespace {

// The error text a body is refused with, or "" when it is read.
template<class Body> std::string refusal(const std::string& text)
{
    auto body = readBody<Body>(text);
    if (body.ok())
        return "";
    EXPECT_EQ(body.error().kind, ErrorKind::badRequest) << text;
    return body.error().message;
}

struct Refusal {
    const char* name;
    std::string (*read)(const std::string&);
    std::string body;
    std::string expected;
};

TEST(RequestBodies, RefusedBodiesNameTheFirstMemberAtFault)
{
    const Refusal cases[] = {
        {"not json", refusal<OrderBody>, "{", "Body is not valid JSON"},
        {"array", refusal<OrderBody>, "[1]", "Body must be a JSON object"},
        {"empty text", refusal<RentalStartBody>, "", "Body is not valid JSON"},
        {"missing", refusal<OrderBody>, "{}", "Missing amount"},
        {"null is missing", refusal<OrderBody>, R"({"amount":null})", "Missing amount"},
        {"whole as text", refusal<OrderBody>, R"({"amount":"500"})", "amount must be a whole number"},
        {"whole with a fraction", refusal<OrderBody>, R"({"amount":75.9})", "amount must be a whole number"},
        {"whole below", refusal<OrderBody>, R"({"amount":0})", "amount must be between 1 and 500000"},
        {"whole beyond int64", refusal<OrderBody>, R"({"amount":18446744073709551615})",
            "amount must be between 1 and 500000"},
        {"whole huge float", refusal<OrderBody>, R"({"amount":1e300})", "amount must be a whole number"},
        {"text as number", refusal<RentalStopBody>, R"({"rental_id":7,"machine_id":"m"})",
            "rental_id must be a string"},
        {"empty text member", refusal<RentalStopBody>, R"({"rental_id":"","machine_id":"m"})",
            "rental_id must be 1 to 128 characters"},
        {"overlong text", refusal<RentalStopBody>,
            R"({"rental_id":")" + std::string(129, 'r') + R"(","machine_id":"m"})",
            "rental_id must be 1 to 128 characters"},
        {"members in declared order", refusal<RentalStopBody>, R"({"machine_id":5})", "Missing rental_id"},
        {"second member", refusal<RentalStopBody>, R"({"rental_id":"r"})", "Missing machine_id"},
        {"number as text", refusal<RegistrationBody>, R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":"5"})",
            "hourly_rate must be a number"},
        {"number below", refusal<RegistrationBody>, R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":0})",
            "hourly_rate is out of range"},
        {"optional text of the wrong type", refusal<RegistrationBody>,
            R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":5,"driver_version":550})",
            "driver_version must be a string"},
        {"optional whole out of range", refusal<RentalStartBody>, R"({"machine_id":"m","idle_minutes":0})",
            "idle_minutes must be between 1 and 43200"},
        {"flag as text", refusal<PauseBody>, R"({"paused":"yes"})", "paused must be true or false"},
        {"check after the member", refusal<ConnectionURLBody>, R"({"url":"javascript:void 0"})",
            "url must be an http(s) address"},
        {"check on a quote", refusal<ConnectionURLBody>, R"({"url":"https://a.example/\"x"})",
            "url must be an http(s) address"},
        {"member before the check", refusal<ConnectionURLBody>, R"({"url":""})", "url must be 1 to 2048 characters"},
        {"proof without signature", refusal<PaymentProofBody>,
            R"({"razorpay_payment_id":"p","razorpay_order_id":"o","amount_paid":5})", "Missing razorpay_signature"},
        {"checkout without order", refusal<CheckoutPayBody>, R"({"order":"o"})", "Missing order_id"},
        {"activity time overlong", refusal<ActivityBody>, R"({"last_activity":")" + std::string(65, '1') + R"("})",
            "last_activity must be 1 to 64 characters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.body), c.expected) << c.name;
}

TEST(RequestBodies, ReadMembersLandInTheirFields)
{
    auto registration = readBody<RegistrationBody>(std::string(
        R"({"host_id":"h1","gpu_name":"L4","vram_gb":24.0,"hourly_rate":49.5,"cuda_version":"12.4","extra":1})"));
    ASSERT_TRUE(registration.ok()) << registration.error().message;
    EXPECT_EQ(registration->hostID, "h1");
    EXPECT_EQ(registration->gpuName, "L4");
    EXPECT_EQ(registration->vramGb, 24) << "an integral float is a whole number";
    EXPECT_DOUBLE_EQ(registration->hourlyRate, 49.5);
    EXPECT_EQ(registration->driverVersion, "") << "absent optional text";
    EXPECT_EQ(registration->cudaVersion, "12.4");

    auto start = readBody<RentalStartBody>(std::string(R"({"machine_id":"m","max_minutes":90,"idle_minutes":null})"));
    ASSERT_TRUE(start.ok()) << start.error().message;
    EXPECT_EQ(start->machineID, "m");
    EXPECT_EQ(start->maxMinutes, 90);
    EXPECT_EQ(start->idleMinutes, std::nullopt) << "null optional whole";

    auto proof = readBody<PaymentProofBody>(std::string(
        R"({"razorpay_payment_id":"pay_1","razorpay_order_id":"order_1","razorpay_signature":"ab","amount_paid":0})"));
    ASSERT_TRUE(proof.ok()) << proof.error().message;
    EXPECT_EQ(proof->paymentID, "pay_1");
    EXPECT_EQ(proof->orderID, "order_1");
    EXPECT_EQ(proof->signature, "ab");

    auto pause = readBody<PauseBody>(parseObject(R"({"paused":true})").value());
    ASSERT_TRUE(pause.ok());
    EXPECT_TRUE(pause->paused);
}

} // namespace
} // namespace kestrova::server
