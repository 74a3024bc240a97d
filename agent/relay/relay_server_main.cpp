// A stand-alone relay for benchmarks and manual checks:
//   kestrova-relay-server LISTEN_HOST:PORT TARGET_URL [THREADS]
// Prints "listening PORT" and the connection cap once ready; runs until SIGINT or SIGTERM.
#include "agent/relay/relay.hpp"
#include "platform/descriptor_limit.hpp"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    namespace asio = boost::asio;
    using asio::ip::tcp;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LISTEN_HOST:PORT TARGET_URL [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string listen = argv[1];
    auto target = kestrova::relay::parseTarget(argv[2]);
    const auto colon = listen.rfind(':');
    if (!target || colon == std::string::npos) {
        std::fprintf(stderr, "bad listen address or target\n");
        return 2;
    }
    kestrova::relay::RelayOptions options;
    options.maxConnections = kestrova::relay::limits::connectionCapFor(kestrova::platform::raiseDescriptorLimit());
    if (argc > 3)
        options.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
    kestrova::relay::Relay relay(*target, options);

    asio::io_context io(1);
    tcp::acceptor acceptor(io,
        {asio::ip::make_address(listen.substr(0, colon)),
            static_cast<unsigned short>(std::stoi(listen.substr(colon + 1)))});
    relay.serve(acceptor);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](auto, auto) { io.stop(); });
    std::printf("listening %u connections %zu\n", acceptor.local_endpoint().port(), relay.maxConnections());
    std::fflush(stdout);
    io.run();
}
