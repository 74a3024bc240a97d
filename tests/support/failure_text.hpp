#pragma once
// A result's reason as text, empty when it succeeded: compared with "", a failed check prints why.

#include "platform/result.hpp"

#include <string>

namespace kestrova::test {

template<class T> std::string failureText(const Result<T>& result)
{
    return result ? std::string() : result.error().message;
}

} // namespace kestrova::test
