#pragma once
// A loopback HTTP server for tests: records every request and answers as the test's script
// says, including late, cut-off or never. One request per connection.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string contentType;
    std::string headers; // every field as "Name: value\n"
    std::string body;
};

struct ScriptedReply {
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool never = false; // keep the connection open without answering until the server ends
    std::string raw; // when set: written as is instead of a formed reply, then closed
    std::chrono::milliseconds trickle{
        0}; // when set: the header at once, then the body a byte at a time, this far apart
};

class ScriptedHttpServer {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;

    // The script runs on the server's thread; it must not block. Default: 404 with "{}".
    explicit ScriptedHttpServer(Script script = {});
    ~ScriptedHttpServer(); // closes held connections, so their clients see a transport failure
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::string baseURL() const; // http://127.0.0.1:<port>
    unsigned short port() const;
    void setScript(Script script);
    std::vector<RecordedRequest> requests() const;
    // Waits until the recorded requests satisfy `done`; false on timeout. `done` runs under
    // the server's lock: it must not call back into the server.
    bool waitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Requests whose method and target are exactly these.
    size_t count(const std::string& method, const std::string& target) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// A script that gives every request the same reply.
ScriptedHttpServer::Script always(ScriptedReply reply);

// A loopback URL on which nothing listens.
std::string unreachableURL();

} // namespace kestrova::test
