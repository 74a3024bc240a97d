#include "server/wait_parameters.hpp"

#include <boost/url/parse_query.hpp>

#include <charconv>

namespace kestrova::server {

namespace {
Error badRequest(std::string message) { return {ErrorKind::badRequest, std::move(message)}; }

// Far above any state a route compares; longer texts are not from a client of ours.
constexpr std::size_t longestKnown = 200;

bool setOnce(std::optional<std::string>& slot, const boost::urls::param_pct_view& param)
{
    if (slot)
        return false;
    slot = std::string(param.value.decode());
    return true;
}
} // namespace

Result<std::optional<WaitParameters>> readWaitParameters(std::string_view target)
{
    const auto mark = target.find('?');
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    if (query.empty())
        return std::optional<WaitParameters>();
    // This Boost.URL reads the text up to a NUL past its end: give it one.
    const std::string text(query);
    const auto params = boost::urls::parse_query(text);
    if (!params)
        return badRequest("The query is malformed");
    std::optional<std::string> wait;
    std::optional<std::string> known;
    for (const auto& param : *params) {
        const std::string key(param.key.decode());
        if ((key == "wait" && !setOnce(wait, param)) || (key == "known" && !setOnce(known, param)))
            return badRequest("\"" + key + "\" is given twice");
    }
    if (!wait && !known)
        return std::optional<WaitParameters>();
    if (!wait || !known)
        return badRequest("\"wait\" and \"known\" go together");
    std::int64_t seconds = 0;
    const char* end = wait->data() + wait->size();
    const auto [next, error] = std::from_chars(wait->data(), end, seconds);
    if (wait->empty() || (*wait)[0] == '+' || error != std::errc() || next != end || seconds < 1
        || seconds > longestWaitSeconds)
        return badRequest("\"wait\" must be whole seconds from 1 to 30");
    if (known->empty() || known->size() > longestKnown)
        return badRequest("\"known\" must be the state last seen");
    return std::optional<WaitParameters>(WaitParameters{seconds, std::move(*known)});
}

} // namespace kestrova::server
