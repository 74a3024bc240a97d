#pragma once
// The origin this build's window engine serves the page on ("scheme://host"), as
// shell/CMakeLists.txt names it per engine: the one value the engine, the bridge's origin check
// and the development backend's default allowed origin share.

#include <string_view>

namespace kestrova::shell {

inline constexpr std::string_view enginePageOrigin = KESTROVA_PAGE_ORIGIN;

} // namespace kestrova::shell
