#pragma once
// A request body read into a struct, member by member in the order declared: the first member that
// is missing, of the wrong type or out of its limits is the 400 answered. Built once, then const and
// safe to share between threads.

#include "server/json_input.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::server {

template<class Body> class BodyDecoder {
public:
    // A non-empty string of at most maxSize bytes.
    BodyDecoder& text(const char* name, std::string Body::*field, std::size_t maxSize)
    {
        return member(field, [=](const nlohmann::json& object) { return stringMember(object, name, maxSize); });
    }
    // The same, left empty when absent or null.
    BodyDecoder& optionalText(const char* name, std::string Body::*field, std::size_t maxSize)
    {
        return member(field, [=](const nlohmann::json& object) { return optionalStringMember(object, name, maxSize); });
    }
    BodyDecoder& whole(const char* name, std::int64_t Body::*field, std::int64_t min, std::int64_t max)
    {
        return member(field, [=](const nlohmann::json& object) { return integerMember(object, name, min, max); });
    }
    BodyDecoder& optionalWhole(
        const char* name, std::optional<std::int64_t> Body::*field, std::int64_t min, std::int64_t max)
    {
        return member(
            field, [=](const nlohmann::json& object) { return optionalIntegerMember(object, name, min, max); });
    }
    BodyDecoder& number(const char* name, double Body::*field, double min, double max)
    {
        return member(field, [=](const nlohmann::json& object) { return numberMember(object, name, min, max); });
    }
    BodyDecoder& flag(const char* name, bool Body::*field)
    {
        return member(field, [=](const nlohmann::json& object) { return booleanMember(object, name); });
    }
    // A condition on what was read so far, answered with message when it does not hold.
    BodyDecoder& check(std::function<bool(const Body&)> holds, std::string message)
    {
        steps_.push_back(
            [holds = std::move(holds), message = std::move(message)](const nlohmann::json&, Body& body) -> Result<> {
                if (holds(body))
                    return {};
                return Error{ErrorKind::badRequest, message};
            });
        return *this;
    }

    Result<Body> decode(const nlohmann::json& object) const
    {
        Body body{};
        for (const auto& step : steps_) {
            if (auto read = step(object, body); !read.ok())
                return read.error();
        }
        return body;
    }
    Result<Body> decode(const std::string& text) const
    {
        auto object = parseObject(text);
        if (!object.ok())
            return object.error();
        return decode(object.value());
    }

private:
    template<class Value, class Read> BodyDecoder& member(Value Body::*field, Read read)
    {
        steps_.push_back([field, read](const nlohmann::json& object, Body& body) -> Result<> {
            auto value = read(object);
            if (!value.ok())
                return value.error();
            body.*field = std::move(value).value();
            return {};
        });
        return *this;
    }

    std::vector<std::function<Result<>(const nlohmann::json&, Body&)>> steps_;
};

} // namespace kestrova::server
