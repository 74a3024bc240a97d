/*
 * Creates a WebKit context whose storage lies in the folders storageFolders picks, either below a
 * given folder or in the user's own.
 */
#include "shell/gtk/web_context.hpp"

namespace kestrova::shell::gtk {
namespace {

struct StorageFolders {
    std::string data, cache;
};

StorageFolders storageFolders(const std::string& dataDir)
{
    // For example, /srv/k gives /srv/k/data and /srv/k/cache.
    if (!dataDir.empty())
        return {dataDir + "/data", dataDir + "/cache"};
    GChars data(g_build_filename(g_get_user_data_dir(), "kestrova", nullptr));
    GChars cache(g_build_filename(g_get_user_cache_dir(), "kestrova", nullptr));
    return {data.get(), cache.get()};
}

} // namespace

GRef<WebKitWebContext> makeWebContext(const std::string& dataDir)
{
    auto folders = storageFolders(dataDir);
    GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));

    // The base folders do not cover cookies: WebKit keeps those in memory unless a file is named
    // for them.
    GChars cookies(g_build_filename(folders.data.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context.get()), cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

} // namespace kestrova::shell::gtk
