#include "agent/relay/headers.hpp"

#include "platform/url.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace kestrova::relay {
namespace {

namespace beast = boost::beast;

constexpr std::string_view forwardedFor = "X-Forwarded-For";

constexpr std::array<http::field, 9> hopByHop{
    http::field::connection,
    http::field::proxy_connection,
    http::field::keep_alive,
    http::field::proxy_authenticate,
    http::field::proxy_authorization,
    http::field::te,
    http::field::trailer,
    http::field::transfer_encoding,
    http::field::upgrade,
};

// Every comma-separated token of every occurrence of a field.
std::vector<std::string> tokens(const http::fields& fields, http::field name)
{
    std::vector<std::string> out;
    auto [first, last] = fields.equal_range(name);
    for (auto it = first; it != last; ++it)
        for (auto token : http::token_list{it->value()})
            out.emplace_back(token);
    return out;
}

bool hasToken(const http::fields& fields, http::field name, std::string_view wanted)
{
    for (const auto& token : tokens(fields, name))
        if (beast::iequals(token, wanted))
            return true;
    return false;
}

std::string joined(const http::fields& fields, std::string_view name)
{
    std::string out;
    auto [first, last] = fields.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (!out.empty())
            out += ", ";
        out.append(it->value());
    }
    return out;
}

} // namespace

// One pass over the fields, comparing known names as enumerators: erasing each name in turn
// looked every one up by its text, which cost more than parsing the head.
void removeHopByHop(http::fields& fields)
{
    const auto isHopByHop = [](http::field name) {
        return std::find(hopByHop.begin(), hopByHop.end(), name) != hopByHop.end();
    };
    // What Connection names beyond the fields removed anyway; usually nothing, so no allocation.
    std::vector<std::string> named;
    const auto [first, last] = fields.equal_range(http::field::connection);
    for (auto it = first; it != last; ++it)
        for (auto token : http::token_list{it->value()})
            if (!beast::iequals(token, "close") && !isHopByHop(http::string_to_field(token)))
                named.emplace_back(token);
    const auto isNamed = [&](std::string_view name) {
        return std::any_of(named.begin(), named.end(), [&](const auto& token) { return beast::iequals(token, name); });
    };
    for (auto it = fields.begin(); it != fields.end();)
        it = isHopByHop(it->name()) || isNamed(it->name_string()) ? fields.erase(it) : std::next(it);
}

std::string requestedUpgrade(const http::fields& fields)
{
    auto upgrade = fields[http::field::upgrade];
    if (upgrade.empty() || !hasToken(fields, http::field::connection, "upgrade"))
        return {};
    return std::string(upgrade);
}

void prepareRequest(http::request_header<>& head, std::string_view clientAddress)
{
    const bool wantsTrailers = hasToken(head, http::field::te, "trailers");
    const std::string upgrade = requestedUpgrade(head);
    removeHopByHop(head);
    head.erase(http::field::expect);
    if (wantsTrailers)
        head.set(http::field::te, "trailers");
    if (!upgrade.empty()) {
        head.set(http::field::connection, "Upgrade");
        head.set(http::field::upgrade, upgrade);
    }
    std::string forwarded = joined(head, forwardedFor);
    if (!clientAddress.empty()) {
        if (!forwarded.empty())
            forwarded += ", ";
        forwarded += clientAddress;
    }
    if (!forwarded.empty())
        head.set(forwardedFor, forwarded);
}

void prepareResponse(http::response_header<>& head)
{
    std::string upgrade;
    if (head.result() == http::status::switching_protocols)
        upgrade = std::string(head[http::field::upgrade]);
    removeHopByHop(head);
    if (!upgrade.empty()) {
        head.set(http::field::connection, "Upgrade");
        head.set(http::field::upgrade, upgrade);
    }
}

std::string originForm(std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return std::string(target);
    const auto url = platform::parseURL(target);
    if (!url || url->host.empty())
        return std::string(target);
    std::string form = url->path.empty() ? "/" : url->path;
    if (url->query)
        form += "?" + *url->query;
    return form;
}

} // namespace kestrova::relay
