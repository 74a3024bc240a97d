#pragma once
// Outside text placed into a URL path as exactly one segment: '/', '?', '#', '%' and
// everything else outside the unreserved set are percent-encoded, and the dot segments
// "." and ".." are encoded too, since an HTTP client resolves them against the path.

#include <string>
#include <string_view>

namespace kestrova::backend {

std::string pathSegment(std::string_view text);

} // namespace kestrova::backend
