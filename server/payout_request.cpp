#include "server/payout_request.hpp"

#include "server/json_input.hpp"

#include <cmath>
#include <regex>
#include <variant>

namespace kestrova::server {

namespace {

using Problem = PayoutRequestProblem;

// Beyond any single payout the payouts service takes.
constexpr double maxPayoutRupees = 1'000'000;

// The forms the payment network accepts: a handle, "@" and the provider's name.
bool isUPIAddress(const std::string& text)
{
    static const std::regex form("[A-Za-z0-9._-]{2,256}@[A-Za-z]{2,64}");
    return std::regex_match(text, form);
}

// Four letters of the bank, a zero, six letters or digits of the branch.
bool isIFSC(const std::string& text)
{
    static const std::regex form("[A-Z]{4}0[A-Z0-9]{6}");
    return std::regex_match(text, form);
}

bool isAccountNumber(const std::string& text)
{
    static const std::regex form("[0-9]{9,18}");
    return std::regex_match(text, form);
}

bool isAccountName(const std::string& text)
{
    static const std::regex form("[A-Za-z][A-Za-z .'-]{2,119}");
    return std::regex_match(text, form);
}

std::string textOr(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool present(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && !found->is_null();
}

} // namespace

std::variant<PayoutRequest, PayoutRequestProblem> readPayoutRequest(const std::string& body)
{
    const auto object = parseObject(body);
    if (!object.ok())
        return Problem{"destination", object.error().message};
    const auto& request = object.value();
    const auto rupees = numberMember(request, "amount", 0.01, maxPayoutRupees);
    if (!rupees.ok())
        return Problem{"amount", "Enter an amount in rupees, such as 500"};
    const double paise = rupees.value() * 100.0;
    if (std::abs(paise - std::round(paise)) > 1e-6)
        return Problem{"amount", "An amount has at most two decimals"};
    PayoutRequest payout{static_cast<Paise>(std::llround(paise)), {}};
    PayoutDestination& to = payout.destination;

    const bool upi = present(request, "upi");
    const bool bank = present(request, "ifsc") || present(request, "account_number") || present(request, "account_name");
    if (upi == bank)
        return Problem{"destination", "Give either a UPI address or a bank account"};
    if (upi) {
        to.upiAddress = textOr(request, "upi");
        if (!isUPIAddress(to.upiAddress))
            return Problem{"upi", "A UPI address looks like name@bank"};
        return payout;
    }
    to.ifsc = textOr(request, "ifsc");
    to.accountNumber = textOr(request, "account_number");
    to.accountName = textOr(request, "account_name");
    if (!isIFSC(to.ifsc))
        return Problem{"ifsc", "An IFSC is 11 characters, such as HDFC0001234"};
    if (!isAccountNumber(to.accountNumber))
        return Problem{"account_number", "An account number is 9 to 18 digits"};
    if (!isAccountName(to.accountName))
        return Problem{"account_name", "Give the account holder's name as the bank has it"};
    return payout;
}

} // namespace kestrova::server
