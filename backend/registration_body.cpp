#include "backend/registration_body.hpp"

#include "contract/members.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::backend {

namespace {
namespace members = contract::members;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

bool isPlainPrice(std::string_view text)
{
    // A JSON number starts with '-' or a digit and ends with a digit; demanding digits at both
    // ends refuses negatives and the surrounding white space the parser would accept.
    if (text.empty() || !isDigit(text.front()) || !isDigit(text.back()))
        return false;
    // The parser stops at a NUL as if the text ended there, so bytes outside a number's
    // alphabet are refused first; otherwise they would reach the body unquoted.
    if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return false;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_number();
}

Result<std::string> registrationBody(const Registration& registration)
{
    if (!isPlainPrice(registration.hourlyRate))
        return Error{ErrorKind::badRequest, "the price is not a plain number"};
    nlohmann::ordered_json head;
    head[members::hostID] = registration.hostID;
    if (!registration.gpuName.empty()) // none found on this machine
        head[members::gpuName] = registration.gpuName;
    head[members::vramGb] = registration.vramGb;
    nlohmann::ordered_json tail = nlohmann::ordered_json::object();
    if (registration.driverVersion)
        tail[members::driverVersion] = *registration.driverVersion;
    if (registration.cudaVersion)
        tail[members::cudaVersion] = *registration.cudaVersion;
    if (registration.kept) {
        tail[members::machineID] = registration.kept->id;
        tail[members::machineToken] = registration.kept->token;
    }
    // Probe output may hold bytes that are not UTF-8; replace them rather than throw.
    const auto dump = [](const nlohmann::ordered_json& members) {
        return members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string text = dump(head);
    text.pop_back(); // the closing brace
    text += ",\"";
    text += members::hourlyRate;
    text += "\":";
    text += registration.hourlyRate;
    if (!tail.empty()) {
        const std::string members = dump(tail);
        text += ',';
        text.append(members, 1, members.size() - 2); // without its braces
    }
    text += '}';
    return text;
}

} // namespace kestrova::backend
