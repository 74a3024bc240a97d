#include "server/gateway/host_links.hpp"

#include "server/gateway/control_session.hpp"
#include "server/gateway/limits.hpp"
#include "server/gateway/pooled_work.hpp"
#include "server/machine_token.hpp"

#include <algorithm>

namespace kestrova::gateway {

RenterSlot::RenterSlot(std::shared_ptr<HostLink> link) : link_(std::move(link)) { ++link_->renterConnections; }

RenterSlot::~RenterSlot() { --link_->renterConnections; }

void HostLinks::attachControl(
    const std::string& machineID, const std::string& tokenHash, const std::shared_ptr<ControlSession>& control)
{
    auto& entry = links_[machineID];
    if (!entry) {
        entry = std::make_shared<HostLink>();
        entry->machineID = machineID;
    }
    const auto link = entry;
    const auto old = link->control.lock();
    link->tokenHash = tokenHash;
    link->control = control;
    for (auto& work : std::exchange(link->idle, {}))
        work->close();
    // Closed after the new one took over, so that its going leaves the link alone.
    if (old)
        old->close();
    // Renters who waited through the reconnection are served by the new connection's dials.
    for (std::size_t i = 0; i < link->waiting.size(); ++i)
        control->askForWork();
}

void HostLinks::controlGone(const std::string& machineID, const ControlSession* control)
{
    const auto link = find(machineID);
    if (!link || link->control.lock().get() != control)
        return;
    link->control.reset();
    for (auto& work : std::exchange(link->idle, {}))
        work->close();
    // Waiting renters keep waiting: the host may be back within their timeout. A link nobody
    // uses any more is forgotten.
    if (link->waiting.empty() && link->renterConnections == 0)
        links_.erase(machineID);
}

std::shared_ptr<HostLink> HostLinks::find(const std::string& machineID) const
{
    const auto found = links_.find(machineID);
    return found == links_.end() ? nullptr : found->second;
}

bool HostLinks::addWork(const std::string& machineID, std::string_view token, tcp::socket& socket)
{
    const auto link = find(machineID);
    if (!link || !link->connected() || !server::machineTokenMatches(token, link->tokenHash))
        return false;
    keep(link, std::move(socket), false);
    return true;
}

void HostLinks::keep(const std::shared_ptr<HostLink>& link, tcp::socket socket, bool used)
{
    if (!link->waiting.empty()) {
        auto waiter = std::move(link->waiting.front());
        link->waiting.pop_front();
        waiter.deadline->cancel();
        waiter.receive(std::move(socket));
        return;
    }
    if (link->idle.size() >= limits::pooledWorkPerHost) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    auto work = std::make_shared<PooledWork>(std::move(socket), link);
    if (used)
        link->idle.push_front(work);
    else
        link->idle.push_back(work);
    work->watch(used ? std::optional(reusedWorkIdle_) : std::nullopt);
}

void HostLinks::takeWork(const std::shared_ptr<HostLink>& link, WorkReceiver receive)
{
    if (link->idle.empty()) {
        wait(link, std::move(receive));
        return;
    }
    auto work = std::move(link->idle.front());
    link->idle.pop_front();
    // The host keeps its pool full; the one taken is replaced without being asked for.
    work->take([this, link, receive = std::move(receive)](std::optional<tcp::socket> socket) mutable {
        if (socket)
            receive(std::move(socket));
        else
            takeWork(link, std::move(receive));
    });
}

void HostLinks::wait(const std::shared_ptr<HostLink>& link, WorkReceiver receive)
{
    if (link->waiting.size() >= limits::waitingPerRental) {
        receive(std::nullopt);
        return;
    }
    auto deadline = std::make_shared<boost::asio::steady_timer>(executor_, workWaitTimeout_);
    link->waiting.push_back({std::move(receive), deadline});
    if (auto control = link->control.lock())
        control->askForWork();
    deadline->async_wait([link, deadline](boost::system::error_code ec) {
        if (ec)
            return; // served
        auto& waiting = link->waiting;
        const auto waiter = std::find_if(
            waiting.begin(), waiting.end(), [&](const HostLink::Waiter& w) { return w.deadline == deadline; });
        if (waiter == waiting.end())
            return;
        auto receive = std::move(waiter->receive);
        waiting.erase(waiter);
        receive(std::nullopt);
    });
}

} // namespace kestrova::gateway
