#include "server/routes.hpp"

#include "contract/members.hpp"

namespace kestrova::server {

namespace names = contract::clientConfig;

Reply clientConfig(const RouteCall& call)
{
    auto description = call.context.clientConfig;
    // This server's own checkout, at the address the program reached it by (development only);
    // behind a TLS proxy the program refuses a plain address.
    auto& checkout = description[names::payment][names::checkoutScriptURL];
    if (checkout.is_string() && checkout.get<std::string>().starts_with('/')) {
        checkout = std::string(call.overTLS ? "https://" : "http://") + std::string(call.request[http::field::host])
            + checkout.get<std::string>();
    }
    auto reply = jsonReply(description);
    reply.cacheControl = "public, max-age=300";
    return reply;
}

} // namespace kestrova::server
