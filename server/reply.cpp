#include "server/routes.hpp"

#include <cmath>

namespace kestrova::server {

Reply jsonReply(const nlohmann::ordered_json& value, http::status status)
{
    return Reply{status, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Reply failureReply(const Error& failure)
{
    static constexpr auto statusOf = [](ErrorKind kind) {
        switch (kind) {
        case ErrorKind::badRequest:
            return http::status::bad_request;
        case ErrorKind::unauthorized:
            return http::status::unauthorized;
        case ErrorKind::forbidden:
            return http::status::forbidden;
        case ErrorKind::notFound:
            return http::status::not_found;
        case ErrorKind::conflict:
            return http::status::conflict;
        case ErrorKind::paymentRequired:
            return http::status::payment_required;
        case ErrorKind::tooManyRequests:
            return http::status::too_many_requests;
        case ErrorKind::unavailable:
            return http::status::service_unavailable;
        case ErrorKind::badGateway:
            return http::status::bad_gateway;
        case ErrorKind::failed:
        case ErrorKind::stopped:
        case ErrorKind::internal:
            break;
        }
        return http::status::internal_server_error;
    };
    return jsonReply({{"error", failure.message}}, statusOf(failure.kind));
}

nlohmann::ordered_json plainNumber(double value)
{
    if (std::trunc(value) == value && std::abs(value) < 9e15)
        return static_cast<std::int64_t>(value);
    return value;
}

nlohmann::ordered_json rupeesFromPaise(Paise amount)
{
    if (amount % 100 == 0)
        return amount / 100;
    return static_cast<double>(amount) / 100.0;
}

nlohmann::ordered_json isoTimeOrNull(const std::optional<Millis>& time)
{
    if (!time)
        return nullptr;
    return isoUTCTime(*time);
}

} // namespace kestrova::server
