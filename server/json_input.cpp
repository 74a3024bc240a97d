#include "server/json_input.hpp"

#include <cmath>

namespace kestrova::server {

namespace {
Error bad(std::string message) { return {ErrorKind::badRequest, std::move(message)}; }

const nlohmann::json* member(const nlohmann::json& object, const char* name)
{
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}
} // namespace

Result<nlohmann::json> parseObject(const std::string& body)
{
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return bad("Body is not valid JSON");
    if (!value.is_object())
        return bad("Body must be a JSON object");
    return value;
}

Result<std::string> stringMember(const nlohmann::json& object, const char* name, std::size_t maxSize)
{
    const auto* value = member(object, name);
    if (!value)
        return bad(std::string("Missing ") + name);
    if (!value->is_string())
        return bad(std::string(name) + " must be a string");
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > maxSize) {
        return bad(std::string(name) + " must be 1 to " + std::to_string(maxSize) + " characters");
    }
    // JSON may spell one ("\u0000"); no text of the marketplace holds it, and the engines would
    // keep it differently.
    if (text.find('\0') != std::string::npos)
        return bad(std::string(name) + " must not contain a NUL character");
    return text;
}

Result<std::string> optionalStringMember(const nlohmann::json& object, const char* name, std::size_t maxSize)
{
    if (!member(object, name))
        return std::string();
    return stringMember(object, name, maxSize);
}

Result<std::int64_t> integerMember(const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max)
{
    const auto* value = member(object, name);
    if (!value)
        return bad(std::string("Missing ") + name);
    const bool integral = value->is_number_integer()
        || (value->is_number_float() && std::trunc(value->get<double>()) == value->get<double>()
            && std::abs(value->get<double>()) < 9e15);
    if (!integral)
        return bad(std::string(name) + " must be a whole number");
    const std::int64_t number = value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX
        ? INT64_MAX
        : (value->is_number_integer() ? value->get<std::int64_t>() : static_cast<std::int64_t>(value->get<double>()));
    if (number < min || number > max) {
        return bad(std::string(name) + " must be between " + std::to_string(min) + " and " + std::to_string(max));
    }
    return number;
}

Result<bool> booleanMember(const nlohmann::json& object, const char* name)
{
    const auto* value = member(object, name);
    if (!value)
        return bad(std::string("Missing ") + name);
    if (!value->is_boolean())
        return bad(std::string(name) + " must be true or false");
    return value->get<bool>();
}

Result<std::optional<std::int64_t>> optionalIntegerMember(
    const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max)
{
    if (!member(object, name))
        return std::optional<std::int64_t>();
    auto number = integerMember(object, name, min, max);
    if (!number.ok())
        return number.error();
    return std::optional(number.value());
}

Result<double> numberMember(const nlohmann::json& object, const char* name, double min, double max)
{
    const auto* value = member(object, name);
    if (!value)
        return bad(std::string("Missing ") + name);
    if (!value->is_number())
        return bad(std::string(name) + " must be a number");
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < min || number > max) {
        return bad(std::string(name) + " is out of range");
    }
    return number;
}

} // namespace kestrova::server
