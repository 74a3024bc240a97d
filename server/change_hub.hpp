#pragma once
// Where a waiting request learns that what it waits on may have changed. Topics are plain names
// ("machine/<id>", "renter/<id>"); an announcement wakes every waiter on its topic once, here and,
// through the publisher, in the other processes that share the store. Thread-safe; wakes run on the
// announcing thread outside the hub's lock, so they should only post work elsewhere, and hold what
// they touch weakly: one taken just before its subscription goes may still run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::server {

std::string machineTopic(std::string_view machineID);
std::string renterTopic(std::string_view renterID);

class ChangeHub {
public:
    using Wake = std::function<void()>;
    using Publisher = std::function<void(const std::string& topic)>;

    class Subscription;

    // `wake` runs at most once. The hub must outlive the subscription.
    [[nodiscard]] std::unique_ptr<Subscription> subscribe(const std::string& topic, Wake wake);
    // Wakes this process's waiters on `topic`, then tells the other processes.
    void announce(const std::string& topic);
    // Wakes this process's waiters only: for what another process announced.
    void wake(const std::string& topic);
    // Wakes every waiter: announcements may have been missed (the link to the others was down).
    void wakeAll();
    // Set before the first announcement.
    void setPublisher(Publisher publisher) { publisher_ = std::move(publisher); }
    std::size_t waiting() const;
    // Grows with every wake: a waiter that read it before looking and finds it moved when it
    // subscribes looks again, so a change between its look and its subscription is not missed.
    std::uint64_t generation() const { return generation_.load(); }

private:
    using Waiters = std::multimap<std::string, Subscription*, std::less<>>;
    void run(std::vector<Wake> wakes);

    mutable std::mutex mutex_;
    Waiters waiters_;
    Publisher publisher_;
    std::atomic<std::uint64_t> generation_{0};
};

class ChangeHub::Subscription {
public:
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

private:
    friend class ChangeHub;
    Subscription(ChangeHub& hub, Wake wake) : hub_(hub), wake_(std::move(wake)) { }

    ChangeHub& hub_;
    Wake wake_; // taken out when woken
    std::optional<Waiters::iterator> entry_; // guarded by the hub's lock; empty once woken
};

} // namespace kestrova::server
