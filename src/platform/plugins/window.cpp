// Window control for the page: hiding and closing its window (Ctrl+Q) and cheap getters.
#include "platform/main_thread.hpp"
#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/webview.hpp"

#include <gtk/gtk.h>

#include <set>

namespace zelvic::platform::plugins {
namespace {

// A window that is not realized has no GdkWindow yet and counts as having none of the states.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

// GTK measures in logical pixels and the page gets physical ones: 800 by 600 at scale 2 becomes
// 1600 by 1200.
json size_of(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

// The frame extents include the title bar and borders that the window manager adds. Before the
// window is realized the rectangle stays zero, and so does the answer.
json frame(GtkWindow* window, bool position) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    if (position) return {{"x", r.x * scale}, {"y", r.y * scale}};
    return size_of(r.width, r.height, scale);
}

// Answers one getter, or nullopt for a name it does not know. The names must match the set in
// invoke(): one missing there is never asked for, and one missing here makes invoke() return
// false.
std::optional<json> getter(const std::string& command, GtkWindow* w) {
    GtkWidget* widget = GTK_WIDGET(w);
    const int scale = gtk_widget_get_scale_factor(widget);
    if (command == "title") return json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (command == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(widget)));
    if (command == "is_focused") return json(static_cast<bool>(gtk_window_is_active(w)));
    if (command == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(w)));
    if (command == "is_minimized") return json(has_state(w, GDK_WINDOW_STATE_ICONIFIED));
    if (command == "is_fullscreen") return json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN));
    if (command == "is_always_on_top") return json(has_state(w, GDK_WINDOW_STATE_ABOVE));
    if (command == "is_resizable" || command == "is_maximizable")
        return json(static_cast<bool>(gtk_window_get_resizable(w)));
    if (command == "is_minimizable") return json(true);
    if (command == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(w)));
    if (command == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(w)));
    if (command == "is_enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    if (command == "scale_factor") return json(static_cast<double>(scale));
    if (command == "inner_size")
        return size_of(gtk_widget_get_allocated_width(widget),
                       gtk_widget_get_allocated_height(widget), scale);
    if (command == "outer_size") return frame(w, false);
    if (command == "outer_position") return frame(w, true);
    if (command == "inner_position") {
        int x = 0, y = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_origin(gdk, &x, &y);
        return json{{"x", x * scale}, {"y", y * scale}};
    }
    // Tells the application's dark preference from the GTK settings, not the name of the theme in
    // use.
    if (command == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return json(dark ? "dark" : "light");
    }
    return std::nullopt;
}

// Without a label, the window that made the call is meant. A missing window is an error only for a
// command known here; for another command the answer is false whether or not the window exists.
bool invoke(Host& host, const std::string& command, Call& call) {
    const Args args(call, command);
    const std::string label = args.opt_string("label").value_or(call.origin.window);
    WebWindow* window = host.window(label);
    if (command == "hide" || command == "close") {
        if (!window) throw std::runtime_error("window not found: " + label);
        call.resolver.resolve(nullptr);
        // Closing destroys the web view that is delivering this call: do it once the call is over.
        post_main([&host, label, close = command == "close"] {
            // The window is looked up again by label, because it may be gone by the time this
            // runs; then nothing happens. The host is held by reference and must outlive the
            // posted work.
            if (auto* w = host.window(label)) close ? w->close() : w->hide();
        });
        return true;
    }
    static const std::set<std::string> getters = {
        "title",         "is_visible",       "is_focused",     "is_maximized",   "is_minimized",
        "is_fullscreen", "is_always_on_top", "is_resizable",   "is_maximizable", "is_minimizable",
        "is_decorated",  "is_closable",      "is_enabled",     "scale_factor",   "inner_size",
        "outer_size",    "outer_position",   "inner_position", "theme"};
    if (!getters.count(command)) return false;
    if (!window) throw std::runtime_error("window not found: " + label);
    auto value = getter(command, window->gtk_window());
    if (!value) return false;
    call.resolver.resolve(std::move(*value));
    return true;
}

}  // namespace

Plugin make_window_plugin() {
    return Plugin{"window", {}, invoke};
}

}  // namespace zelvic::platform::plugins
