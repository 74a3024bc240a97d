#pragma once
// The page folder compiled into the program, how a request path maps onto it, and whether a URL
// is on the origin it is served on. Everything here is immutable data and pure functions: safe
// from any thread.

#include <span>
#include <string_view>

namespace kestrova::shell {

// Whether `url` names a document on `origin` ("scheme://host[:port]"), not on a look-alike such
// as app://localhost.evil or app://localhost:8080 beside app://localhost.
bool onPageOrigin(std::string_view origin, std::string_view url);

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
