// Facts about the application from the built-in configuration.
#include "platform/plugins/plugins.hpp"

namespace zelvic::platform::plugins {
namespace {

bool invoke(Host& host, const std::string& command, Call& call) {
    const auto& config = host.context().config;
    if (command == "version") {
        call.resolver.resolve(config.version);
    } else if (command == "name") {
        call.resolver.resolve(config.product_name);
    } else if (command == "identifier") {
        call.resolver.resolve(config.identifier);
    } else {
        // The call is left unanswered here, and false tells the caller that no command matched.
        return false;
    }
    return true;
}

}  // namespace

Plugin make_app_plugin() {
    // The empty braces leave setup without a function, and teardown keeps its nullptr default.
    return Plugin{"app", {}, invoke};
}

}  // namespace zelvic::platform::plugins
