#pragma once
// A renter's connection joined to a work connection of its rental's host: the host's bytes go
// back as they come (read alongside by a ResponseFramer), the renter's go on request by request
// through a RequestFramer, paused while an upgrade waits for its answer. When a head
// is refused, what came before it goes on and the host's side is half-closed; the host's answers
// to those requests come back, then the refusal, and the connection ends once the renter closes
// its side. After the renter's last request is answered, the renter's connection is ended and the
// host's, still open and clean, given back (`giveBack`) to serve the rental's next one. Each direction has one
// write in flight and reads no more until it is done, so a slow reader pauses its writer.
// Event thread only; lives while an operation on it is pending.

#include "server/gateway/host_links.hpp"
#include "server/gateway/request_framer.hpp"

#include <boost/beast/core/flat_buffer.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kestrova::gateway {

class RenterJoin : public std::enable_shared_from_this<RenterJoin> {
public:
    // `received`: the renter's bytes read beyond the first head.
    RenterJoin(tcp::socket renter, tcp::socket host, RequestFramer framer, boost::beast::flat_buffer received,
        std::shared_ptr<RenterSlot> slot, std::function<void(tcp::socket)> giveBack);
    void start();

private:
    void passRenter();
    void readRenter();
    void drainRenter();
    void readHost();
    void hostEnded();
    void exchangeEnded();
    void abort();

    tcp::socket renter_;
    tcp::socket host_;
    RequestFramer framer_;
    ResponseFramer answers_{framer_};
    bool renterPaused_ = false; // until the answer to an upgrade
    bool writingToHost_ = false;
    boost::beast::flat_buffer fromRenter_;
    std::vector<boost::asio::const_buffer> pieces_;
    std::vector<char> fromHost_;
    std::vector<boost::asio::const_buffer> answerPieces_;
    std::shared_ptr<RenterSlot> slot_;
    std::function<void(tcp::socket)> giveBack_;
};

} // namespace kestrova::gateway
