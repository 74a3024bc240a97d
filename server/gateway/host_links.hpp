#pragma once
// The hosts connected to this gateway: per machine, its live control connection, the token it
// proved, its idle work connections and the renter connections waiting for one. Everything here
// runs on the gateway's one event thread; nothing is thread-safe.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::gateway {

using boost::asio::ip::tcp;

// Receives a work connection, or nothing when the host did not provide one in time.
using WorkReceiver = std::function<void(std::optional<tcp::socket>)>;

class ControlSession;
class PooledWork;

struct HostLink {
    std::string machineID;
    std::string tokenHash; // of the token the live control connection proved
    std::weak_ptr<ControlSession> control;
    std::deque<std::shared_ptr<PooledWork>> idle;
    struct Waiter {
        WorkReceiver receive;
        std::shared_ptr<boost::asio::steady_timer> deadline;
    };
    std::deque<Waiter> waiting;
    std::size_t renterConnections = 0; // joined or waiting, through the rental's address

    bool connected() const { return !control.expired(); }
};

// Counts one renter connection against its rental's cap while alive.
class RenterSlot {
public:
    explicit RenterSlot(std::shared_ptr<HostLink> link);
    ~RenterSlot();
    const std::shared_ptr<HostLink>& link() const { return link_; }
    RenterSlot(const RenterSlot&) = delete;
    RenterSlot& operator=(const RenterSlot&) = delete;

private:
    std::shared_ptr<HostLink> link_;
};

class HostLinks {
public:
    HostLinks(boost::asio::any_io_executor executor, std::chrono::milliseconds workWaitTimeout,
        std::chrono::milliseconds reusedWorkIdle)
        : executor_(std::move(executor)), workWaitTimeout_(workWaitTimeout), reusedWorkIdle_(reusedWorkIdle)
    {
    }

    // A control connection that proved `tokenHash`'s token takes the machine's link over; one it
    // replaces is closed, and idle work connections of the old one are dropped with it.
    void attachControl(const std::string& machineID, const std::string& tokenHash,
        const std::shared_ptr<ControlSession>& control);
    void controlGone(const std::string& machineID, const ControlSession* control);

    std::shared_ptr<HostLink> find(const std::string& machineID) const;

    // A work connection with the machine's token: handed to a waiting renter or kept idle. False,
    // with the socket left alone, when the token is not the live control connection's.
    bool addWork(const std::string& machineID, std::string_view token, tcp::socket& socket);

    // A work connection of the link's live control connection: handed to a waiting renter or
    // kept idle (closed beyond the pool's size). One `used` before goes first: it is joined to a
    // connection to the host's relay already, where a fresh one has that to open.
    void keep(const std::shared_ptr<HostLink>& link, tcp::socket socket, bool used);

    // Gives `receive` an idle work connection of the link's, or asks the host for one and waits
    // up to the wait timeout.
    void takeWork(const std::shared_ptr<HostLink>& link, WorkReceiver receive);

private:
    void wait(const std::shared_ptr<HostLink>& link, WorkReceiver receive);

    boost::asio::any_io_executor executor_;
    std::chrono::milliseconds workWaitTimeout_;
    std::chrono::milliseconds reusedWorkIdle_;
    std::map<std::string, std::shared_ptr<HostLink>> links_;
};

} // namespace kestrova::gateway
