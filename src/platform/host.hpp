#pragma once

#include "platform/call.hpp"
#include "platform/config.hpp"
#include "platform/paths.hpp"
#include "platform/runtime.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zelvic::platform {

class Host;
class WebWindow;

// A plugin of the shell: set up once in installation order, then asked for its commands
// ("plugin:<name>|<command>" reaches `invoke` with <command>).
struct Plugin {
    std::string name;
    // Runs while the host is built; throwing fails the build (exit status 101).
    std::function<void(Host&)> setup;
    // Returns true when it took the call (answered now or later).
    std::function<bool(Host&, const std::string& command, Call& call)> invoke;
    // Runs first when the host goes, while everything is still whole: work that reaches the
    // host from threads of the plugin's own ends here.
    std::function<void()> teardown = nullptr;
};

// Thrown by a plugin's set-up to end the process quietly with `status` (a second launch).
struct ExitRequest {
    int status;
};

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- building ----
    void add_plugin(Plugin plugin);
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        if (!states_.emplace(std::type_index(typeid(T)), std::move(state)).second)
            throw HostError(std::string("state type registered twice: ") + typeid(T).name());
    }
    void set_setup_hook(std::function<void(Host&)> hook) { setup_hook_ = std::move(hook); }
    void set_invoke_handler(std::function<bool(Call&)> handler) { invoke_handler_ = std::move(handler); }
    void set_args(std::vector<std::string> args) { args_ = std::move(args); }

    // Sets up the plugins, opens the configured windows, calls the set-up hook and runs the
    // event loop on this thread until the last window closes. Returns the exit status.
    int run(GeneratedContext context);

    // ---- while running ----
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) throw HostError(std::string("state not managed: ") + typeid(T).name());
        return std::static_pointer_cast<T>(it->second);
    }
    const GeneratedContext& context() const { return context_; }
    Runtime& runtime() { return *runtime_; }
    const AppPaths& paths() const { return paths_; }
    const std::vector<std::string>& args() const { return args_; }

    // Emits an event to every listener of every window (posted to the main thread).
    void emit(const std::string& event, const json& payload);
    // Main thread only.
    WebWindow* window(const std::string& label);
    std::vector<WebWindow*> windows();

    // The road of one call: access check, then the router or the plugin. Main thread.
    void handle_call(Call call);

    // Called by a window when it goes away; the loop ends with the last one.
    void window_closed(const std::string& label);

    bool plugin_installed(const std::string& name) const;

private:
    std::vector<Plugin> plugins_;
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::function<void(Host&)> setup_hook_;
    std::function<bool(Call&)> invoke_handler_;
    std::vector<std::string> args_;
    GeneratedContext context_;
    std::unique_ptr<Runtime> runtime_;
    AppPaths paths_;
    std::map<std::string, std::shared_ptr<WebWindow>> windows_;
    struct WebContext;
    std::unique_ptr<WebContext> web_;
    friend class WebWindow;
};

// Decodes a channel argument ("__CHANNEL__:<id>") of a call; throws std::invalid_argument.
Channel channel_from_arg(const Call& call, const json& value);

}  // namespace zelvic::platform
