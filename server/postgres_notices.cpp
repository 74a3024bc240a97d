#include "server/postgres_notices.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace kestrova::server {

namespace {
constexpr const char* channel = "kestrova_changes";
// Announcements waiting for the database beyond this are dropped: their waiters time out instead.
constexpr std::size_t queueLimit = 10'000;
// A database that refuses is asked again this often.
constexpr auto reconnectPause = std::chrono::seconds(1);

void ignoreNotice(void*, const char*) { }

void signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void drain(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}
} // namespace

PostgresNotices::PostgresNotices(std::string uri, ChangeHub& hub)
    : uri_(std::move(uri)),
      hub_(hub),
      wakeFD_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); })
{
}

PostgresNotices::~PostgresNotices()
{
    thread_.request_stop();
    signal(wakeFD_);
    thread_.join();
    ::close(wakeFD_);
}

void PostgresNotices::publish(const std::string& topic)
{
    {
        std::lock_guard lock(mutex_);
        if (queued_.size() >= queueLimit)
            return;
        queued_.push_back(topic);
    }
    signal(wakeFD_);
}

PGconn* PostgresNotices::connect() const
{
    PGconn* connection = PQconnectdb(uri_.c_str());
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    PGresult* listening = PQexec(connection, (std::string("LISTEN ") + channel).c_str());
    const bool ok = PQresultStatus(listening) == PGRES_COMMAND_OK;
    PQclear(listening);
    if (!ok) {
        PQfinish(connection);
        return nullptr;
    }
    return connection;
}

bool PostgresNotices::exchange(PGconn* connection, std::vector<std::string>& arrived)
{
    std::deque<std::string> sending;
    {
        std::lock_guard lock(mutex_);
        sending.swap(queued_);
    }
    for (const auto& topic : sending) {
        const char* values[] = {channel, topic.c_str()};
        PGresult* sent = PQexecParams(connection, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
        PQclear(sent);
    }
    if (PQconsumeInput(connection) == 0 || PQstatus(connection) != CONNECTION_OK)
        return false;
    while (PGnotify* notice = PQnotifies(connection)) {
        arrived.emplace_back(notice->extra);
        PQfreemem(notice);
    }
    return true;
}

void PostgresNotices::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        PGconn* connection = connect();
        if (!connection) {
            std::mutex pause;
            std::unique_lock lock(pause);
            std::condition_variable_any().wait_for(lock, stop, reconnectPause, [] { return false; });
            continue;
        }
        // Whatever was announced while the link was down is unknown.
        hub_.wakeAll();
        bool up = true;
        while (up && !stop.stop_requested()) {
            pollfd watched[] = {{PQsocket(connection), POLLIN, 0}, {wakeFD_, POLLIN, 0}};
            ::poll(watched, 2, -1);
            if (watched[1].revents & POLLIN)
                drain(wakeFD_);
            std::vector<std::string> arrived;
            up = exchange(connection, arrived);
            for (const auto& topic : arrived)
                hub_.wake(topic);
        }
        PQfinish(connection);
    }
}

} // namespace kestrova::server
