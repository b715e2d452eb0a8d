#pragma once

#include "platform/call.hpp"
#include "platform/config.hpp"
#include "platform/dispatch.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvic::platform {

class Host;

inline constexpr const char* asset_scheme = "zelvic-app";
inline constexpr const char* asset_origin = "zelvic-app://localhost";

// One GTK window holding one web view on the asset origin, with the bridge attached.
class WebWindow : public std::enable_shared_from_this<WebWindow> {
  public:
    static std::shared_ptr<WebWindow> create(Host& host, const WindowSettings& settings,
                                             WebKitWebContext* context, const std::string& key,
                                             bool automation);
    ~WebWindow();

    const std::string& label() const { return label_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return window_; }
    // Raised whenever a new page load starts; answers meant for an older page are dropped.
    std::uint64_t generation() const { return generation_; }

    // Main thread only.
    void emit(const std::string& event, const json& payload);
    // A channel entry (channel_entry) of a call made on the page of `generation`.
    void deliver_channel(std::uint64_t generation, std::string entry);
    // Delivers the queued events and channel messages now (before a call's answer).
    void flush_dispatch();
    void focus();
    void hide();
    void close();
    bool on_asset_origin() const;

    // Answers the binary path ("/__ipc/<cmd>") and the asset requests of this context.
    static void handle_scheme_request(Host& host, WebKitURISchemeRequest* request);

  private:
    WebWindow(Host& host, std::string label) : host_(host), label_(std::move(label)) {}
    void build(const WindowSettings& settings, WebKitWebContext* context, const std::string& key,
               bool automation);
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void run_script(const std::string& script);
    void queue_dispatch(const json& message);
    void schedule_flush();

    static gboolean script_message_cb(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static void close_cb(WebKitWebView*, gpointer);
    static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer);
    static void responsive_cb(WebKitWebView*, GParamSpec*, gpointer);
    static void destroy_cb(GtkWidget*, gpointer);

    Host& host_;
    std::string label_;
    std::string key_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::uint64_t generation_ = 0;
    bool destroyed_ = false;
    DispatchQueue dispatch_;
    bool flush_scheduled_ = false;
    // Replies of calls without the key: held unanswered until the page goes away.
    std::vector<WebKitScriptMessageReply*> unanswered_;
    void release_unanswered();
};

// The page's key as the injected script defines it.
std::string invoke_key_script(const std::string& key);

}  // namespace zelvic::platform
