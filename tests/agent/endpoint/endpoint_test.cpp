// The endpoint task of a rental over both tunnels: the local listener, and the ngrok agent
// program played by a Node stand-in that speaks the agent's local API; then when the address is
// reported: once the notebook answers, to a scripted backend, until it is taken.
#include "agent/endpoint/endpoint_task.hpp"
#include "agent/endpoint/workspace_address.hpp"
#include "agent/tunnel/local_tunnel.hpp"
#include "agent/tunnel/ngrok_agent_tunnel.hpp"
#include "tests/agent/manual_clock.hpp"
#include "tests/agent/recording_agent.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/node_stand_in.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

// The slash and plus must be percent-encoded in a query string, so the tests can check that the
// reported address carries `rent%2Fal%2Btoken` while the Authorization header carries the raw
// form.
constexpr const char* rentalToken = "rent/al+token";
// Long and distinctive, so a plain substring search through recorded arguments, environment and
// printed output is enough to show whether it leaked.
constexpr const char* sampleNgrokToken = "2abcSECRETauthTOKEN_kestrova_test_7f3";

// Records address reports; while held, a report waits (as a backend that does not answer).
class Reports {
public:
    explicit Reports(bool hold) : hold_(hold) { }

    ReportAddress reporter()
    {
        return [this](const AgentView& agent, const std::string& address, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            seen_.emplace_back(agent.machine().id, address);
            changed_.notify_all();
            changed_.wait(lock, stop, [this] { return !hold_; });
            stoppedWhileHeld_ = hold_ && stop.stop_requested();
            return hold_ ? Result<>(Error{ErrorKind::stopped, "stopped"}) : Result<>();
        };
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> waitForOne(std::chrono::seconds timeout = 30s)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return !seen_.empty(); });
        return seen_;
    }
    std::vector<std::pair<std::string, std::string>> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool stoppedWhileHeld()
    {
        std::lock_guard lock(mutex_);
        return stoppedWhileHeld_;
    }

private:
    std::mutex mutex_;
    // The `_any` variant is needed because the wait overload that takes a stop token exists only
    // there, not on std::condition_variable.
    std::condition_variable_any changed_;
    bool hold_;
    bool stoppedWhileHeld_ = false;
    std::vector<std::pair<std::string, std::string>> seen_;
};

unsigned short portOf(const std::string& address)
{
    const auto colon = address.rfind(':');
    return static_cast<unsigned short>(std::stoi(address.substr(colon + 1)));
}

http::request<http::empty_body> treeRequest()
{
    // Version 11 means HTTP/1.1, where connections are kept alive by default. The first test
    // relies on that to reuse its socket after the release.
    http::request<http::empty_body> request{http::verb::get, "/tree?x=1", 11};
    request.set(http::field::host, "workspace.example");
    request.set(http::field::authorization, std::string("token ") + rentalToken);
    return request;
}

json readResponseJSON(tcp::socket& socket)
{
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return json::parse(response.body(), nullptr, false);
}

// Counts a port as closed if the connection fails, or if a connection is made but no complete HTTP
// response comes back. Any well-formed response, even an error status, makes it return false.
bool refusesConnections(unsigned short port)
{
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    if (error)
        return true;
    // Connected (a lingering listener): it must not answer HTTP either.
    http::write(socket, treeRequest(), error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error)
        http::read(socket, buffer, response, error);
    return error.failed();
}

class EndpointTest : public ::testing::Test {
protected:
    test::NodeStandIn notebook{test::fixture("notebook_standin.js"), {rentalToken}};
    relay::Target target{"127.0.0.1", std::to_string(notebook.port())};
    test::RecordingAgent agent{test::unreachableURL(), sampleNgrokToken};
    asio::io_context io;
};

TEST_F(EndpointTest, LocalAddressIsReportedOnceTheNotebookAnswersAndTheReleaseClosesIt)
{
    Reports reports(true);
    auto factory = makeWorkspaceEndpointFactory({makeLocalTunnel("127.0.0.1:0"), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);

    const auto seen = reports.waitForOne();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, test::RecordingAgent::machineID);
    const auto& address = seen[0].second;
    const auto port = portOf(address.substr(0, address.find('/', 8)));
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(port) + "/?token=rent%2Fal%2Btoken");

    // The relay serves before the report: the readiness check went through it.
    tcp::socket early(io);
    early.connect({asio::ip::address_v4::loopback(), port});
    http::write(early, treeRequest());
    const auto echo = readResponseJSON(early);
    ASSERT_TRUE(echo.is_object());
    EXPECT_EQ(echo.at("url"), "/tree?x=1");
    reports.release();

    endpoint->close();
    EXPECT_EQ(reports.seen().size(), 1u);
    EXPECT_TRUE(refusesConnections(port));
    // The kept-alive connection from before ends too.
    beast::error_code error;
    http::write(early, treeRequest(), error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error)
        http::read(early, buffer, response, error);
    EXPECT_TRUE(error.failed());
    endpoint->close(); // idempotent
}

TEST_F(EndpointTest, ReleaseWhileTheBackendDoesNotAnswerEndsTheTask)
{
    Reports reports(true);
    auto factory = makeWorkspaceEndpointFactory({makeLocalTunnel("127.0.0.1:0"), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    const auto seen = reports.waitForOne();
    ASSERT_EQ(seen.size(), 1u);
    endpoint->close();
    // The flag is set inside the reporter after its wait ends. Seeing it right after close() shows
    // that close() both signalled the stop and waited for the report to return.
    EXPECT_TRUE(reports.stoppedWhileHeld());
    EXPECT_TRUE(refusesConnections(portOf(seen[0].second.substr(0, seen[0].second.find('/', 8)))));
}

// A folder with an `ngrok` program that runs the stand-in, which records what it was given.
class NgrokStandin {
public:
    explicit NgrokStandin(const std::string& options)
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer; the string's
        // own storage serves as one.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-ngrok-test-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        program_ = folder_ / "ngrok";
        std::ofstream(program_) << "#!/bin/sh\nexec node '" << test::fixture("ngrok_standin.js") << "' --record '"
                                << (folder_ / "record.json").string() << "' " << options << " \"$@\"\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    ~NgrokStandin()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string program() const { return program_.string(); }
    // Tries up to 20 times, 20 ms apart, so about 400 ms in all. If the file is still missing or
    // incomplete it returns an empty object, on which at() throws and posts() gives 0.
    json record() const
    {
        for (int attempt = 0; attempt < 20; ++attempt) { // the stand-in may be mid-write
            std::ifstream file(folder_ / "record.json");
            std::string text((std::istreambuf_iterator<char>(file)), {});
            auto parsed = json::parse(text, nullptr, false);
            if (!parsed.is_discarded())
                return parsed;
            std::this_thread::sleep_for(20ms);
        }
        return json::object();
    }
    int posts() const { return record().value("posts", 0); }

private:
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

// Signal 0 delivers nothing and only checks that the process exists. An ended child that has not
// been waited for still exists, so a true result for a child also means that it was reaped.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Sends this process's standard output and error to a file for as long as it lives.
class CapturedOutput {
public:
    CapturedOutput() : path_(std::filesystem::temp_directory_path() / ("kestrova-output-" + std::to_string(getpid())))
    {
        // Text buffered earlier must go to the original output, so it is flushed before the
        // descriptors are switched.
        std::fflush(nullptr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Replacing descriptors 1 and 2, rather than the C++ streams, also catches output from
        // child processes that inherit them.
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    // Puts the original descriptors back and returns what was captured. Call it once: it closes
    // the saved descriptors and deletes the file.
    std::string finish()
    {
        // Flushed before the switch back, or the last buffered text would miss the file and land
        // on the real output.
        std::fflush(nullptr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        std::ifstream file(path_);
        std::string text((std::istreambuf_iterator<char>(file)), {});
        std::filesystem::remove(path_);
        return text;
    }

private:
    std::filesystem::path path_;
    int savedOut_;
    int savedErr_;
};

TEST_F(EndpointTest, NgrokAgentEndpointWaitsForTheSessionThenRelaysUntilReleased)
{
    // The token sits in our own environment too, as when settings come from it: the agent must not inherit it.
    setenv("KESTROVA_NGROK_AUTHTOKEN", sampleNgrokToken, 1);
    NgrokStandin ngrok("--not-ready 3");
    Reports reports(false);
    CapturedOutput output;
    auto factory = makeWorkspaceEndpointFactory({makeNgrokAgentTunnel(ngrok.program()), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);

    const auto seen = reports.waitForOne();
    ASSERT_EQ(seen.size(), 1u);
    const auto record = ngrok.record();
    ASSERT_EQ(record.at("tunnels").size(), 1u);
    const auto& tunnel = record.at("tunnels")[0];
    EXPECT_EQ(seen[0].second, tunnel.at("public_url").get<std::string>() + "/?token=rent%2Fal%2Btoken");
    EXPECT_EQ(record.at("posts"), 4); // three "not ready" replies, then the endpoint
    EXPECT_EQ(tunnel.at("request").at("proto"), "http");
    EXPECT_EQ(tunnel.at("request").at("schemes"), json::array({"https"}));
    EXPECT_EQ(tunnel.at("request").at("inspect"), false);
    EXPECT_TRUE(tunnel.at("request").at("addr").get<std::string>().starts_with("127.0.0.1:"));

    // The ngrok token reached the agent through its private configuration file only.
    EXPECT_EQ(record.at("config").at("authtoken"), sampleNgrokToken);
    EXPECT_EQ(record.at("configMode"), 0600);
    const auto startArgs = record.at("startArgs");
    ASSERT_EQ(startArgs.size(), 4u);
    EXPECT_EQ(startArgs[0], "start");
    EXPECT_EQ(startArgs[1], "--none");
    EXPECT_EQ(startArgs[2], "--config");
    EXPECT_FALSE(std::filesystem::exists(startArgs[3].get<std::string>())) << "configuration file left behind";
    EXPECT_EQ(record.at("argv").dump().find(sampleNgrokToken), std::string::npos);
    EXPECT_EQ(record.at("env").dump().find(sampleNgrokToken), std::string::npos);

    const auto publicPort = static_cast<unsigned short>(tunnel.at("publicPort").get<int>());
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), publicPort});
    http::write(client, treeRequest());
    const auto echo = readResponseJSON(client);
    ASSERT_TRUE(echo.is_object());
    EXPECT_EQ(echo.at("url"), "/tree?x=1");

    endpoint->close();
    const auto closed = ngrok.record();
    EXPECT_EQ(closed.at("deleted"), json::array({tunnel.at("request").at("name")}));
    EXPECT_TRUE(processGone(closed.at("pid").get<pid_t>())) << "agent program still running";
    EXPECT_TRUE(refusesConnections(publicPort));
    unsetenv("KESTROVA_NGROK_AUTHTOKEN");
    const auto printed = output.finish();
    EXPECT_EQ(printed.find(sampleNgrokToken), std::string::npos);
    EXPECT_EQ(reports.seen().size(), 1u);
}

TEST_F(EndpointTest, ReleaseDuringTheSessionBackoffEndsTheTask)
{
    NgrokStandin ngrok("--not-ready -1");
    Reports reports(false);
    auto factory = makeWorkspaceEndpointFactory({makeNgrokAgentTunnel(ngrok.program()), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    // Three posts mean at least two retries, so the release arrives while the task is in its retry
    // loop.
    ASSERT_TRUE(eventually([&] { return ngrok.posts() >= 3; }));
    endpoint->close();
    const auto record = ngrok.record();
    EXPECT_TRUE(processGone(record.at("pid").get<pid_t>()));
    EXPECT_TRUE(record.at("tunnels").empty());
    EXPECT_TRUE(reports.seen().empty());
    // Taken after close(); the same count one second later shows that no retry was left behind.
    const int posts = record.at("posts");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ngrok.posts(), posts) << "still retrying after the release";
}

TEST_F(EndpointTest, RefusedEndpointEndsTheTaskWithoutReport)
{
    NgrokStandin ngrok("--refuse");
    Reports reports(false);
    auto factory = makeWorkspaceEndpointFactory({makeNgrokAgentTunnel(ngrok.program()), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    ASSERT_TRUE(eventually([&] { return ngrok.posts() >= 1; }));
    // The task closes the session by itself: the agent program goes away.
    ASSERT_TRUE(eventually([&] { return processGone(ngrok.record().at("pid").get<pid_t>()); }));
    // Unlike a "not ready" reply, a refusal is final: one request and no retry.
    EXPECT_EQ(ngrok.posts(), 1);
    EXPECT_TRUE(reports.seen().empty());
    endpoint->close();
    // The whole list is compared, so this also shows that no notebook or address step was begun.
    // It is read after close(), when the task has finished adding entries.
    EXPECT_EQ(agent.activity(),
        (std::vector<std::string>{
            "tunnel: Opening the tunnel", "tunnel: Tunnel could not open: the tunnel service refused it"}));
}

// Another local program took the agent's API port before the agent could bind it: it must not
// get to name the workspace's address.
TEST_F(EndpointTest, ProgramHoldingTheAgentPortIsNeverAsked)
{
    NgrokStandin ngrok("--impostor");
    Reports reports(false);
    auto factory = makeWorkspaceEndpointFactory({makeNgrokAgentTunnel(ngrok.program()), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    ASSERT_TRUE(eventually([&] { return ngrok.record().contains("pid"); }));
    // Leaves time for a request that should not come; an absence can only be checked by waiting.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(ngrok.posts(), 0);
    EXPECT_TRUE(reports.seen().empty());
    endpoint->close();
    EXPECT_TRUE(processGone(ngrok.record().at("pid").get<pid_t>()));
}

// An agent that prints plain text first and logs far more than a pipe holds keeps serving: its
// log is read for the whole session.
TEST_F(EndpointTest, BusyAgentLogDoesNotStallTheSession)
{
    NgrokStandin ngrok("--banner --chatty 400");
    Reports reports(false);
    auto factory = makeWorkspaceEndpointFactory({makeNgrokAgentTunnel(ngrok.program()), target, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    const auto seen = reports.waitForOne();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].second.starts_with("https://localhost:"));
    endpoint->close();
}

// The notebook first refuses connections, then is another rental's (it refuses the token), then
// this rental's own: the address goes out once, after it answers.
TEST(EndpointReadiness, NoReportUntilTheNotebookAnswersWithTheRentalToken)
{
    test::RecordingAgent agent{test::unreachableURL(), sampleNgrokToken};
    Reports reports(false);
    const auto port = test::freePort();
    auto clock = std::make_shared<test::ManualClock>();
    auto factory = makeWorkspaceEndpointFactory({makeLocalTunnel("127.0.0.1:0"),
        relay::Target{"127.0.0.1", std::to_string(port)}, reports.reporter(), {}, clock});
    auto endpoint = factory->start(agent, rentalToken);

    ASSERT_TRUE(test::stepWaits(*clock, 10)) << "the notebook was not asked again";
    EXPECT_TRUE(reports.seen().empty()) << "reported while nothing listened";
    {
        test::NodeStandIn stale(test::fixture("notebook_standin.js"), {"previous-rental", "60000", std::to_string(port)});
        ASSERT_TRUE(test::stepWaits(*clock, 10)) << "the notebook was not asked again";
        EXPECT_TRUE(reports.seen().empty()) << "reported while the notebook refused the token";
    }
    test::NodeStandIn notebook(test::fixture("notebook_standin.js"), {rentalToken, "60000", std::to_string(port)});
    ASSERT_TRUE(test::stepUntil(*clock, [&] { return !reports.seen().empty(); }));
    EXPECT_TRUE(test::stepUntil(*clock, [&] { return clock->waiting() == 0; })) << "the task went on asking";
    EXPECT_EQ(reports.seen().size(), 1u) << "an accepted report is not sent again";
    endpoint->close();
}

// The backend's side of the report: `replies` in turn, then `{"success": true}`; the time of each
// on the task's clock.
class ScriptedBackend {
public:
    ScriptedBackend(std::vector<test::ScriptedReply> replies, const Clock& clock)
        : server_([this, &clock, replies = std::move(replies)](const test::RecordedRequest&) {
              std::lock_guard lock(mutex_);
              times_.push_back(clock.now());
              const size_t turn = times_.size() - 1;
              return turn < replies.size() ? replies[turn] : test::ScriptedReply{.body = R"({"success":true})"};
          })
    {
    }
    std::string baseURL() const { return server_.baseURL(); }
    const test::ScriptedHttpServer& server() const { return server_; }
    std::vector<Clock::TimePoint> times()
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::TimePoint> times_;
    test::ScriptedHttpServer server_; // last: its thread uses the members above
};

TEST_F(EndpointTest, AReportTheBackendRefusesIsSentAgainWithABackoffUntilTaken)
{
    auto clock = std::make_shared<test::ManualClock>();
    ScriptedBackend backend({{.status = 500, .body = R"({"error":"Storage error"})"},
                                {.status = 409, .body = R"({"error":"The machine has no running rental"})"}},
        *clock);
    test::RecordingAgent reporting(backend.baseURL(), sampleNgrokToken);
    auto factory
        = makeWorkspaceEndpointFactory({makeLocalTunnel("127.0.0.1:0"), target, reportToMarketplace(), {}, clock});
    auto endpoint = factory->start(reporting, rentalToken);

    ASSERT_TRUE(test::stepUntil(*clock, [&] { return backend.server().requests().size() == 3; }));
    // The third answer is still on its way while the task waits on no clock: its line tells it arrived.
    ASSERT_TRUE(test::stepUntil(*clock, [&] {
        const auto activity = reporting.activity();
        return !activity.empty() && activity.back() == "address: Workspace address reported to the marketplace";
    })) << "the taken report was not told";
    EXPECT_TRUE(test::stepUntil(*clock, [&] { return clock->waiting() == 0; })) << "the task went on reporting";
    const auto requests = backend.server().requests();
    ASSERT_EQ(requests.size(), 3u) << "the taken report was sent again";
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/api/machines/set-url");
        EXPECT_EQ(request.body, requests[0].body);
        EXPECT_NE(request.headers.find(std::string("Authorization: Bearer ") + test::RecordingAgent::machineToken + "\n"), std::string::npos);
    }
    const auto times = backend.times();
    EXPECT_EQ(times[1] - times[0], 500ms) << "no pause after the first refusal";
    EXPECT_EQ(times[2] - times[1], 1000ms) << "the pause did not double";
    endpoint->close();
    // The host reads why the renter was kept waiting.
    const auto activity = reporting.activity();
    ASSERT_EQ(activity.size(), 7u) << ::testing::PrintToString(activity);
    EXPECT_EQ(activity[0], "tunnel: Opening the tunnel");
    EXPECT_TRUE(activity[1].starts_with("tunnel: Tunnel opened at http://127.0.0.1:")) << activity[1];
    EXPECT_EQ(activity[2], "notebook: Waiting for the notebook to answer");
    EXPECT_EQ(activity[3], "notebook: Notebook answering through the tunnel");
    EXPECT_EQ(activity[4], "address: Address report not taken (HTTP 500: Storage error); trying again");
    EXPECT_EQ(
        activity[5], "address: Address report not taken (HTTP 409: The machine has no running rental); trying again");
    EXPECT_EQ(activity[6], "address: Workspace address reported to the marketplace");
}

TEST_F(EndpointTest, ReportsStopWithTheRental)
{
    auto clock = std::make_shared<test::ManualClock>();
    ScriptedBackend backend(std::vector<test::ScriptedReply>(100, {.status = 500, .body = "{}"}), *clock);
    test::RecordingAgent reporting(backend.baseURL(), sampleNgrokToken);
    auto factory
        = makeWorkspaceEndpointFactory({makeLocalTunnel("127.0.0.1:0"), target, reportToMarketplace(), {}, clock});
    auto endpoint = factory->start(reporting, rentalToken);
    ASSERT_TRUE(test::stepUntil(*clock, [&] { return backend.server().requests().size() == 2; }));
    endpoint->close();
    const auto sent = backend.server().requests().size();
    EXPECT_EQ(clock->waiting(), 0u) << "the report's backoff outlived the rental";
    clock->advance(std::chrono::minutes(1)); // beyond any backoff
    EXPECT_EQ(backend.server().requests().size(), sent);
}

TEST(EndpointAgentProgram, MissingProgramKeepsTheTaskWaitingUntilReleased)
{
    test::RecordingAgent agent{test::unreachableURL(), sampleNgrokToken};
    Reports reports(false);
    auto factory = makeWorkspaceEndpointFactory(
        {makeNgrokAgentTunnel("/nonexistent/ngrok"), relay::Target{"127.0.0.1", "1"}, reports.reporter()});
    auto endpoint = factory->start(agent, rentalToken);
    std::this_thread::sleep_for(1500ms);
    endpoint->close();
    EXPECT_TRUE(reports.seen().empty());
}

} // namespace
} // namespace kestrova
