#pragma once
// The I/O types of the relay's connections. A connection lives on one worker's single-threaded
// io_context from accept to close, so its executor is concrete and it needs no strand.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::relay {

using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
template<class T = void> using Task = boost::asio::awaitable<T, Executor>;

// Completion token of the relay's coroutines: results as a tuple, error first, never an exception.
constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable_t<Executor>{});

} // namespace kestrova::relay
