#include "platform/environment.hpp"

#include <string_view>

extern char** environ;

namespace kestrova::platform {

Environment processEnvironment()
{
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view line(*entry);
        const auto equals = line.find('=');
        if (equals != std::string_view::npos)
            env.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return env;
}

} // namespace kestrova::platform
