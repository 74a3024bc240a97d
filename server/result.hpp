#pragma once
// A value or a failure the HTTP layer can answer with, until std::expected is available.

#include <optional>
#include <string>
#include <utility>

namespace kestrova::server {

enum class FailureKind {
    badRequest,
    unauthorized,
    forbidden,
    notFound,
    conflict,
    paymentRequired,
    unavailable,
    badGateway, // a service this server relies on failed or refused it
    internal,
};

struct Failure {
    FailureKind kind = FailureKind::internal;
    std::string message;
};

template<class T> class Result {
public:
    Result(T value) : value_(std::move(value)) { }
    Result(Failure failure) : failure_(std::move(failure)) { }

    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    const Failure& failure() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_;
};

struct Done { };

} // namespace kestrova::server
