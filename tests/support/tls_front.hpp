#pragma once
// A loopback TLS endpoint in front of a plain TCP one: it terminates TLS with the given
// certificate and passes the bytes both ways, so that a plain test server (ScriptedHttpServer)
// can be reached over https. A client that does not trust the certificate gets nothing through.
// POSIX only (OpenSSL).

#include <memory>
#include <string>

namespace kestrova::test {

class TlsFront {
public:
    TlsFront(unsigned short plainPort, const std::string& certificateFile, const std::string& keyFile);
    ~TlsFront(); // ends every connection
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::string baseURL() const; // https://127.0.0.1:<port>

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrova::test
