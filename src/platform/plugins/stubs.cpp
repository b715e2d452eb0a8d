// Plugins whose operations nothing in the program uses yet: installed in their place so
// that their granted commands answer "Command {name} not found" instead of hanging.
#include "platform/plugins/plugins.hpp"

namespace zelvic::platform::plugins {

Plugin make_updater_plugin() { return Plugin{"updater", {}, {}}; }
Plugin make_upload_plugin() { return Plugin{"upload", {}, {}}; }
Plugin make_single_instance_plugin(SecondInstanceCallback) { return Plugin{"single-instance", {}, {}}; }
Plugin make_shell_plugin() { return Plugin{"shell", {}, {}}; }
Plugin make_fs_plugin() { return Plugin{"fs", {}, {}}; }
Plugin make_dialog_plugin() { return Plugin{"dialog", {}, {}}; }
Plugin make_opener_plugin() { return Plugin{"opener", {}, {}}; }
Plugin make_deep_link_plugin() { return Plugin{"deep-link", {}, {}}; }
Plugin make_os_plugin() { return Plugin{"os", {}, {}}; }
Plugin make_notification_plugin() { return Plugin{"notification", {}, {}}; }
Plugin make_http_plugin() { return Plugin{"http", {}, {}}; }
Plugin make_udp_plugin() { return Plugin{"udp", {}, {}}; }

std::vector<Plugin> make_core_plugins() {
    std::vector<Plugin> core;
    for (const char* name : {"app", "event", "window", "webview", "path", "image", "menu", "tray", "resources"})
        core.push_back(Plugin{name, {}, {}});
    return core;
}

}  // namespace zelvic::platform::plugins
