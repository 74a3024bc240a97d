#pragma once
// Whether HTTP transfers can trust a file of certificate authorities in place of the system's.

#include "platform/result.hpp"

#include <string>

namespace kestrova::platform {

// Succeeds when `path` names a file transfers can use (POSIX: one that can be read); else says why
// not. Windows' HTTP client trusts only the system's certificate store, so there any file is refused.
Result<> checkCAFileUsable(const std::string& path);

} // namespace kestrova::platform
