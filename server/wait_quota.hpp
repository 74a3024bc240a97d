#pragma once
// How many requests one client address may keep waiting at once: a waiter costs a connection and
// a little memory, so one address cannot hold them by the thousand. Over the limit a request is
// answered at once, as a server that does not wait would. Thread-safe.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace kestrova::server {

class WaitQuota {
public:
    class Ticket;

    explicit WaitQuota(std::size_t perAddress) : perAddress_(perAddress) { }
    // Empty when `address` already holds its share. The quota must outlive its tickets.
    std::unique_ptr<Ticket> take(const boost::asio::ip::address& address);
    std::size_t held(const boost::asio::ip::address& address) const;

private:
    void giveBack(const boost::asio::ip::address& address);

    const std::size_t perAddress_;
    mutable std::mutex mutex_;
    std::map<boost::asio::ip::address, std::size_t> held_;
};

class WaitQuota::Ticket {
public:
    Ticket(WaitQuota& quota, boost::asio::ip::address address) : quota_(quota), address_(std::move(address)) { }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { quota_.giveBack(address_); }

private:
    WaitQuota& quota_;
    boost::asio::ip::address address_;
};

} // namespace kestrova::server
