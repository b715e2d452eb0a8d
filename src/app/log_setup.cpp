/*
 * Sets up logging: log_settings() returns the levels and outputs and names format_log_line() as
 * the function that shapes each line.
 */
#include "app/log_setup.hpp"

namespace zelvic::app {

// Appends to `out` without clearing it, so text already there stays in front.
void format_log_line(platform::log::Level level, std::string_view message, std::string& out) {
    out.append("Zelvic | [");
    out.append(platform::log::level_name(level));
    out.append("] ");
    out.append(message);
    out.push_back('\n');
}

platform::log::Settings log_settings() {
    using platform::log::Level;
    platform::log::Settings settings;
    settings.level = Level::info;
    // These two sources get a stricter limit than the general level.
    settings.source_levels = {
        {std::string(platform::log::http_connect_source), Level::warn},
        {std::string(platform::log::http_pool_source), Level::warn},
    };
    settings.to_stdout = true;
    settings.to_log_dir = true;
    settings.format = format_log_line;
    return settings;
}

}  // namespace zelvic::app
