#include "server/list_query.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <charconv>
#include <cmath>

namespace kestrova::server {

namespace {

struct OrderName {
    std::string_view name; // the page's own name of the order
    char code; // its letter in cursors
    MachineOrder order;
};

constexpr std::array orders{
    OrderName{"", 'r', MachineOrder::registration},
    OrderName{"price-asc", 'p', MachineOrder::priceAscending},
    OrderName{"price-desc", 'q', MachineOrder::priceDescending},
    OrderName{"vram-desc", 'v', MachineOrder::memoryDescending},
};

Error bad(std::string message) { return {ErrorKind::badRequest, std::move(message)}; }

bool readInteger(std::string_view text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && next == end;
}

// A plain decimal number, as the page's number fields send it: digits, at most one point.
std::optional<double> readDecimal(std::string_view text, double max)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
    auto [next, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (!digitsOnly || error != std::errc() || next != end || !(value <= max))
        return std::nullopt;
    return value;
}

// "<order letter>.<key>.<seq>": the position after which the next page starts, in that order only.
std::optional<ListPosition> readCursor(std::string_view text, char code)
{
    if (text.size() < 5 || text[0] != code || text[1] != '.')
        return std::nullopt;
    text.remove_prefix(2);
    const auto dot = text.find('.');
    ListPosition position;
    if (dot == std::string_view::npos || !readInteger(text.substr(0, dot), position.key)
        || !readInteger(text.substr(dot + 1), position.seq) || position.seq < 0)
        return std::nullopt;
    return position;
}

} // namespace

Result<ListRequest> readListRequest(std::string_view target)
{
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed)
        return bad("The list's query is malformed");
    ListRequest request;
    MachineQuery& query = request.query;
    std::optional<std::string> cursor;
    const OrderName* order = &orders[0];
    for (const auto param : parsed->params()) {
        const std::string& value = param.value;
        if (value.find('\0') != std::string::npos)
            return bad(param.key + " must not contain a NUL character");
        if (param.key == "limit") {
            std::int64_t limit = 0;
            if (!readInteger(value, limit) || limit < 1 || limit > maxListPage)
                return bad("limit must be a whole number from 1 to " + std::to_string(maxListPage));
            query.limit = limit;
            request.paged = true;
        } else if (param.key == "cursor") {
            cursor = value;
            request.paged = true;
        } else if (param.key == "min_vram") {
            const auto vram = readDecimal(value, 1e6);
            if (!vram)
                return bad("min_vram must be a number of gigabytes");
            query.minVramGb = static_cast<std::int64_t>(std::ceil(*vram));
        } else if (param.key == "max_price") {
            const auto price = readDecimal(value, 1e9);
            if (!price)
                return bad("max_price must be a number of rupees per hour");
            // Rates are whole paise; a price typed finer than that lets through what it covers.
            query.maxHourlyRate = static_cast<Paise>(std::floor(*price * 100 + 1e-6));
        } else if (param.key == "q") {
            if (value.size() > 100)
                return bad("q must be at most 100 characters");
            query.gpuNameContains = value;
        } else if (param.key == "sort") {
            order = nullptr;
            for (const auto& known : orders)
                order = known.name == value ? &known : order;
            if (!order)
                return bad("sort must be one of price-asc, price-desc, vram-desc or empty");
        }
    }
    query.order = order->order;
    // A cursor without a limit asks for the next page of the largest size.
    if (request.paged && query.limit == MachineQuery{}.limit)
        query.limit = maxListPage;
    if (cursor) {
        query.after = readCursor(*cursor, order->code);
        if (!query.after)
            return bad("cursor is not one this list gave for this order");
    }
    return request;
}

std::string listCursor(MachineOrder order, const MachineListing& last)
{
    char code = 'r';
    for (const auto& known : orders)
        code = known.order == order ? known.code : code;
    const std::int64_t key = order == MachineOrder::registration ? 0
        : order == MachineOrder::memoryDescending                 ? last.vramGb
                                                                  : last.hourlyRate;
    return std::string{code, '.'} + std::to_string(key) + '.' + std::to_string(last.seq);
}

} // namespace kestrova::server
