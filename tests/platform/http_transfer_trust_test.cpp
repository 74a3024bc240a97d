// An https peer is checked against the given CA file, and against nothing else.
#include "platform/http_transfer.hpp"

#include "tests/support/scripted_http_server.hpp"
#include "tests/support/test_authority.hpp"
#include "tests/support/tls_front.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HttpTransfer, ACAFileIsTrustedInsteadOfTheSystemsAuthorities)
{
    const fs::path dir = fs::temp_directory_path() / ("transfer-trust-" + std::to_string(::getpid()));
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "other");
    const auto ours = test::makeTestAuthority(dir / "ours", "IP:127.0.0.1");
    const auto other = test::makeTestAuthority(dir / "other", "IP:127.0.0.1");
    ASSERT_TRUE(ours && other) << (ours ? other : ours).error().message;
    test::ScriptedHttpServer server(test::always({.body = R"({"ok":true})"}));
    const test::TlsFront front(server.port(), ours->certificateFile, ours->keyFile);

    const struct {
        const char* name;
        std::string caFile;
        long status; // zero: refused before anything was sent
    } cases[] = {
        {"its own authority", ours->caFile, 200},
        {"the system's authorities", "", 0},
        {"another private authority", other->caFile, 0},
        {"a CA file that is not there", (dir / "missing.pem").string(), 0},
    };
    for (const auto& c : cases) {
        const auto reply = transfer({.url = front.baseURL() + "/x", .timeout = 10s, .caFile = c.caFile});
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.reason();
        EXPECT_EQ(reply.completed, c.status != 0) << c.name;
    }
    EXPECT_EQ(server.requests().size(), 1u) << "only the trusting exchange got through";
    fs::remove_all(dir);
}

} // namespace
} // namespace kestrova::platform
