/*
 * Maps request addresses to the files built into the program by exact, case-sensitive text
 * matching. Nothing is read from disk or normalised, so a path containing .. finds nothing unless
 * an entry has that very name.
 */
#include "shell/page_assets.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace kestrova::shell {

bool onPageOrigin(std::string_view origin, std::string_view url)
{
    // The slash has to be there: the bare origin without one does not match.
    return !origin.empty() && url.starts_with(origin) && url.substr(origin.size()).starts_with('/');
}

const PageFile* findPageFile(PageFiles files, std::string_view path)
{
    // An empty path becomes / first, so back() has a character to read. /docs/ then turns into
    // /docs/index.html, while /docs stays as it is.
    std::string wanted = path.empty() ? "/" : std::string(path);
    if (wanted.back() == '/')
        wanted += "index.html";
    auto found = std::ranges::find(files, std::string_view(wanted), &PageFile::path);
    return found == files.end() ? nullptr : &*found;
}

std::string_view mimeTypeFor(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Only the last path part is searched, so a dot in a folder name is no extension: /v1.2/readme
    // has none, /app.min.js has .js.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto extension = name.substr(dot);
        for (const auto& [known, type] : types)
            if (known == extension)
                return type;
    }
    return "application/octet-stream";
}

} // namespace kestrova::shell
