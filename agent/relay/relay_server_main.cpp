// A stand-alone relay for benchmarks and manual checks:
//   kestrova-relay-server LISTEN_HOST:PORT TARGET_URL [THREADS]
// Prints "listening PORT" once ready; runs until killed.
#include "agent/relay/relay.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const auto colon = listen.rfind(':');
    if (!target || colon == std::string::npos) {
        std::fprintf(stderr, "bad listen address or target\n");
        return 2;
    }
    asio::io_context io;
    tcp::acceptor acceptor(asio::make_strand(io),
        {asio::ip::make_address(listen.substr(0, colon)),
            static_cast<unsigned short>(std::stoi(listen.substr(colon + 1)))});
    kestrova::relay::serve(io, acceptor, *target);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](auto, auto) { io.stop(); });
    std::printf("listening %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    std::vector<std::jthread> workers;
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([&io] { io.run(); });
    io.run();
}
