#pragma once
// The origins ("scheme://host") the window engines serve the program's page on. The server
// answers every one of them by default, whichever engine its own build would pick.

#include <array>
#include <string_view>

namespace kestrova::contract {

inline constexpr std::string_view gtkPageOrigin = "app://localhost"; // WebKitGTK's own scheme
inline constexpr std::string_view webView2PageOrigin = "https://kestrova.localhost"; // a virtual host
inline constexpr std::array pageOrigins{gtkPageOrigin, webView2PageOrigin};

} // namespace kestrova::contract
