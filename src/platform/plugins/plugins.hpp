#pragma once

#include "platform/host.hpp"
#include "platform/plugins/log.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zelvic::platform::plugins {

// The callback the single-instance guard runs in the first instance when a second launch
// hands over: its argument list (program path first) and working directory.
using SecondInstanceCallback =
    std::function<void(Host&, const std::vector<std::string>& argv, const std::string& cwd)>;

// The thirteen plugins, in installation order.
Plugin make_updater_plugin();
Plugin make_upload_plugin();
Plugin make_single_instance_plugin(SecondInstanceCallback on_second_instance);
Plugin make_shell_plugin();
Plugin make_fs_plugin();
Plugin make_dialog_plugin();
Plugin make_opener_plugin();
Plugin make_deep_link_plugin();
Plugin make_os_plugin();
Plugin make_notification_plugin();
Plugin make_log_plugin(log::Settings settings);
Plugin make_http_plugin();
Plugin make_udp_plugin();

// The shell's own command groups ("plugin:event|listen", "plugin:window|close", ...).
std::vector<Plugin> make_core_plugins();
Plugin make_app_plugin();
Plugin make_event_plugin();
Plugin make_window_plugin();
Plugin make_path_plugin();

}  // namespace zelvic::platform::plugins
