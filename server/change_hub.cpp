#include "server/change_hub.hpp"

namespace kestrova::server {

std::string machineTopic(std::string_view machineID) { return "machine/" + std::string(machineID); }
std::string renterTopic(std::string_view renterID) { return "renter/" + std::string(renterID); }

ChangeHub::Subscription::~Subscription()
{
    std::lock_guard lock(hub_.mutex_);
    if (entry_)
        hub_.waiters_.erase(*entry_);
}

std::unique_ptr<ChangeHub::Subscription> ChangeHub::subscribe(const std::string& topic, Wake wake)
{
    std::unique_ptr<Subscription> subscription(new Subscription(*this, std::move(wake)));
    std::lock_guard lock(mutex_);
    subscription->entry_ = waiters_.emplace(topic, subscription.get());
    return subscription;
}

void ChangeHub::announce(const std::string& topic)
{
    wake(topic);
    if (publisher_)
        publisher_(topic);
}

void ChangeHub::wake(const std::string& topic)
{
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = waiters_.equal_range(topic);
        for (auto entry = first; entry != last; ++entry) {
            wakes.push_back(std::move(entry->second->wake_));
            entry->second->entry_.reset();
        }
        waiters_.erase(first, last);
    }
    run(std::move(wakes));
}

void ChangeHub::wakeAll()
{
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(mutex_);
        for (auto& [topic, subscription] : waiters_) {
            wakes.push_back(std::move(subscription->wake_));
            subscription->entry_.reset();
        }
        waiters_.clear();
    }
    run(std::move(wakes));
}

void ChangeHub::run(std::vector<Wake> wakes)
{
    ++generation_;
    for (auto& wake : wakes)
        wake();
}

std::size_t ChangeHub::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace kestrova::server
