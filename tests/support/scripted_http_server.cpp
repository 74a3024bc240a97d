#include "tests/support/scripted_http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class ScriptedHttpServer::Impl {
public:
    explicit Impl(Script script) : script_(std::move(script))
    {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        doAccept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Impl()
    {
        io_.stop();
        thread_.join();
    }

    unsigned short port() const { return port_; }

    void setScript(Script script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

    bool waitFor(
        const std::function<bool(const std::vector<RecordedRequest>&)>& done, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(recorded_); });
    }

private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& server, tcp::socket socket)
            : server(server),
              socket(std::move(socket)),
              timer(this->socket.get_executor())
        {
        }
        Impl& server;
        tcp::socket socket;
        asio::steady_timer timer;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
        std::string raw;
        std::chrono::milliseconds trickle{0};
    };

    void doAccept()
    {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            auto session = std::make_shared<Session>(*this, std::move(socket));
            http::async_read(session->socket, session->buffer, session->request,
                [session](beast::error_code readError, size_t) { session->server.onRead(session, readError); });
            doAccept();
        });
    }

    void onRead(const std::shared_ptr<Session>& session, beast::error_code ec)
    {
        if (ec)
            return;
        RecordedRequest recorded;
        recorded.method = std::string(session->request.method_string());
        recorded.target = std::string(session->request.target());
        recorded.contentType = std::string(session->request[http::field::content_type]);
        for (const auto& field : session->request)
            recorded.headers += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        recorded.body = session->request.body();

        Script script;
        {
            std::lock_guard lock(mutex_);
            recorded_.push_back(recorded);
            script = script_;
        }
        changed_.notify_all();
        const ScriptedReply reply = script ? script(recorded) : ScriptedReply{.status = 404, .body = "{}"};
        if (reply.never) {
            held_.insert(session); // closed when the server ends
            return;
        }
        if (!reply.raw.empty()) {
            session->raw = reply.raw;
        } else {
            session->response.result(reply.status);
            session->response.set(http::field::content_type, "application/json");
            session->response.body() = reply.body;
            session->response.keep_alive(false);
            session->response.prepare_payload();
            if (reply.trickle.count() > 0) {
                std::ostringstream formed;
                formed << session->response;
                session->raw = formed.str();
            }
        }
        session->trickle = reply.trickle;
        session->timer.expires_after(reply.delay);
        session->timer.async_wait([session](beast::error_code) { session->server.write(session); });
    }

    void write(const std::shared_ptr<Session>& session)
    {
        auto close = [session](beast::error_code, size_t) {
            beast::error_code ignored;
            session->socket.shutdown(tcp::socket::shutdown_both, ignored);
        };
        if (session->trickle.count() > 0) {
            const size_t body = session->raw.find("\r\n\r\n") + 4;
            asio::async_write(session->socket, asio::buffer(session->raw.data(), body),
                [session, body](beast::error_code ec, size_t) {
                    if (!ec)
                        session->server.writeByte(session, body);
                });
        } else if (!session->raw.empty())
            asio::async_write(session->socket, asio::buffer(session->raw), close);
        else
            http::async_write(session->socket, session->response, close);
    }

    void writeByte(const std::shared_ptr<Session>& session, size_t next)
    {
        if (next == session->raw.size()) {
            beast::error_code ignored;
            session->socket.shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        asio::async_write(
            session->socket, asio::buffer(&session->raw[next], 1), [session, next](beast::error_code ec, size_t) {
                if (ec)
                    return;
                session->timer.expires_after(session->trickle);
                session->timer.async_wait(
                    [session, next](beast::error_code) { session->server.writeByte(session, next + 1); });
            });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    unsigned short port_ = 0;
    std::set<std::shared_ptr<Session>> held_; // touched only on the server thread
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<RecordedRequest> recorded_;
};

ScriptedHttpServer::ScriptedHttpServer(Script script) : impl_(std::make_unique<Impl>(std::move(script))) { }
ScriptedHttpServer::~ScriptedHttpServer() = default;

std::string ScriptedHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }
unsigned short ScriptedHttpServer::port() const { return impl_->port(); }
void ScriptedHttpServer::setScript(Script script) { impl_->setScript(std::move(script)); }
std::vector<RecordedRequest> ScriptedHttpServer::requests() const { return impl_->requests(); }

bool ScriptedHttpServer::waitFor(
    const std::function<bool(const std::vector<RecordedRequest>&)>& done, std::chrono::milliseconds timeout) const
{
    return impl_->waitFor(done, timeout);
}

size_t ScriptedHttpServer::count(const std::string& method, const std::string& target) const
{
    size_t n = 0;
    for (const auto& request : requests())
        n += request.method == method && request.target == target;
    return n;
}

std::string unreachableURL()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

ScriptedHttpServer::Script always(ScriptedReply reply)
{
    return [reply = std::move(reply)](const RecordedRequest&) { return reply; };
}

} // namespace kestrova::test
