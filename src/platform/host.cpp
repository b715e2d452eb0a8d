/*
 * Runs the program from start to exit and owns the runtime, plugins, web context and windows. run
 * stores the context, starts the runtime, sets up the plugins, prepares GTK and WebKit, opens the
 * windows and then stays in the GTK main loop until the last window closes. While it runs,
 * handle_call passes calls to route_call, and emit sends events to the windows. Later steps in run
 * read what earlier ones stored, so their order matters.
 */
#include "platform/host.hpp"

#include "platform/access.hpp"
#include "platform/main_thread.hpp"
#include "platform/painting.hpp"
#include "platform/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace zelvic::platform {

// Owns one reference to each WebKit object and releases them on destruction. Either pointer may
// still be null if start-up stopped early.
struct Host::WebContext {
    WebKitWebContext* context = nullptr;
    WebKitWebsiteDataManager* data = nullptr;
    std::string key;
    bool automation = false;
    ~WebContext() {
        if (context) g_object_unref(context);
        if (data) g_object_unref(data);
    }
};

namespace {

// Gives 32 hexadecimal digits of 4 bits each, 128 bits in all. The device's range is a multiple of
// 16, so the remainder favours no digit.
std::string random_key() {
    std::random_device device;
    std::string key;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) key.push_back(digits[device() % 16]);
    return key;
}

// WebKit calls this from C code, which an exception must not unwind through, so a failure finishes
// the request with an error instead. The "%s" format keeps percent signs in the message from being
// read as format directives.
void scheme_cb(WebKitURISchemeRequest* request, gpointer host) {
    try {
        WebWindow::handle_scheme_request(*static_cast<Host*>(host), request);
    } catch (const std::exception& e) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

}  // namespace

Host::Host() = default;

// Plugins are torn down first, while the windows and the runtime still exist. After a normal run
// this is the second call to shutdown, so shutdown has to accept being repeated. The runtime is
// null if run was never reached.
Host::~Host() {
    for (auto& plugin : plugins_)
        if (plugin.teardown) plugin.teardown();
    windows_.clear();
    if (runtime_) runtime_->shutdown();
}

// Plugins must be added before run, whose single pass over the list is what calls their setup.
void Host::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

bool Host::plugin_installed(const std::string& name) const {
    for (const auto& p : plugins_)
        if (p.name == name) return true;
    return false;
}

int Host::run(GeneratedContext context) {
    context_ = std::move(context);
    paths_ = AppPaths::for_identifier(context_.config.identifier);
    runtime_ = std::make_unique<Runtime>();
    bind_main_thread();

    // Set-up happens before GTK is initialised and before any window exists, so a plugin cannot
    // rely on either here. A throw leaves run without a display having been needed.
    for (auto& plugin : plugins_) {
        if (plugin.setup) plugin.setup(*this);  // ExitRequest and errors go to the caller
    }

    if (!gtk_init_check(nullptr, nullptr)) throw HostError("failed to initialize the windowing system");
    choose_painting(gdk_display_get_default());  // the page's process reads it when it starts

    web_ = std::make_unique<WebContext>();
    web_->key = random_key();
    // The presence of the variable is what counts, so even an empty value turns automation on.
    web_->automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    std::error_code ignored;
    // A failure to create the directory is ignored and start-up goes on.
    std::filesystem::create_directories(paths_.webkit, ignored);
    web_->data = webkit_website_data_manager_new("base-data-directory", paths_.webkit.c_str(),
                                                 "base-cache-directory", (paths_.cache / "webkit").c_str(), nullptr);
    web_->context = webkit_web_context_new_with_website_data_manager(web_->data);
    // The scheme is registered before the windows are created, so their first load can already use
    // it. The callback keeps a plain pointer to this Host, which therefore must stay at the same
    // address while requests can arrive.
    webkit_web_context_register_uri_scheme(web_->context, asset_scheme, scheme_cb, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);

    if (web_->automation) {
        webkit_web_context_set_automation_allowed(web_->context, TRUE);
        // The handlers are lambdas without captures, because GTK signals take plain C function
        // pointers. The Host travels as the user data instead.
        g_signal_connect(web_->context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* host = static_cast<Host*>(self);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, host->context_.config.product_name.c_str());
                             const auto& v = host->context_.package.version;
                             webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                                  auto* host = static_cast<Host*>(self);
                                                  // Automation is given the existing window labelled
                                                  // "main" rather than a new one, and null if that
                                                  // window is not open.
                                                  auto* main = host->window("main");
                                                  return main ? main->view() : nullptr;
                                              }),
                                              self);
                         }),
                         this);
    }

    // Windows are stored by label, so a second entry with the same label replaces the first.
    for (const auto& settings : context_.config.windows) {
        if (!settings.create) continue;
        windows_[settings.label] = WebWindow::create(*this, settings, web_->context, web_->key, web_->automation);
    }

    // The hook runs after the configured windows exist and before the main loop starts, so it can
    // already look them up.
    if (setup_hook_) setup_hook_(*this);  // failures are the caller's (status 101)

    // The loop is left when window_closed removes the last window. With no window at the start
    // nothing would end it, so it is skipped.
    if (!windows_.empty()) gtk_main();
    runtime_->shutdown();
    return 0;
}

// Erasing destroys the window, so pointers obtained from window or windows become invalid. label
// is not read after the erase, as it may belong to the destroyed window.
void Host::window_closed(const std::string& label) {
    windows_.erase(label);
    if (windows_.empty()) gtk_main_quit();
}

// The pointer is lent and lasts until that window is closed; an unknown label gives null.
WebWindow* Host::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<WebWindow*> Host::windows() {
    std::vector<WebWindow*> list;
    for (auto& [_, w] : windows_) list.push_back(w.get());
    return list;
}

// The work is posted to the main thread with copies of the event and payload, so the caller's
// objects may go away. The window list is read when the task runs, which leaves out windows closed
// in the meantime. The Host itself must still exist then.
void Host::emit(const std::string& event, const json& payload) {
    post_main([this, event, payload] {
        for (auto* w : windows()) w->emit(event, payload);
    });
}

// Requires that run has stored the context, because the access table pointer is null before that.
void Host::handle_call(Call call) { route_call(*context_.access, call, invoke_handler_, plugins_, *this); }

// Expects the marker followed by a decimal id. After the marker, "7" gives id 7, while "7x" is
// refused because stoull used one of two characters. A missing or too large number makes stoull
// throw, and the catch turns each of these cases into the same message.
Channel channel_from_arg(const Call& call, const json& value) {
    if (!value.is_string()) throw std::invalid_argument("invalid type: expected a channel");
    const std::string text = value.get<std::string>();
    const std::string marker = channel_marker;
    if (text.rfind(marker, 0) != 0) throw std::invalid_argument("invalid value: expected a channel");
    std::uint64_t id = 0;
    try {
        std::size_t used = 0;
        id = std::stoull(text.substr(marker.size()), &used);
        if (used != text.size() - marker.size()) throw std::invalid_argument("bad id");
    } catch (const std::exception&) {
        throw std::invalid_argument("invalid value: expected a channel");
    }
    return Channel(call.channels, id);
}

}  // namespace zelvic::platform
