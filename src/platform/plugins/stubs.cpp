// Plugins whose operations nothing in the program uses yet: installed in their place so
// that their granted commands answer "Command {name} not found" instead of hanging.
#include "platform/plugins/plugins.hpp"

namespace zelvic::platform::plugins {

Plugin make_updater_plugin() { return Plugin{"updater", {}, {}}; }
Plugin make_notification_plugin() { return Plugin{"notification", {}, {}}; }
Plugin make_udp_plugin() { return Plugin{"udp", {}, {}}; }

std::vector<Plugin> make_core_plugins() {
    std::vector<Plugin> core;
    core.push_back(make_app_plugin());
    core.push_back(make_event_plugin());
    core.push_back(make_window_plugin());
    core.push_back(Plugin{"webview", {}, {}});
    core.push_back(make_path_plugin());
    for (const char* name : {"image", "menu", "tray", "resources"}) core.push_back(Plugin{name, {}, {}});
    return core;
}

}  // namespace zelvic::platform::plugins
