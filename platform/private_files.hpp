#pragma once
// Folders and files that only the current user can open: for secrets handed to another program
// by file (the tunnel agent's configuration). On POSIX modes 0700/0600; on Windows a protected
// access list with one entry, for the current user. Thread-safe.

#include "platform/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::platform {

// A new folder named `prefix` and random characters in the temporary folder.
Result<std::filesystem::path> makePrivateFolder(const std::string& prefix);

// Makes `folder` private when it does not exist yet (its parents as usual); one that exists is left
// as it is.
Result<> makePrivateFolderAt(const std::filesystem::path& folder);

// Creates `file` (which must not exist yet) with `text`; fails when it exists or cannot be written.
Result<> writePrivateFile(const std::filesystem::path& file, std::string_view text);
// Writes `text` to `file` whole or not at all: a private file beside it, then renamed over it, so a
// reader finds the old content or the new, never a part.
Result<> replacePrivateFile(const std::filesystem::path& file, std::string_view text);

} // namespace kestrova::platform
