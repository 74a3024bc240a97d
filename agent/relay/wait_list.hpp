#pragma once
// The connections of one worker that wait on a peer, longest-waiting first. A sweep closes a
// connection whose wait passed its timeout; when the relay is full, a newcomer pushes out the
// connection that has waited longest on its client. Waits on the target (a response being
// computed) are not watched. Used on its worker's thread only, except oldest().

#include "agent/relay/io_types.hpp"

#include <boost/intrusive/list.hpp>

#include <atomic>
#include <chrono>

namespace kestrova::relay {

struct Timeouts {
    // A whole request head, from the moment the connection waits for it.
    std::chrono::milliseconds head;
    // A body read from or written to the client on which no byte moved.
    std::chrono::milliseconds body;
    // Connecting to the target.
    std::chrono::milliseconds connect;
};

class WaitList {
public:
    enum class Kind { head, body, connect };
    using Clock = std::chrono::steady_clock;

    // One connection's current wait; ends when this goes.
    class Watch : public boost::intrusive::list_base_hook<> {
    public:
        explicit Watch(WaitList& list) : list_(list) { }
        ~Watch() { stop(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // From now on the connection waits on `socket`, which is closed if the wait lasts
        // longer than the kind's timeout.
        void start(Kind kind, Socket& socket);
        void stop();

    private:
        friend class WaitList;
        WaitList& list_;
        Kind kind_ = Kind::head;
        Socket* socket_ = nullptr;
        Clock::time_point since_;
    };

    WaitList(Executor executor, Timeouts timeouts);
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    // Closes the client of the connection that has waited longest for its client; false
    // when no connection waits for its client.
    bool pushOutOldest();
    // Since when the longest wait lasts (the clock's maximum when none); readable from any
    // thread, so that a newcomer can be sent where the longest wait of all is.
    Clock::time_point oldest() const
    {
        return Clock::time_point(Clock::duration(oldest_.load(std::memory_order_relaxed)));
    }

private:
    Task<> sweep();
    void close(Watch& watch);
    void end(Watch& watch);
    void publishOldest();
    std::chrono::milliseconds timeoutOf(Kind kind) const;

    Executor executor_;
    Timeouts timeouts_;
    std::chrono::milliseconds sweepInterval_;
    boost::intrusive::list<Watch, boost::intrusive::constant_time_size<false>> watches_;
    std::atomic<Clock::rep> oldest_{Clock::duration::max().count()};
    bool sweeping_ = false;
};

} // namespace kestrova::relay
