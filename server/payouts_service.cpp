#include "server/payouts_service.hpp"

#include "platform/http_transfer.hpp"
#include "server/service_calls.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::server {

namespace {

using nlohmann::json;

Error badGateway(std::string message) { return {ErrorKind::badGateway, std::move(message)}; }

class Call {
public:
    Call(const PayoutsService& service, const OperatorLog& log) : service_(service), log_(log) { }

    // The created entity's id, or the reason it is not there (logged for the operator).
    Result<std::string> create(const char* what, const std::string& path, const json& body,
        const std::string& idempotencyKey = {}) const
    {
        platform::HttpTransfer request{.method = "POST",
            .url = service_.apiURL + path,
            .body = body.dump(),
            .authorization = basicAuthorization(service_.keyID, service_.keySecret),
            .timeout = service_.timeout};
        if (!idempotencyKey.empty())
            request.headers.emplace_back("X-Payout-Idempotency", idempotencyKey);
        const auto reply = platform::transfer(request);
        if (reply.status == 0) {
            log_("payouts service at " + service_.apiURL + " not reached for the " + what + ": " + reply.reason());
            const bool maybeMade = !idempotencyKey.empty();
            return Error{maybeMade ? ErrorKind::unavailable : ErrorKind::badGateway,
                maybeMade ? "The payouts service did not answer; the withdrawal stays pending until it confirms"
                          : "The payouts service cannot be reached; please try again later"};
        }
        if (reply.status < 200 || reply.status > 299) {
            log_("payouts service refused the " + std::string(what) + ": HTTP " + std::to_string(reply.status) + " "
                + serviceErrorDescription(reply.body));
            return badGateway("The payouts service refused the withdrawal (HTTP " + std::to_string(reply.status) + ")");
        }
        const auto created = json::parse(reply.body, nullptr, false);
        const auto id = created.is_object() ? created.value("id", json()) : json();
        if (!id.is_string() || id.get<std::string>().empty()) {
            log_("payouts service answered the " + std::string(what) + " without an id");
            return badGateway("The payouts service gave no answer it could be held to");
        }
        return id.get<std::string>();
    }

private:
    const PayoutsService& service_;
    const OperatorLog& log_;
};

json fundAccountBody(const std::string& contactID, const PayoutDestination& to)
{
    if (!to.upiAddress.empty())
        return {{"contact_id", contactID}, {"account_type", "vpa"}, {"vpa", {{"address", to.upiAddress}}}};
    return {{"contact_id", contactID}, {"account_type", "bank_account"},
        {"bank_account", {{"name", to.accountName}, {"ifsc", to.ifsc}, {"account_number", to.accountNumber}}}};
}

} // namespace

std::string PayoutDestination::lastFour() const
{
    const std::string& whole = upiAddress.empty() ? accountNumber : upiAddress;
    return whole.size() <= 4 ? whole : whole.substr(whole.size() - 4);
}

PayoutOpener payoutsServiceOpener(PayoutsService service, OperatorLog log)
{
    return [service = std::move(service), log = std::move(log)](
               const Payout& payout, const PayoutDestination& to) -> Result<OpenedPayout> {
        const Call call(service, log);
        const auto contact = call.create("contact", "/contacts",
            {{"name", to.upiAddress.empty() ? to.accountName : payout.userID}, {"type", "vendor"},
                {"reference_id", payout.userID}});
        if (!contact.ok())
            return contact.error();
        const auto fundAccount = call.create("fund account", "/fund_accounts", fundAccountBody(contact.value(), to));
        if (!fundAccount.ok())
            return fundAccount.error();
        const json body{{"account_number", service.accountNumber}, {"fund_account_id", fundAccount.value()},
            {"amount", payout.amount}, {"currency", "INR"}, {"mode", to.upiAddress.empty() ? "IMPS" : "UPI"},
            {"purpose", "payout"}, {"queue_if_low_balance", true}, {"reference_id", payout.id}};
        const auto opened = call.create("payout", "/payouts", body, payout.id);
        if (!opened.ok())
            return opened.error();
        return OpenedPayout{fundAccount.value()};
    };
}

} // namespace kestrova::server
