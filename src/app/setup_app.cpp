#include "app/setup_app.hpp"

#include "app/run.hpp"

#include "platform/plugins/deep_link.hpp"
#include "support/console.hpp"

#include <glib.h>

#include <cstdlib>

namespace zelvic::app {
namespace {

// Inside a Flatpak or Snap sandbox the package registers the scheme itself. A value counts as
// set only when it is valid text; an empty one does.
bool sandbox_variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value && g_utf8_validate(value, -1, nullptr);
}

}  // namespace

void register_url_schemes(const platform::deep_link::State& deep_links,
                          const platform::deep_link::Registration& registration) {
    const bool flatpak = sandbox_variable_set("FLATPAK_ID");
    const bool snap = sandbox_variable_set("SNAP");
    if (flatpak || snap) return;
    if (!deep_links.has_desktop()) return;
    for (const auto& scheme : deep_links.schemes()) {
        // Links then do not open the program, but the program itself works: warn and go on.
        try {
            platform::deep_link::register_scheme(registration, scheme);
        } catch (const std::exception& e) {
            support::print_error_line("Warning: could not register the " + scheme +
                                      " URL scheme: " + e.what());
            break;
        }
    }
}

void setup_app(platform::Host& host) {
    platform::deep_link::Registration registration;
    try {
        registration = platform::deep_link::registration_for(host);
    } catch (const std::exception& e) {
        support::print_error_line(std::string("Warning: could not register the URL schemes: ") +
                                  e.what());
        return;
    }
    register_url_schemes(*host.state<platform::deep_link::State>(), registration);
}

}  // namespace zelvic::app
