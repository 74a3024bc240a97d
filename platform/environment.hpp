#pragma once
// Environment variables as name → value, so code that reads them takes a plain value and its tests
// never touch the process environment.

#include <map>
#include <string>

namespace kestrova::platform {

using Environment = std::map<std::string, std::string>;

// A copy of this process's environment. Entries without a '=' are skipped; of a name given twice
// the first wins. Not safe while another thread changes the environment.
Environment processEnvironment();

} // namespace kestrova::platform
