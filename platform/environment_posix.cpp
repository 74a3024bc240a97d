/*
 * Copies environ into a map and changes single variables in place; a map taken earlier does not
 * follow later changes.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kestrova::platform {

Environment processEnvironment()
{
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view line(*entry);
        // The first '=' splits, so "A=b=c" gives A the value "b=c".
        const auto equals = line.find('=');
        if (equals != std::string_view::npos)
            env.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return env;
}

void setProcessVariable(const std::string& name, const std::optional<std::string>& value)
{
    // An empty string still sets the variable.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace kestrova::platform
