#pragma once
// The one list of the server's settings: each flag with the environment variable standing in for
// it, what it fills in Config and how its value is read. parseConfig, the usage line and the test
// holding the man page, README and service settings file to it all go through this table.

#include "server/config.hpp"

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::server {

// A value read by a function of its own; false refuses it with the row's problem.
struct ParsedValue {
    bool (*read)(const std::string& value, Config& config);
};

// Repeatable flags and comma lists in the variable. Flags replace the variable's list, not add to it.
struct ListValue {
    bool (*add)(const std::string& item, Config& config);
    void (*clear)(Config& config);
};

// Texts are taken as given; switches are "1"/"true" or "0"/"false" in the variable and flags
// without a value.
using ConfigMember = std::variant<std::string Config::*, bool Config::*, ParsedValue, ListValue>;

struct ConfigSetting {
    std::string_view flag; // a switch's flag turns it on
    std::string_view env; // KESTROVA_SERVER_*; the same with KESTROVA_DEV_ is still read
    ConfigMember member;
    std::string_view valueName = {}; // in the usage line, e.g. HOST:PORT; none for switches
    // Follows the name (and for lists the item) in the refusal, e.g. "must be HOST:PORT".
    std::string_view problem = {};
    std::string_view offFlag = {}; // a switch's flag that turns it off, when it has one
    bool secret = false; // its value may hold a credential: never in a reply, a log line or the usage
};

std::span<const ConfigSetting> configTable();

// The name variables had before the server's settings were renamed.
std::string oldVariableName(std::string_view env);

} // namespace kestrova::server
