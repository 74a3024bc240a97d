// Every request to an https backend of a private authority is checked against the CA file the
// client was given, and against nothing else.
#include "tests/backend/client_operations.hpp"
#include "tests/support/test_authority.hpp"
#include "tests/support/tls_front.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace kestrova::backend {
namespace {

namespace fs = std::filesystem;
using kestrova::test::always;
using kestrova::test::ScriptedHttpServer;
using test::clientOperations;

class PrivateAuthority : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir);
        auto made = kestrova::test::makeTestAuthority(dir, "IP:127.0.0.1");
        ASSERT_TRUE(made) << made.error().message;
        authority = std::move(made).value();
        front.emplace(server.port(), authority.certificateFile, authority.keyFile);
    }
    void TearDown() override
    {
        front.reset();
        fs::remove_all(dir);
    }

    const fs::path dir = fs::temp_directory_path() / ("backend-trust-" + std::to_string(::getpid()));
    kestrova::test::TestAuthority authority;
    ScriptedHttpServer server{always(test::takenByEveryOperation())};
    std::optional<kestrova::test::TlsFront> front;
    const MachineCredentials machine{"m-1", "mt-1"};
};

TEST_F(PrivateAuthority, EveryRequestIsTakenWithTheCAFileAndNotSentWithout)
{
    const MarketplaceClient trusting(front->baseURL(), defaultIdleLimit, authority.caFile);
    const MarketplaceClient doubting(front->baseURL());
    for (const auto& operation : clientOperations()) {
        const auto before = server.requests().size();
        const auto refused = operation.call(doubting, machine, {});
        ASSERT_FALSE(refused) << operation.name << " trusted an authority it was not given";
        EXPECT_EQ(refused.error().kind, ErrorKind::unavailable) << operation.name;
        EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
        EXPECT_EQ(server.requests().size(), before) << operation.name << " went through";

        const auto taken = operation.call(trusting, machine, {});
        EXPECT_TRUE(taken) << operation.name << ": " << taken.error().message;
        EXPECT_EQ(server.requests().size(), before + 1) << operation.name;
    }
}

} // namespace
} // namespace kestrova::backend
