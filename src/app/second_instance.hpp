#pragma once

#include "platform/host.hpp"

#include <string>
#include <vector>

namespace zelvic::app {

inline constexpr const char* forwarding_prefix = "Forwarding deep link to running instance: ";

// The running instance's side of a second launch, on the session bus thread: an import link
// reaches the page as "deep-link://new-url"; the first argument is printed, the window "main"
// is brought to the front and gets "spotify-callback" with it. The working directory is unused.
void on_second_instance(platform::Host& host, const std::vector<std::string>& argv,
                        const std::string& cwd);

}  // namespace zelvic::app
