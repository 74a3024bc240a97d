#pragma once
// Copies bytes both ways between two connected streams until both directions have ended: one
// read and one write in flight per direction through a buffer of its own, so a slow reader
// pauses its writer and nothing is held beyond the two buffers. An end of stream is passed on as
// a half-close (halfClose, found by overload for each stream type); an error ends both.
// Both streams' handlers must run on one thread or strand. Lives while a transfer is pending.

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova::platform {

inline void halfClose(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

inline void closeStream(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
}

template<class A, class B> class StreamSplice : public std::enable_shared_from_this<StreamSplice<A, B>> {
public:
    // `done` runs once, when both directions have ended.
    StreamSplice(A a, B b, std::size_t bufferBytes, std::function<void()> done = {})
        : a_(std::move(a)), b_(std::move(b)), toB_(bufferBytes), toA_(bufferBytes), done_(std::move(done))
    {
    }
    ~StreamSplice()
    {
        if (done_)
            done_();
    }

    void start()
    {
        pump(a_, b_, toB_);
        pump(b_, a_, toA_);
    }

private:
    struct Direction {
        explicit Direction(std::size_t bytes) : buffer(bytes) { }
        std::vector<char> buffer;
    };

    template<class From, class To> void pump(From& from, To& to, Direction& direction)
    {
        from.async_read_some(boost::asio::buffer(direction.buffer),
            [self = this->shared_from_this(), &from, &to, &direction](boost::system::error_code ec, std::size_t n) {
                if (n > 0) {
                    self->forward(from, to, direction, n);
                    return;
                }
                if (ec == boost::asio::error::eof)
                    halfClose(to);
                else
                    self->abort();
            });
    }

    template<class From, class To> void forward(From& from, To& to, Direction& direction, std::size_t n)
    {
        boost::asio::async_write(to, boost::asio::buffer(direction.buffer.data(), n),
            [self = this->shared_from_this(), &from, &to, &direction](boost::system::error_code ec, std::size_t) {
                if (ec)
                    self->abort();
                else
                    self->pump(from, to, direction);
            });
    }

    void abort()
    {
        closeStream(a_);
        closeStream(b_);
    }

    A a_;
    B b_;
    Direction toB_;
    Direction toA_;
    std::function<void()> done_;
};

// Starts copying between `a` and `b`; returns at once.
template<class A, class B>
void splice(A a, B b, std::size_t bufferBytes, std::function<void()> done = {})
{
    std::make_shared<StreamSplice<A, B>>(std::move(a), std::move(b), bufferBytes, std::move(done))->start();
}

} // namespace kestrova::platform
