#pragma once
// Environment variables as name → value, so code that reads them takes a plain value and its tests
// never touch the process environment.

#include <map>
#include <optional>
#include <string>

namespace kestrova::platform {

using Environment = std::map<std::string, std::string>;

// A copy of this process's environment. Entries without a '=' are skipped; of a name given twice
// the first wins. Not safe while another thread changes the environment.
Environment processEnvironment();

// Sets a variable of this process (removes it, given no value), for the children it starts
// from now on. Not safe while another thread reads or changes the environment.
void setProcessVariable(const std::string& name, const std::optional<std::string>& value);

} // namespace kestrova::platform
