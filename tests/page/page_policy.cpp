// Prints the Content-Security-Policy the program serves its page with, for the settings file text
// given as the only argument, so the page suites serve the page with the very same header.
#include "app/shell_wiring.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: page_policy SETTINGS_JSON\n";
        return 2;
    }
    auto parsed = kestrova::parseSettings(argv[1], {});
    if (!parsed) {
        std::cerr << parsed.error().message << '\n';
        return 1;
    }
    std::cout << kestrova::contentSecurityPolicy(parsed.value()) << '\n';
    return 0;
}
