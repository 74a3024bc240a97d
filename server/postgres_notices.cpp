#include "server/postgres_notices.hpp"

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::server {

namespace {
constexpr const char* channel = "kestrova_changes";
// How often the thread looks at its stop request while nothing arrives.
constexpr int pollMillis = 250;
// A database that refuses is asked again this often.
constexpr auto reconnectPause = std::chrono::seconds(1);

void ignoreNotice(void*, const char*) { }
} // namespace

PostgresNotices::PostgresNotices(std::string uri, ChangeHub& hub)
    : uri_(std::move(uri)),
      hub_(hub),
      thread_([this](std::stop_token stop) { listen(std::move(stop)); })
{
}

PostgresNotices::~PostgresNotices()
{
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    drop();
}

void PostgresNotices::drop()
{
    if (connection_)
        PQfinish(connection_);
    connection_ = nullptr;
}

bool PostgresNotices::connect()
{
    PGconn* connection = PQconnectdb(uri_.c_str());
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        return false;
    }
    PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    PGresult* listening = PQexec(connection, (std::string("LISTEN ") + channel).c_str());
    const bool ok = PQresultStatus(listening) == PGRES_COMMAND_OK;
    PQclear(listening);
    if (!ok) {
        PQfinish(connection);
        return false;
    }
    std::lock_guard lock(mutex_);
    connection_ = connection;
    return true;
}

bool PostgresNotices::takeNotices(std::vector<std::string>& topics)
{
    if (!connection_ || PQconsumeInput(connection_) == 0 || PQstatus(connection_) != CONNECTION_OK)
        return false;
    while (PGnotify* notice = PQnotifies(connection_)) {
        topics.emplace_back(notice->extra);
        PQfreemem(notice);
    }
    return true;
}

void PostgresNotices::listen(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        if (!connect()) {
            std::mutex pause;
            std::unique_lock lock(pause);
            std::condition_variable_any().wait_for(lock, stop, reconnectPause, [] { return false; });
            continue;
        }
        // Whatever was announced while the link was down is unknown.
        hub_.wakeAll();
        bool up = true;
        while (up && !stop.stop_requested()) {
            int socket = -1;
            {
                std::lock_guard lock(mutex_);
                socket = PQsocket(connection_);
            }
            pollfd watched{socket, POLLIN, 0};
            ::poll(&watched, 1, pollMillis);
            std::vector<std::string> topics;
            {
                std::lock_guard lock(mutex_);
                up = takeNotices(topics);
                if (!up)
                    drop();
            }
            for (const auto& topic : topics)
                hub_.wake(topic);
        }
    }
}

void PostgresNotices::publish(const std::string& topic)
{
    std::vector<std::string> topics;
    {
        std::lock_guard lock(mutex_);
        if (!connection_)
            return;
        const char* values[] = {channel, topic.c_str()};
        PGresult* sent = PQexecParams(connection_, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
        PQclear(sent);
        // The round trip may have brought notices the listening thread's poll will not see.
        if (!takeNotices(topics))
            drop();
    }
    for (const auto& each : topics)
        hub_.wake(each);
}

} // namespace kestrova::server
