#include "server/wait_quota.hpp"

namespace kestrova::server {

std::unique_ptr<WaitQuota::Ticket> WaitQuota::take(const boost::asio::ip::address& address)
{
    std::lock_guard lock(mutex_);
    auto& count = held_[address];
    if (count >= perAddress_) {
        if (count == 0)
            held_.erase(address);
        return nullptr;
    }
    ++count;
    return std::make_unique<Ticket>(*this, address);
}

std::size_t WaitQuota::held(const boost::asio::ip::address& address) const
{
    std::lock_guard lock(mutex_);
    const auto entry = held_.find(address);
    return entry == held_.end() ? 0 : entry->second;
}

void WaitQuota::giveBack(const boost::asio::ip::address& address)
{
    std::lock_guard lock(mutex_);
    const auto entry = held_.find(address);
    if (entry != held_.end() && --entry->second == 0)
        held_.erase(entry);
}

} // namespace kestrova::server
