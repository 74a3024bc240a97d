#include "server/gateway/control_session.hpp"

#include "server/gateway/limits.hpp"
#include "contract/gateway_wire.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace kestrova::gateway {

namespace wire = contract::gateway;

namespace {

std::string message(std::string_view type) { return nlohmann::json{{"type", type}}.dump() + "\n"; }

// Only a heartbeat comes from a host; anything else is not the agent speaking.
bool isHeartbeat(std::string_view line)
{
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    return parsed.is_object() && parsed.contains("type") && parsed["type"] == wire::pingMessage;
}

} // namespace

ControlSession::ControlSession(
    tcp::socket socket, std::string received, std::string machineID, HostLinks& links, Heartbeats heartbeats)
    : socket_(std::move(socket)),
      input_(std::move(received)),
      machineID_(std::move(machineID)),
      links_(links),
      heartbeats_(heartbeats),
      timer_(socket_.get_executor())
{
}

void ControlSession::start()
{
    lastHeard_ = std::chrono::steady_clock::now();
    readLine();
    beat();
}

void ControlSession::askForWork() { send(message(wire::dialMessage)); }

void ControlSession::close()
{
    if (closed_)
        return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    links_.controlGone(machineID_, this);
}

void ControlSession::readLine()
{
    boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(input_, limits::controlLineBytes), '\n',
        [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) { self->onLine(ec, bytes); });
}

void ControlSession::onLine(boost::system::error_code ec, std::size_t bytes)
{
    if (ec || !isHeartbeat(std::string_view(input_).substr(0, bytes - 1))) {
        close();
        return;
    }
    input_.erase(0, bytes);
    lastHeard_ = std::chrono::steady_clock::now();
    readLine();
}

void ControlSession::beat()
{
    if (closed_)
        return;
    if (std::chrono::steady_clock::now() - lastHeard_ > heartbeats_.timeout) {
        close();
        return;
    }
    send(message(wire::pingMessage));
    timer_.expires_after(heartbeats_.interval);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec)
            self->beat();
    });
}

void ControlSession::send(std::string line)
{
    if (closed_)
        return;
    output_.push_back(std::move(line));
    if (output_.size() == 1)
        writeNext();
}

void ControlSession::writeNext()
{
    boost::asio::async_write(socket_, boost::asio::buffer(output_.front()),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->output_.pop_front();
            if (!self->output_.empty())
                self->writeNext();
        });
}

} // namespace kestrova::gateway
