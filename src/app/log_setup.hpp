#pragma once

#include "platform/plugins/log.hpp"

#include <string>
#include <string_view>

namespace zelvic::app {

// "Zelvic | [LEVEL] message" and a line feed: no time stamp, source or place.
void format_log_line(platform::log::Level level, std::string_view message, std::string& out);

// The logger as the program runs it: Info and above, the HTTP client's connection set-up and
// pool only from Warn, standard output and Zelvic.log in the application's log folder.
platform::log::Settings log_settings();

}  // namespace zelvic::app
