#pragma once
// A throwaway certificate authority and one server certificate signed by it, made by the openssl
// program in a folder of the test's: for TLS peers that only a private authority vouches for.

#include "platform/result.hpp"

#include <filesystem>
#include <string>

namespace kestrova::test {

struct TestAuthority {
    std::string caFile; // the authority's certificate (PEM), what a client is told to trust
    std::string certificateFile; // the server's certificate (PEM)
    std::string keyFile; // the server's private key (PEM)
};

// `subjectAltName`: the names the server certificate holds, in openssl's form
// ("DNS:market.localhost", "IP:127.0.0.1"). Valid for a day.
Result<TestAuthority> makeTestAuthority(const std::filesystem::path& folder, const std::string& subjectAltName);

} // namespace kestrova::test
