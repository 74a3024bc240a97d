#include "server/gateway/renter_join.hpp"

#include "server/gateway/limits.hpp"
#include "platform/stream_splice.hpp"

#include <boost/asio/write.hpp>

namespace kestrova::gateway {

namespace asio = boost::asio;

using platform::halfClose;

RenterJoin::RenterJoin(tcp::socket renter, tcp::socket host, RequestFramer framer,
    boost::beast::flat_buffer received, std::shared_ptr<RenterSlot> slot, std::function<void(tcp::socket)> giveBack)
    : renter_(std::move(renter)),
      host_(std::move(host)),
      framer_(std::move(framer)),
      fromRenter_(std::move(received)),
      fromHost_(limits::spliceBufferBytes),
      slot_(std::move(slot)),
      giveBack_(std::move(giveBack))
{
}

void RenterJoin::start()
{
    passRenter();
    readHost();
}

void RenterJoin::passRenter()
{
    pieces_.clear();
    const auto data = fromRenter_.cdata();
    const auto used = framer_.frame({static_cast<const char*>(data.data()), data.size()}, pieces_);
    const auto next = [self = shared_from_this(), used] {
        self->fromRenter_.consume(used);
        if (self->framer_.refusal()) {
            halfClose(self->host_);
            self->drainRenter();
        } else if (self->framer_.awaitingUpgrade()) {
            self->renterPaused_ = true;
        } else {
            self->readRenter();
        }
    };
    if (pieces_.empty()) {
        next();
        return;
    }
    writingToHost_ = true;
    asio::async_write(host_, pieces_, [self = shared_from_this(), next](boost::system::error_code ec, std::size_t) {
        self->writingToHost_ = false;
        if (ec) {
            self->abort();
            return;
        }
        self->framer_.written();
        next();
    });
}

void RenterJoin::readRenter()
{
    renter_.async_read_some(fromRenter_.prepare(limits::spliceBufferBytes),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            self->fromRenter_.commit(n);
            if (n > 0)
                self->passRenter();
            else if (ec == asio::error::eof)
                halfClose(self->host_);
            else
                self->abort();
        });
}

void RenterJoin::drainRenter()
{
    // Read to its end, not left unread: closing a socket with bytes unread resets it, and the
    // reset could overtake the answers still on their way to the renter.
    fromRenter_.clear();
    renter_.async_read_some(fromRenter_.prepare(limits::spliceBufferBytes),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (!ec)
                self->drainRenter();
        });
}

void RenterJoin::readHost()
{
    host_.async_read_some(asio::buffer(fromHost_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (n == 0) {
            if (ec == asio::error::eof)
                self->hostEnded();
            else
                self->abort();
            return;
        }
        self->answerPieces_.clear();
        self->answers_.observe({self->fromHost_.data(), n}, self->answerPieces_);
        if (self->renterPaused_ && !self->framer_.awaitingUpgrade()) {
            self->renterPaused_ = false;
            self->passRenter();
        }
        asio::async_write(self->renter_, self->answerPieces_,
            [self](boost::system::error_code ec, std::size_t) {
                if (ec)
                    self->abort();
                else if (self->framer_.ended())
                    self->exchangeEnded();
                else
                    self->readHost();
            });
    });
}

void RenterJoin::exchangeEnded()
{
    halfClose(renter_);
    if (framer_.reusable() && answers_.clean() && !writingToHost_) {
        giveBack_(std::move(host_));
        return;
    }
    halfClose(host_);
    readHost();
}

void RenterJoin::hostEnded()
{
    const auto& refusal = framer_.refusal();
    if (!refusal) {
        halfClose(renter_);
        return;
    }
    asio::async_write(renter_, asio::buffer(*refusal),
        [self = shared_from_this()](boost::system::error_code, std::size_t) { halfClose(self->renter_); });
}

void RenterJoin::abort()
{
    boost::system::error_code ignored;
    renter_.close(ignored);
    host_.close(ignored);
}

} // namespace kestrova::gateway
