#include "backend/path_segment.hpp"

#include <curl/curl.h>

#include <memory>

namespace kestrova::backend {

std::string pathSegment(std::string_view text)
{
    if (text.empty())
        return {}; // curl_easy_escape would take a zero length as "up to the terminator"
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    // curl ignores the handle argument of curl_easy_escape since 7.82.
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

} // namespace kestrova::backend
