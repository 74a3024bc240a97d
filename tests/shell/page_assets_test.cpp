#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace kestrova::shell;

namespace {
const unsigned char html[] = "<p>";
const unsigned char css[] = "p{}";
const std::array<PageFile, 3> files{{
    {"/index.html", {html, 3}},
    {"/docs/index.html", {html, 3}},
    {"/vendor/fonts/a b.css", {css, 3}},
}};
} // namespace

TEST(PageAssets, FindsFilesByDecodedPath)
{
    struct Case {
        const char* path;
        const char* found; // null: no file
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/vendor/fonts/a b.css", "/vendor/fonts/a b.css"},
        {"/docs", nullptr},
        {"/missing.js", nullptr},
        {"/vendor/../index.html", nullptr}, // no normalisation: only exact names match
        {"index.html", nullptr},
        {"/INDEX.HTML", nullptr},
    };
    for (const auto& c : cases) {
        const PageFile* file = findPageFile(files, c.path);
        if (c.found) {
            ASSERT_NE(file, nullptr) << c.path;
            EXPECT_EQ(file->path, c.found) << c.path;
        } else {
            EXPECT_EQ(file, nullptr) << c.path;
        }
    }
}

TEST(PageAssets, ContentTypesByExtension)
{
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/vendor/firebase/firebase-app-compat.js", "text/javascript; charset=utf-8"},
        {"/vendor/fonts/syne/latin-400.css", "text/css; charset=utf-8"},
        {"/vendor/fonts/syne/files/syne-latin-400-normal.woff2", "font/woff2"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mimeTypeFor(c.path), c.type) << c.path;
}

TEST(PageAssets, TellsThePagesOwnOriginFromLookAlikes)
{
    struct Case {
        const char* origin; // WebKitGTK's scheme, and a WebView2 virtual host
        const char* url;
        bool own;
    } cases[] = {
        {"app://localhost", "app://localhost/", true},
        {"app://localhost", "app://localhost/index.html?x=1#top", true},
        {"app://localhost", "app://localhost", false}, // engines always give the path
        {"app://localhost", "app://localhost.evil/", false},
        {"app://localhost", "app://localhost:8080/", false},
        {"app://localhost", "app://user@localhost/", false},
        {"app://localhost", "app://other/", false},
        {"app://localhost", "https://localhost/", false},
        {"app://localhost", "APP://localhost/", false},
        {"app://localhost", "", false},
        {"https://kestrova.localhost", "https://kestrova.localhost/modules/main.mjs", true},
        {"https://kestrova.localhost", "https://kestrova.localhost.evil/", false},
        {"https://kestrova.localhost", "https://kestrova.localhost:8443/", false},
        {"https://kestrova.localhost", "http://kestrova.localhost/", false},
        {"https://kestrova.localhost", "app://localhost/", false},
        {"", "/", false}, // no origin: nothing is on it
    };
    for (const auto& c : cases)
        EXPECT_EQ(onPageOrigin(c.origin, c.url), c.own) << c.origin << " " << c.url;
}

TEST(PageAssets, EmbeddedPageHasItsIndex)
{
    // Linked from the build's generated source: the real page folder.
    EXPECT_NE(findPageFile(embeddedPage(), "/"), nullptr);
}
