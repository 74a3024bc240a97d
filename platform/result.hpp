#pragma once
// The one result type of the tree: a value, or an error with its kind and a reason for people.
// Until std::expected is available. Not thread-safe beyond what T is.

#include <optional>
#include <string>
#include <utility>

namespace kestrova {

// What went wrong, as far as a caller must tell failures apart. The HTTP server maps each kind to a
// status; elsewhere most errors are `failed` and only the message matters.
enum class ErrorKind {
    failed, // any failure nobody needs to tell apart from others
    badRequest,
    unauthorized,
    forbidden,
    notFound,
    conflict,
    paymentRequired,
    tooManyRequests, // a limit on attempts was reached; later ones may pass
    unavailable, // a peer or a database could not be reached; trying again may succeed
    badGateway, // a service this program relies on failed or refused it
    stopped, // the caller asked to stop before it was done
    internal,
};

struct Error {
    ErrorKind kind = ErrorKind::failed;
    std::string message; // a few words for people; never a secret
};

inline Error failure(std::string message) { return {ErrorKind::failed, std::move(message)}; }

template<class T = void> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) { }
    Result(Error error) : error_(std::move(error)) { }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    template<class U> T valueOr(U&& fallback) const& { return ok() ? *value_ : T(std::forward<U>(fallback)); }
    // Meaningful only when not ok().
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

template<> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) { }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

} // namespace kestrova
