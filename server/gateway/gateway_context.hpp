#pragma once
// What every connection of a gateway shares. Event thread only, but for `store` and `lookups`.

#include "server/gateway/gateway.hpp"
#include "server/gateway/host_links.hpp"

#include <boost/asio/thread_pool.hpp>

#include <string>

namespace kestrova::gateway {

struct GatewayContext {
    server::Store& store;
    GatewayOptions options;
    std::string name; // the public origin's host, in lower case
    boost::asio::thread_pool& lookups;
    HostLinks& links;
};

} // namespace kestrova::gateway
