#pragma once

#include <filesystem>
#include <string>

namespace zelvic::platform {

// Per-user folders of the application, named by its identifier ("music.zelvic").
struct AppPaths {
    std::filesystem::path local_data;  // $XDG_DATA_HOME/<id>, also $APPDATA and $APPLOCALDATA
    std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>
    std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>
    std::filesystem::path log;         // <local_data>/logs
    std::filesystem::path webkit;      // <local_data>/webkit: the web view's storage
    std::filesystem::path home;

    static AppPaths for_identifier(const std::string& identifier);
};

}  // namespace zelvic::platform
