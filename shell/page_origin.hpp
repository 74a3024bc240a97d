#pragma once
// The origin this build's window engine serves the page on ("scheme://host"): the one value the
// engine, the bridge's origin check and the page loading share. shell/CMakeLists.txt says which
// engine; the origins themselves are the contract's.

#include "contract/page_origins.hpp"

#include <string_view>

namespace kestrova::shell {

#ifdef KESTROVA_ENGINE_GTK
inline constexpr std::string_view enginePageOrigin = contract::gtkPageOrigin;
#else
inline constexpr std::string_view enginePageOrigin = contract::webView2PageOrigin;
#endif

} // namespace kestrova::shell
