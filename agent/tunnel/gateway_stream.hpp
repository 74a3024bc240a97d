#pragma once
// A connection to the gateway, over TLS or, to a loopback gateway in tests and development, plain
// TCP: one type for the code that reads and writes it. Belongs to one thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <utility>
#include <variant>

namespace kestrova {

class GatewayStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using TLS = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    explicit GatewayStream(boost::asio::ip::tcp::socket socket) : stream_(std::move(socket)) { }
    explicit GatewayStream(TLS stream) : stream_(std::move(stream)) { }

    executor_type get_executor() { return socket().get_executor(); }
    boost::asio::ip::tcp::socket& socket()
    {
        return std::visit(
            [](auto& s) -> boost::asio::ip::tcp::socket& {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, TLS>)
                    return s.next_layer();
                else
                    return s;
            },
            stream_);
    }

    // Null for plain TCP.
    TLS* tls() { return std::get_if<TLS>(&stream_); }

    template<class Buffers, class Handler> void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        std::visit([&](auto& s) { s.async_read_some(buffers, std::forward<Handler>(handler)); }, stream_);
    }
    template<class Buffers, class Handler> void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        std::visit([&](auto& s) { s.async_write_some(buffers, std::forward<Handler>(handler)); }, stream_);
    }

private:
    std::variant<boost::asio::ip::tcp::socket, TLS> stream_;
};

// For platform::splice. TLS is ended without its closing message: the gateway's proxy takes the
// end of the connection as the end of the stream, as a half-close of plain TCP is.
inline void halfClose(GatewayStream& stream)
{
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

inline void closeStream(GatewayStream& stream)
{
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

} // namespace kestrova
