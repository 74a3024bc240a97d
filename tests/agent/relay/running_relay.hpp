#pragma once
// The relay in this process, serving a loopback acceptor until this goes.

#include "agent/relay/relay.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

namespace kestrova::test {

class RunningRelay {
public:
    explicit RunningRelay(relay::Target target, relay::RelayOptions options = {});
    ~RunningRelay();
    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    relay::Relay relay_; // first: goes last, once nothing accepts any more
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::jthread thread_;
};

} // namespace kestrova::test
