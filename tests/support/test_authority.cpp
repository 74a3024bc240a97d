#include "tests/support/test_authority.hpp"

#include "platform/child_process.hpp"

#include <fstream>
#include <vector>

namespace kestrova::test {

namespace {
Result<> openssl(const std::vector<std::string>& arguments)
{
    const auto result = platform::runChild({.program = "openssl", .arguments = arguments, .captureErrors = true});
    if (!result.succeeded())
        return failure("openssl " + arguments.front() + ": " + result.reason());
    return {};
}
} // namespace

Result<TestAuthority> makeTestAuthority(const std::filesystem::path& folder, const std::string& subjectAltName)
{
    const auto at = [&](const char* name) { return (folder / name).string(); };
    std::ofstream(folder / "server.ext") << "subjectAltName = " << subjectAltName
                                         << "\nextendedKeyUsage = serverAuth\nbasicConstraints = critical, CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps{
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
            "/CN=Kestrova test authority", "-keyout", at("ca.key"), "-out", at("ca.pem")},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=server",
            "-keyout", at("server.key"), "-out", at("server.csr")},
        {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
            "-days", "1", "-extfile", at("server.ext"), "-out", at("server.pem")},
    };
    for (const auto& step : steps)
        if (auto made = openssl(step); !made)
            return made.error();
    return TestAuthority{at("ca.pem"), at("server.pem"), at("server.key")};
}

} // namespace kestrova::test
