#include "server/gateway/pages.hpp"


#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace kestrova::gateway {

namespace http = boost::beast::http;

namespace {

std::string page(http::status status, std::string_view text, bool reload)
{
    http::response<http::string_body> response{status, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::connection, "close");
    if (reload) {
        response.set(http::field::retry_after, "5");
        response.set("Refresh", "5");
    }
    response.body() = std::string(text) + "\n";
    response.prepare_payload();
    std::ostringstream out;
    out << response;
    return out.str();
}

} // namespace

std::string textPage(http::status status, std::string_view text) { return page(status, text, false); }

std::string reconnectingPage()
{
    return page(http::status::service_unavailable,
        "The machine serving this workspace is reconnecting. This page tries again in a few seconds.", true);
}

std::string unknownAddressPage()
{
    return textPage(http::status::not_found, "There is no workspace at this address.");
}

std::string endedRentalPage() { return textPage(http::status::gone, "This rental has ended."); }

} // namespace kestrova::gateway
