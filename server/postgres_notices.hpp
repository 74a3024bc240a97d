#pragma once
// Carries change announcements between the server processes that share one PostgreSQL database:
// one connection per process LISTENs on a channel and sends this process's announcements with
// NOTIFY, each received one waking the local waiters on its topic. Only this class's thread talks
// to the database, so a slow or hung one holds no request: publishing queues the topic and wakes
// the thread. A lost connection is reopened, and since announcements may have been missed
// meanwhile, every local waiter then looks again. Thread-safe. Linux (eventfd).

#include "server/change_hub.hpp"

#include <libpq-fe.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::server {

class PostgresNotices {
public:
    // Connects in the background; `hub` must outlive this.
    PostgresNotices(std::string uri, ChangeHub& hub);
    PostgresNotices(const PostgresNotices&) = delete;
    PostgresNotices& operator=(const PostgresNotices&) = delete;
    ~PostgresNotices();

    // Tells the other processes (and, through the database, this one again). Never waits on the
    // database; dropped while the connection is down or the queue is full, as their waiters look
    // again once it is back or at their time limit.
    void publish(const std::string& topic);

private:
    void run(std::stop_token stop);
    PGconn* connect() const;
    // Sends what is queued and takes what arrived; false once the connection is lost.
    bool exchange(PGconn* connection, std::vector<std::string>& arrived);

    const std::string uri_;
    ChangeHub& hub_;
    const int wakeFD_; // written by publish and the destructor, polled by the thread
    std::mutex mutex_;
    std::deque<std::string> queued_; // guarded by mutex_
    std::jthread thread_;
};

} // namespace kestrova::server
