#pragma once
// Carries change announcements between the server processes that share one PostgreSQL database:
// one connection per process LISTENs on a channel and sends this process's announcements with
// NOTIFY, each received one waking the local waiters on its topic. A thread waits on the
// connection's socket; a lost connection is reopened, and since announcements may have been missed
// meanwhile, every local waiter then looks again. Thread-safe.

#include "server/change_hub.hpp"

#include <libpq-fe.h>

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

    // Tells the other processes (and, through the database, this one again). Dropped while the
    // connection is down: their waiters look again once it is back.
    void publish(const std::string& topic);

private:
    void listen(std::stop_token stop);
    bool connect();
    // With the lock held: what arrived, and whether the connection still stands.
    bool takeNotices(std::vector<std::string>& topics);
    void drop();

    const std::string uri_;
    ChangeHub& hub_;
    std::mutex mutex_;
    PGconn* connection_ = nullptr; // guarded by mutex_
    std::jthread thread_;
};

} // namespace kestrova::server
