#pragma once
// The page folder compiled into the program, and how a request path maps onto it.
// Everything here is immutable data and pure functions: safe from any thread.

#include <span>
#include <string_view>

namespace kestrova::shell {

struct PageFile {
    std::string_view path; // "/index.html", "/vendor/fonts/syne/latin-400.css"
    std::span<const unsigned char> bytes;
};
using PageFiles = std::span<const PageFile>;

// The files of the page folder as built into this program (generated at build time).
PageFiles embeddedPage();

// The file a decoded request path names: "/" and folder paths ending in "/" mean their
// index.html. Null when the page has no such file.
const PageFile* findPageFile(PageFiles files, std::string_view path);

// Content type by file extension; unknown extensions are served as opaque bytes.
std::string_view mimeTypeFor(std::string_view path);

} // namespace kestrova::shell
