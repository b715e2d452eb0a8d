// The opener: hands an address or a path to the desktop's default handler, within the
// opener's scopes (mailto, tel, http and https addresses; the local data folder and below).
#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"

#include <gio/gio.h>

namespace zelvic::platform::plugins {
namespace {

// invoke gathers the grants of the call and checks the argument against them; launch checks
// nothing itself and relies on that. Both commands end in launch, because a permitted path is
// first turned into a file URI. A refusal or a failed launch leaves as an exception, so the
// resolver is answered only after the handler was started.
void launch(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler for " + uri;
        if (error) g_error_free(error);
        throw std::runtime_error("Failed to open " + uri + ": " + text);
    }
}

bool invoke(Host& host, const std::string& command, Call& call) {
    const Args args(call, command);
    const GrantScope scope = collect_scope(*host.context().access, "opener", call.scope_ids);
    if (command == "open_url") {
        const auto url = args.string("url");
        if (!url_allowed(scope, url)) throw std::runtime_error("Not allowed to open url " + url);
        launch(url);
    } else if (command == "open_path") {
        const auto path = args.string("path");
        auto clean = clean_absolute(path);
        auto resolved = clean ? resolve_existing_prefix(*clean) : std::nullopt;
        // The scope is matched against the resolved path, and that same path is what gets opened,
        // not the text the page sent. A path that cannot be cleaned or resolved is refused like
        // one outside the scope.
        if (!resolved || !path_allowed(scope, *resolved, host.paths()))
            throw std::runtime_error("Not allowed to open path " + path);
        char* uri = g_filename_to_uri(resolved->c_str(), nullptr, nullptr);
        if (!uri) throw std::runtime_error("Not allowed to open path " + path);
        // Copied so that the GLib string can be freed before launch, which may throw.
        std::string text(uri);
        g_free(uri);
        launch(text);
    } else {
        return false;
    }
    call.resolver.resolve(nullptr);
    return true;
}

}  // namespace

Plugin make_opener_plugin() {
    return Plugin{"opener", {}, invoke};
}

}  // namespace zelvic::platform::plugins
