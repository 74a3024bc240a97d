#include "platform/tcp_keepalive.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kestrova::platform {
namespace {

int optionOf(int socket, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(socket, level, name, &value, &size), 0);
    return value;
}

TEST(SetKeepAlive, TurnsKeepAliveOnWithTheGivenTimings)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io, boost::asio::ip::tcp::v4());
    setKeepAlive(socket.native_handle(), {.idle = std::chrono::seconds(17), .interval = std::chrono::seconds(3), .probes = 4});
    const int handle = socket.native_handle();
    EXPECT_NE(optionOf(handle, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(optionOf(handle, IPPROTO_TCP, TCP_KEEPIDLE), 17);
    EXPECT_EQ(optionOf(handle, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(optionOf(handle, IPPROTO_TCP, TCP_KEEPCNT), 4);
}

} // namespace
} // namespace kestrova::platform
