/*
 * Puts a page into a GTK window and carries calls, answers and events between the page and Host.
 * Calls arrive as script messages or as POST requests to "/__ipc/"; both have to show the window's
 * key before they become a Call for Host. Answers and channel messages may come from other threads
 * and are posted to the main thread, where GTK and WebKit are used. Each page load raises
 * generation_, and script answers or channel messages made for an earlier load are dropped. Events
 * and channel messages share one queue, which is flushed before an answer goes out.
 */
#include "platform/webview.hpp"

#include "platform/host.hpp"
#include "platform/main_thread.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>

namespace zelvic::platform {
namespace {

// The slash in the prefix test matters: without it, a longer host name that begins with the
// origin's text would pass as the origin itself.
bool is_asset_uri(std::string_view uri) {
    return uri == asset_origin ||
           std::string_view(uri).starts_with(std::string(asset_origin) + "/");
}

// A JSON string doubles as a quoted and escaped script literal. The replace handler substitutes
// invalid UTF-8 where dump would otherwise throw.
std::string js_string(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Failure is printed and not passed on, so the caller goes ahead either way.
void open_externally(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::fprintf(stderr, "could not open %s: %s\n", uri,
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
}

bool external_scheme(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") ||
           uri.starts_with("mailto:") || uri.starts_with("tel:");
}

// Answers of the message handler: back on the main thread, once, and only to the page that asked.
// A call whose arguments came as JSON text is answered with JSON text, which the page parses:
// WebKit's conversion of a structured value into the page costs far more than the text.
class ScriptReplySink final : public ReplySink {
  public:
    // Takes references of its own on the reply and the context, because the signal handler returns
    // before the answer exists. They are given back on the main thread, by deliver's job or by the
    // destructor.
    ScriptReplySink(std::weak_ptr<WebWindow> window, std::uint64_t generation,
                    WebKitScriptMessageReply* reply, JSCContext* context, bool as_text)
        : window_(std::move(window)),
          generation_(generation),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          as_text_(as_text) {}

    ~ScriptReplySink() override {
        // Never answered (dropped without a reply): let go of WebKit's objects on the main thread.
        if (reply_) {
            // The pointers are copied into locals so that the job does not capture this, which is
            // gone by the time the job runs.
            auto* reply = reply_;
            auto* context = context_;
            post_main([reply, context] {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        }
    }

    // Hands both references to the posted job and nulls the members, which tells the destructor
    // that nothing is left to release. If the window is gone or shows a later page, the job
    // releases them without sending the answer.
    void deliver(Reply answer) override {
        auto* reply = std::exchange(reply_, nullptr);
        auto* context = std::exchange(context_, nullptr);
        post_main([window = window_, generation = generation_, reply, context, as_text = as_text_,
                   answer = std::move(answer)] {
            auto alive = window.lock();
            if (alive && alive->generation() == generation) {
                // The call's channel messages reach the page before its answer.
                alive->flush_dispatch();
                if (answer.kind == Reply::Kind::failure) {
                    webkit_script_message_reply_return_error_message(reply, answer.failure.c_str());
                } else {
                    // Bytes belong on the binary path; here they can only travel as a list.
                    const std::string text =
                        answer.kind == Reply::Kind::value
                            ? answer.value.dump(-1, ' ', false, json::error_handler_t::replace)
                            : json(answer.bytes).dump();
                    // A JSON value {"a":1} reaches the page as the string "{\"a\":1}" when as_text
                    // is set, and as an object otherwise.
                    JSCValue* value = as_text ? jsc_value_new_string(context, text.c_str())
                                              : jsc_value_new_from_json(context, text.c_str());
                    // If no value could be made from the text, the page receives null, since the
                    // reply call needs a value to send.
                    if (!value) value = jsc_value_new_null(context);
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                }
            }
            // Runs on every path, whether or not an answer was sent, and balances the references
            // taken in the constructor.
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

  private:
    std::weak_ptr<WebWindow> window_;
    std::uint64_t generation_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool as_text_;
};

// The entry around each message is written on the sender's thread: the main thread, which
// also runs the page's calls, only queues it.
class WindowChannelSink final : public ChannelSink {
  public:
    // Remembers the page load it was made for. deliver_channel compares that number on the main
    // thread, since the page may change while a message waits.
    WindowChannelSink(std::weak_ptr<WebWindow> window, std::uint64_t generation)
        : window_(std::move(window)), generation_(generation) {}
    // Structured messages are turned into text here and then take the same path as send_text, so
    // both kinds keep one order.
    void send(std::uint64_t id, std::uint64_t index, json message) override {
        send_text(id, index, message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // channel_entry runs while the capture is being built, before post_main is entered. The lambda
    // is mutable so that the finished entry can be moved on instead of copied.
    void send_text(std::uint64_t id, std::uint64_t index, std::string text) override {
        post_main([window = window_, generation = generation_,
                   entry = channel_entry(id, index, text)]() mutable {
            if (auto alive = window.lock()) alive->deliver_channel(generation, std::move(entry));
        });
    }

  private:
    std::weak_ptr<WebWindow> window_;
    std::uint64_t generation_;
};

// Passes the bytes to GLib without copying them. The vector moves to the heap, the GBytes points
// into it, and the free function deletes it when the last reference goes.
GInputStream* stream_of(std::vector<std::uint8_t>&& bytes, gsize* length) {
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    *length = owned->size();
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    // The stream holds its own reference to the GBytes, so the local one can be dropped at once;
    // the caller owns the returned stream.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    return stream;
}

// Builds a whole response from bytes in memory and finishes the request with it. A request is to
// be finished once, so callers return or release it afterwards.
void finish_request(WebKitURISchemeRequest* request, int status, std::vector<std::uint8_t> bytes,
                    const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    gsize length = 0;
    // The bytes move into the stream here, so their length has to come back through the out
    // parameter for the response and the Content-Length header.
    GInputStream* stream = stream_of(std::move(bytes), &length);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
    // Keeps answers out of the cache, so a repeated request is served anew.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : extra)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Answers of the binary path: an HTTP response to the page's POST, finished on the main thread.
class SchemeReplySink final : public ReplySink {
  public:
    // The reference keeps the request alive after handle_scheme_request returns, until an answer
    // or the destructor's job finishes it.
    SchemeReplySink(WebKitURISchemeRequest* request, std::weak_ptr<WebWindow> window)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), window_(std::move(window)) {}
    // A request dropped without an answer still has to be finished, or the page would wait on it;
    // it gets an empty response with status 500.
    ~SchemeReplySink() override {
        if (request_) {
            auto* request = request_;
            post_main([request] {
                finish_request(request, 500, {}, "text/plain");
                g_object_unref(request);
            });
        }
    }
    // Nulling request_ keeps the destructor from finishing the request a second time. Unlike the
    // script answer, this one is sent even when the window is gone; the window is needed just for
    // the flush.
    void deliver(Reply answer) override {
        auto* request = std::exchange(request_, nullptr);
        post_main([request, window = window_, answer = std::move(answer)]() mutable {
            if (auto alive = window.lock()) alive->flush_dispatch();
            // Bytes and JSON values go out with status 200 and are told apart by content type. A
            // failure becomes status 400 with its text as the body.
            switch (answer.kind) {
                case Reply::Kind::bytes:
                    finish_request(request, 200, std::move(answer.bytes), answer.content_type,
                                   answer.headers);
                    break;
                case Reply::Kind::value: {
                    std::string text =
                        answer.value.dump(-1, ' ', false, json::error_handler_t::replace);
                    finish_request(request, 200,
                                   std::vector<std::uint8_t>(text.begin(), text.end()),
                                   "application/json");
                    break;
                }
                case Reply::Kind::failure:
                    finish_request(
                        request, 400,
                        std::vector<std::uint8_t>(answer.failure.begin(), answer.failure.end()),
                        "text/plain; charset=utf-8");
                    break;
            }
            g_object_unref(request);
        });
    }

  private:
    WebKitURISchemeRequest* request_;
    std::weak_ptr<WebWindow> window_;
};

}  // namespace

// Builds the script that runs ahead of the page's own. The property can be neither redefined nor
// overwritten and its object is frozen, so later page code can read the key but not replace it.
std::string invoke_key_script(const std::string& key) {
    return "Object.defineProperty(window,'__ZELVIC_IPC__',{value:Object.freeze({key:" +
           js_string(key) + "}),enumerable:false,configurable:false,writable:false});" +
           std::string(deliver_script);
}

// Two steps are needed: build connects handlers that call shared_from_this and weak_from_this, and
// these work only once a shared_ptr owns the object.
std::shared_ptr<WebWindow> WebWindow::create(Host& host, const WindowSettings& settings,
                                             WebKitWebContext* context, const std::string& key,
                                             bool automation) {
    std::shared_ptr<WebWindow> window(new WebWindow(host, settings.label));
    window->build(settings, context, key, automation);
    return window;
}

// Sets up the window, then the bridge, then the view, and loads the page last. The injected
// script, the message handler and the signals have to be in place before the first load begins.
void WebWindow::build(const WindowSettings& s, WebKitWebContext* context, const std::string& key,
                      bool automation) {
    key_ = key;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, s.title.value_or(host_.context().config.product_name).c_str());
    gtk_window_set_default_size(window_, static_cast<int>(s.width), static_cast<int>(s.height));
    if (s.min_width || s.min_height || s.max_width || s.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        // GTK takes width and height as a pair, so an unset half gets a value that does not limit:
        // 0 for a minimum, G_MAXSHORT for a maximum. A min_width of 400 alone becomes 400 by 0.
        if (s.min_width || s.min_height) {
            geometry.min_width = static_cast<int>(s.min_width.value_or(0));
            geometry.min_height = static_cast<int>(s.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (s.max_width || s.max_height) {
            geometry.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window_, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(window_, s.resizable);
    gtk_window_set_decorated(window_, s.decorations);
    gtk_window_set_deletable(window_, s.closable);
    gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
    gtk_window_set_keep_above(window_, s.always_on_top);
    gtk_window_set_keep_below(window_, s.always_on_bottom);
    gtk_window_set_accept_focus(window_, s.focusable);
    gtk_window_set_focus_on_map(window_, s.focus);
    if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // A position is applied only when both coordinates are given.
    if (s.x && s.y) gtk_window_move(window_, static_cast<int>(*s.x), static_cast<int>(*s.y));

    const Icon& icon = host_.context().default_window_icon;
    if (!icon.rgba.empty()) {
        // The pixbuf borrows the icon's pixels and has no free function, so the icon data in the
        // host's context must outlive it. Each row is width * 4 bytes, one byte for each of red,
        // green, blue and alpha.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
    }

    content_ = webkit_user_content_manager_new();
    // Limits the script with the key to pages of the asset origin, and the injection flag limits
    // it to the top frame; pages from elsewhere and embedded frames do not receive the key.
    const std::string allow = std::string(asset_origin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(invoke_key_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver. The name after "::" must equal the one registered below.
    g_signal_connect(content_, "script-message-with-reply-received::zelvic",
                     G_CALLBACK(script_message_cb), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "zelvic",
                                                                           nullptr);

    // The context, content manager and automation flag are set at construction because WebKit does
    // not let them change later.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
    // The presence of the variable counts, so even an empty value turns the developer tools on.
    webkit_settings_set_enable_developer_extras(settings, g_getenv("ZELVIC_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    // The handlers below get this object as a raw pointer, so it has to stay alive for as long as
    // they can fire.
    g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view_, "close", G_CALLBACK(close_cb), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(responsive_cb), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The page shell is the origin's root; its client-side router then shows the route.
    const std::string page = s.url.empty() || s.url == "index.html" ? "" : s.url;
    // An empty url and "index.html" both load the origin followed by "/"; a url of "settings"
    // loads the origin followed by "/settings".
    const std::string url = std::string(asset_origin) + "/" + page;
    webkit_web_view_load_uri(view_, url.c_str());
    if (s.maximized) gtk_window_maximize(window_);
    if (s.fullscreen) gtk_window_fullscreen(window_);
    if (s.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

// content_ is the reference returned by its constructor function in build; the view holds one of
// its own.
WebWindow::~WebWindow() {
    release_unanswered();
    if (content_) g_object_unref(content_);
}

// Clearing the list after the releases makes a repeated call harmless; it runs at each load start
// and once more on destruction.
void WebWindow::release_unanswered() {
    for (auto* reply : unanswered_) webkit_script_message_reply_unref(reply);
    unanswered_.clear();
}

// Judged by the address the view shows at this moment. Before a page has an address, and after the
// window is destroyed, the answer is false.
bool WebWindow::on_asset_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_asset_uri(uri);
}

// Starts the script without a callback, so neither its result nor an error comes back. After
// destruction the call does nothing.
void WebWindow::run_script(const std::string& script) {
    if (destroyed_ || !view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Events enter the same queue as channel messages and so keep their order relative to them.
void WebWindow::emit(const std::string& event, const json& payload) {
    queue_dispatch(json{{"t", "event"}, {"event", event}, {"payload", payload}});
}

// Runs on the main thread, where generation_ changes. An entry made for an earlier load is dropped
// here, since its channel belonged to a page that is gone.
void WebWindow::deliver_channel(std::uint64_t generation, std::string entry) {
    if (generation != generation_ || destroyed_) return;
    dispatch_.push_entry(std::move(entry));
    schedule_flush();
}

void WebWindow::queue_dispatch(const json& message) {
    if (destroyed_) return;
    dispatch_.push(message);
    schedule_flush();
}

// Keeps at most one flush job waiting: ten messages queued before it runs lead to one job, not
// ten.
void WebWindow::schedule_flush() {
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    // Behind the jobs already waiting for the main thread, so messages they carry join the batch.
    post_main([weak = weak_from_this()] {
        if (auto window = weak.lock()) {
            // Cleared before the flush, so a message queued from then on schedules a job of its
            // own. The weak pointer lets the window go while a job is still waiting.
            window->flush_scheduled_ = false;
            window->flush_dispatch();
        }
    });
}

// Also called straight from the answer sinks, ahead of the scheduled job, to put queued messages
// before the answer.
void WebWindow::flush_dispatch() {
    for (const auto& script : dispatch_.take_scripts()) run_script(script);
}

void WebWindow::focus() {
    if (!destroyed_) gtk_window_present(window_);
}

void WebWindow::hide() {
    if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_));
}

// Destroying the widget fires "destroy", and destroy_cb then sets destroyed_, so a second close
// does nothing.
void WebWindow::close() {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// TRUE tells WebKit that the message is handled; the reply itself may follow much later through
// ScriptReplySink.
gboolean WebWindow::script_message_cb(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<WebWindow*>(self)->on_script_message(value, reply);
    return TRUE;
}

namespace {

// A member of the page's message object as a value of its own (a new reference), or null.
JSCValue* member_of(JSCValue* object, const char* name) {
    // The type test comes first because a page can post any value, including a plain string or
    // number.
    if (!jsc_value_is_object(object)) return nullptr;
    return jsc_value_object_get_property(object, name);
}

// Accepts real strings and does not convert other types, so a number in "cmd" counts as missing.
// The member and its characters are both released here.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
    JSCValue* member = member_of(object, name);
    std::optional<std::string> text;
    if (member && jsc_value_is_string(member)) {
        char* chars = jsc_value_to_string(member);
        if (chars) text = chars;
        g_free(chars);
    }
    if (member) g_object_unref(member);
    return text;
}

}  // namespace

// Checks the key before anything else in the message, then the command name, then the arguments.
// Later failures are answered with an error text, while a wrong key gets no answer from here.
void WebWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::optional<std::string> key = string_member(value, "key");
    if (!key || *key != key_) {
        std::fprintf(stderr, "bridge: dropped a call without the invoke key\n");
        // The reference keeps the unanswered reply alive until the next load starts or the window
        // is destroyed. The bound stops a page that keeps sending such calls from growing the list
        // without end.
        if (unanswered_.size() < 1024)
            unanswered_.push_back(webkit_script_message_reply_ref(reply));
        return;
    }
    std::optional<std::string> name = string_member(value, "cmd");
    if (!name) {
        webkit_script_message_reply_return_error_message(reply,
                                                         "invalid call: missing command name");
        return;
    }
    Call call;
    call.name = std::move(*name);
    // Arguments come as JSON text (the page's own calls) or as an object.
    bool as_text = false;
    // A missing property arrives as the undefined value, which is neither string nor object;
    // parsed then stays null and call.args keeps its default.
    if (JSCValue* args = member_of(value, "args")) {
        json parsed;
        if (jsc_value_is_string(args)) {
            as_text = true;
            char* text = jsc_value_to_string(args);
            // With exceptions turned off, bad JSON gives a discarded value. It is not an object,
            // so the test further down catches it.
            parsed = json::parse(text ? text : "", nullptr, false);
            g_free(text);
        } else if (jsc_value_is_object(args)) {
            char* text = jsc_value_to_json(args, 0);
            parsed = json::parse(text ? text : "null", nullptr, false);
            g_free(text);
        }
        g_object_unref(args);
        // Text arguments are held to being an object: the text "[1,2]" is answered with an error.
        // The array [1,2] passed directly is not an error; it is left out and call.args keeps its
        // default.
        if (as_text && !parsed.is_object()) {
            webkit_script_message_reply_return_error_message(
                reply, "invalid call: the arguments are not a JSON object");
            return;
        }
        if (parsed.is_object()) call.args = std::move(parsed);
    }
    // The origin comes from the view and this window, not from the message, so a page cannot name
    // a different one.
    const char* uri = webkit_web_view_get_uri(view_);
    call.origin.window = label_;
    call.origin.url = uri ? uri : "";
    call.origin.local = on_asset_origin();
    auto self = shared_from_this();
    // The generation is taken now, so the answer belongs to the page that made this call even if
    // another load starts meanwhile.
    call.resolver = Resolver(std::make_shared<ScriptReplySink>(
        self, generation_, reply, jsc_value_get_context(value), as_text));
    call.channels = std::make_shared<WindowChannelSink>(self, generation_);
    call.host = &host_;
    host_.handle_call(std::move(call));
}

// Serves two kinds of request: a POST below "/__ipc/" is a call with a binary body, and everything
// else is looked up among the assets. It is given the host because the window is not known until
// the request's view is compared.
void WebWindow::handle_scheme_request(Host& host, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(
        uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    // Copied before the GUri is released. An address that does not parse leaves an empty path,
    // which goes on to the asset lookup.
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    const char* method = webkit_uri_scheme_request_get_http_method(request);

    if (method && std::strcmp(method, "POST") == 0 &&
        std::string_view(path).starts_with("/__ipc/")) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        std::shared_ptr<WebWindow> window;
        // Finds the window by its view pointer. The shared_ptr then keeps that window alive for
        // the rest of this call.
        for (auto* w : host.windows())
            if (w->view() == view) window = w->shared_from_this();
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* key =
            headers ? soup_message_headers_get_one(headers, "Zelvic-Invoke-Key") : nullptr;
        // A request from a view without a window is refused like one with a wrong key. This comes
        // before the body is read, so refused calls cost no buffer.
        if (!window || !key || window->key_ != key) {
            std::fprintf(stderr, "bridge: dropped a binary call without the invoke key\n");
            finish_request(request, 403, {}, "text/plain");
            return;
        }
        Call call;
        // The command name is the rest of the path after the 7 characters of the prefix:
        // "/__ipc/load_image" gives "load_image".
        call.name = percent_decode_lossy(path.substr(std::strlen("/__ipc/")));
        const char* args = soup_message_headers_get_one(headers, "Zelvic-Args");
        // The header carries percent-encoded JSON. Text that does not decode counts as "{}", and
        // JSON that is not an object is ignored, so the call goes on with default arguments.
        if (args) {
            char* decoded = g_uri_unescape_string(args, nullptr);
            json parsed_args = json::parse(decoded ? decoded : "{}", nullptr, false);
            g_free(decoded);
            if (parsed_args.is_object()) call.args = std::move(parsed_args);
        }
        std::vector<std::uint8_t> body;
        // The stream is a new reference and is released after the loop. It is read in blocks of 64
        // KiB because the body's length is not asked for in advance.
        if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
            std::uint8_t buffer[65536];
            for (;;) {
                gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
                if (n <= 0) break;
                body.insert(body.end(), buffer, buffer + n);
            }
            g_object_unref(stream);
        }
        // An empty body leaves call.body untouched, so a POST without data looks like a call
        // without a body.
        if (!body.empty()) call.body = std::move(body);
        call.origin.window = window->label_;
        const char* view_uri = webkit_web_view_get_uri(view);
        call.origin.url = view_uri ? view_uri : "";
        call.origin.local = window->on_asset_origin();
        // The sink now owns the answer, and the request must not be finished here as well; hence
        // the return after handle_call.
        call.resolver = Resolver(std::make_shared<SchemeReplySink>(request, window));
        call.channels = std::make_shared<WindowChannelSink>(window, window->generation_);
        call.host = &host;
        host.handle_call(std::move(call));
        return;
    }

    // Assets need no key, since the page has to load before it can hold one. An unknown path
    // finishes the request with an error, not with a response.
    auto answer = answer_asset_request(*host.context().assets, path);
    if (!answer) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_request(request, 200, std::move(answer->bytes), answer->content_type);
}

// Runs at the start of each load, reloads included. Raising generation_ from 3 to 4, say, makes
// sinks created under 3 drop their messages, and the queue is cleared so that nothing meant for
// the old page runs in the new one.
void WebWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* window = static_cast<WebWindow*>(self);
    ++window->generation_;
    window->dispatch_.clear();
    window->release_unanswered();
}

// Handles navigations and requests for new windows; for other decisions FALSE leaves WebKit's
// default in force.
gboolean WebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // Asset pages and "about:blank" may load in place. A request for a new window does not pass
    // this test even for an asset page, so no second window opens.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_asset_uri(target) || target == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window: links to the web and mail go to the desktop's
    // handler when the user clicked them; dropped files and other schemes go nowhere.
    if (external_scheme(target) && webkit_navigation_action_is_user_gesture(action))
        open_externally(uri);
    // Reached whether or not the address was handed to the desktop, so the view itself stays on
    // its current page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page that closes itself takes the same route as a close from the program.
void WebWindow::close_cb(WebKitWebView*, gpointer self) {
    static_cast<WebWindow*>(self)->close();
}

void WebWindow::web_process_terminated_cb(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer) {
    const char* what = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "exceeded its memory limit"
                           : "was ended";
    std::fprintf(stderr, "web view: the page's process %s\n", what);
    // Reloading brings the page back after a crash or a memory limit. A process ended through the
    // API is left alone, or the reload would undo that request.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// The notification fires when the process stops responding and again when it recovers; the first
// case is printed.
void WebWindow::responsive_cb(WebKitWebView* view, GParamSpec*, gpointer) {
    if (!webkit_web_view_get_is_web_process_responsive(view))
        std::fprintf(stderr, "web view: the page's process is not responding\n");
}

// Marks the window destroyed and forgets the view before telling Host, so calls into this object
// from window_closed find it already closed and do not touch the dying widgets.
void WebWindow::destroy_cb(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->destroyed_ = true;
    window->view_ = nullptr;
    window->host_.window_closed(window->label_);
}

}  // namespace zelvic::platform
