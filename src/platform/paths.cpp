/*
 * Builds the per-user folders from GLib's base directories and the identifier; it only computes
 * paths and creates no folder.
 */
#include "platform/paths.hpp"

#include <glib.h>

namespace zelvic::platform {

AppPaths AppPaths::for_identifier(const std::string& identifier) {
    AppPaths p;
    p.home = g_get_home_dir();
    p.local_data = std::filesystem::path(g_get_user_data_dir()) / identifier;
    p.config = std::filesystem::path(g_get_user_config_dir()) / identifier;
    p.cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    // Derived from local_data, which must be assigned first.
    p.log = p.local_data / "logs";
    p.webkit = p.local_data / "webkit";
    return p;
}

}  // namespace zelvic::platform
