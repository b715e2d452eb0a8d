// Start-up probe: prints the wall-clock time (ns) at which the first script of the page runs,
// then ends the process. `zelvic` starts the real host; `bare` a plain WebKitGTK window that
// serves the same embedded page from the same scheme.
#include "app/run.hpp"
#include "platform/assets.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// The wall clock, not a monotonic one, so the value can be set against a start time that another
// process took with `date` or the like.
long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Runs when the injected script posts its message. The flush is needed because _exit skips stdio
// buffers, destructors and exit handlers.
void on_probe(WebKitUserContentManager*, JSCValue*, gpointer) {
    std::printf("first-script %lld\n", now_ns());
    std::fflush(stdout);
    _exit(0);
}

// The name after "::", the registered handler and the object in the script must agree. The signal
// is connected before the handler is registered, so no message can slip by. Injection at document
// start puts the script ahead of the page's own, and only in the top frame.
void install_probe(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-received::zelvicbench", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "zelvicbench");
    WebKitUserScript* script = webkit_user_script_new("window.webkit.messageHandlers.zelvicbench.postMessage(1)",
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);
}

// An emission hook gets the emitting object as its first parameter and the signal's arguments
// after it. It sees the load of a view that the host creates itself, and adds the probe at the
// start of the load, before the document's scripts run. Returning TRUE keeps the hook, FALSE
// removes it.
gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]));
    if (event == WEBKIT_LOAD_STARTED) {
        install_probe(webkit_web_view_get_user_content_manager(view));
        return FALSE;  // once
    }
    return TRUE;
}

// The hook has to be in place before run() creates its window. The host gets a fixed argument
// list, so the probe's own arguments do not reach it.
int run_zelvic() {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // the signal exists once the class does
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);
    zelvic::app::RunOptions options;
    options.args = {"zelvic"};
    return zelvic::app::run(options);
}

// Set in run_bare() before the scheme handler is registered, and read by each request.
zelvic::platform::EmbeddedAssetTable* table = nullptr;

// Answers a page request from the embedded table. An address that cannot be parsed is treated as
// "/", and a path without an asset ends the request with a "not found" error.
void serve(WebKitURISchemeRequest* request, gpointer) {
    // The flag leaves percent escapes in the path as they are, so the lookup sees the encoded
    // form.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    auto answer = zelvic::platform::answer_asset_request(*table, uri ? g_uri_get_path(uri) : "/");
    if (uri) g_uri_unref(uri);
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move to the heap and are served without another copy. The GBytes owns the vector
    // from here and deletes it when its last reference goes, so the unref calls below give up only
    // this function's share while the stream may still be read.
    auto* bytes = new std::vector<std::uint8_t>(std::move(answer->bytes));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(data));
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

int run_bare() {
    gtk_init(nullptr, nullptr);
    // Static, because `table` points to it for as long as requests can come.
    static auto assets = zelvic::platform::EmbeddedAssetTable::builtin();
    table = &assets;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "zelvic-app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "zelvic-app");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Must come before the load below, or the first document would start without the script.
    install_probe(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 700, 960);
    // Built through g_object_new so that the view gets both the context with the scheme and the
    // content manager with the probe as it is created.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zelvic-app://localhost/");
    gtk_widget_show_all(window);
    // The usual way out is on_probe(), which ends the process from inside this loop.
    gtk_main();
    return 0;
}

}  // namespace

// Only "bare" as the first argument picks the plain window; anything else, or nothing, starts the
// real host.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return run_bare();
    return run_zelvic();
}
