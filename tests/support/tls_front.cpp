#include "tests/support/tls_front.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>

#include <array>
#include <thread>

namespace kestrova::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Copies until `from` ends, then ends the other side's sending; the other direction goes on.
template<class From, class To, class End> asio::awaitable<void> pump(From& from, To& to, End end)
{
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), nothrow);
        if (n > 0) {
            auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), nothrow);
            if (writeError)
                break;
        }
        if (readError)
            break;
    }
    end();
}
} // namespace

class TlsFront::Impl {
public:
    Impl(unsigned short plainPort, const std::string& certificateFile, const std::string& keyFile)
        : plainPort_(plainPort)
    {
        tls_.use_certificate_chain_file(certificateFile);
        tls_.use_private_key_file(keyFile, ssl::context::pem);
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Impl()
    {
        io_.stop();
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(nothrow);
            if (error)
                co_return;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket)
    {
        ssl::stream<tcp::socket> client(std::move(socket), tls_);
        if (auto [error] = co_await client.async_handshake(ssl::stream_base::server, nothrow); error)
            co_return;
        tcp::socket plain(io_);
        if (auto [error] = co_await plain.async_connect({asio::ip::make_address("127.0.0.1"), plainPort_}, nothrow);
            error)
            co_return;
        boost::system::error_code ignored;
        // The plain server closing is the reply's end; the client has nothing more to wait for.
        co_await (pump(client, plain, [&] { plain.shutdown(tcp::socket::shutdown_send, ignored); })
            && pump(plain, client, [&] { client.next_layer().shutdown(tcp::socket::shutdown_both, ignored); }));
    }

    const unsigned short plainPort_;
    ssl::context tls_{ssl::context::tls_server}; // before io_: the connections that use it go first
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

TlsFront::TlsFront(unsigned short plainPort, const std::string& certificateFile, const std::string& keyFile)
    : impl_(std::make_unique<Impl>(plainPort, certificateFile, keyFile))
{
}
TlsFront::~TlsFront() = default;

std::string TlsFront::baseURL() const { return "https://127.0.0.1:" + std::to_string(impl_->port()); }

} // namespace kestrova::test
