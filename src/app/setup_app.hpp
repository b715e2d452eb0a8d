#pragma once

#include "platform/plugins/deep_link.hpp"

namespace zelvic::app {

// The start-up hook's work, apart from the host: unless FLATPAK_ID or SNAP is set, registers
// every desktop scheme of `deep_links` with the desktop as `registration` describes. A failed
// registration prints one warning on standard error and stops there; it never fails start-up.
void register_url_schemes(const platform::deep_link::State& deep_links,
                          const platform::deep_link::Registration& registration);

}  // namespace zelvic::app
