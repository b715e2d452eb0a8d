/*
 * Recognises links among launch arguments, keeps the latest one and registers the program as a
 * scheme's handler. Arguments pass through handle_cli_arguments to State::take_link_from, which
 * stores a matching link under the mutex before the event is emitted; the get_current command
 * reads that same state, so a page loaded after the event can still learn of the link. For
 * registration, registration_for gathers the facts, register_scheme writes the desktop entry and
 * makes it the default, and is_registered compares the default handler's id with the name
 * desktop_file_id gives.
 */
#include "platform/plugins/deep_link.hpp"

#include "platform/decode.hpp"
#include "platform/plugins/plugins.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zelvic::platform::deep_link {
namespace {

// Owns the error a GLib call stores through &error and frees it at the end of the scope, also when
// an exception passes. The text is copied into the exception's message before that happens.
struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown failure"; }
};

// Drops one reference at the end of the scope, so the throwing paths in register_scheme need no
// clean-up of their own.
template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
};

std::string handler_type(const std::string& scheme) {
    return "x-scheme-handler/" + scheme;
}

void refresh_application_database(const std::filesystem::path& applications) {
    // Only a cache of MIME types to entries: a missing or failing tool changes nothing here,
    // since the default handler is set through GIO below.
    std::string dir = applications.string();
    gchar* argv[] = {const_cast<gchar*>("update-desktop-database"), const_cast<gchar*>("-q"),
                     dir.data(), nullptr};
    // Waits for the tool to exit, so the calling thread is held for that long.
    g_spawn_sync(
        nullptr, argv, nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

State::State(bool desktop, std::vector<std::string> schemes)
    : desktop_(desktop), schemes_(std::move(schemes)) {}

namespace {

struct ParsedUrl {
    std::string scheme;  // always lower case
    std::string text;    // normal form
};

std::optional<ParsedUrl> parse(const std::string& text) {
    // Percent-encodings are kept as given: the import link carries an encoded address.
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    gchar* normal = g_uri_to_string(uri);
    // The scheme belongs to uri and normal is freed next, so both are copied into strings first.
    ParsedUrl parsed{g_uri_get_scheme(uri), normal};
    g_free(normal);
    g_uri_unref(uri);
    return parsed;
}

}  // namespace

std::optional<std::string> parse_url(const std::string& text) {
    auto parsed = parse(text);
    if (!parsed) return std::nullopt;
    return parsed->text;
}

std::optional<std::string> State::take_link_from(const std::vector<std::string>& argv) {
    // The program path counts as one of the two, so a link accompanied by any further option is
    // not taken.
    if (argv.size() != 2) return std::nullopt;
    auto url = parse(argv[1]);
    // The parsed scheme is in lower case and the comparison is exact, so a configured scheme must
    // be in lower case to match.
    if (!url || std::find(schemes_.begin(), schemes_.end(), url->scheme) == schemes_.end())
        return std::nullopt;
    // Only current_ needs the lock; schemes_ does not change after construction.
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{url->text};
    return url->text;
}

std::optional<std::vector<std::string>> State::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void handle_cli_arguments(Host& host, State& state, const std::vector<std::string>& argv) {
    // The state already holds the link when the event goes out, so a listener that asks
    // get_current in reply does not miss it. The payload is a list of one URL, the same shape
    // get_current answers with.
    if (auto url = state.take_link_from(argv)) host.emit(new_url_event, json::array({*url}));
}

std::string desktop_file_id(const std::string& identifier) {
    return identifier + "-handler.desktop";
}

// Works in two passes, quoting for the Exec syntax first and doubling percent signs after. For
// example /opt/my app/50%/z becomes "/opt/my app/50%%/z" in double quotes, followed by %u.
std::string exec_line(const std::filesystem::path& program) {
    const std::string path = program.string();
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (path.find_first_of(reserved) == std::string::npos) {
        quoted = path;
    } else {
        quoted.push_back('"');
        for (char c : path) {
            // Inside double quotes these four characters keep a special meaning and need a
            // backslash.
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        quoted.push_back('"');
    }
    std::string exec;
    for (char c : quoted) {
        exec.push_back(c);
        if (c == '%') exec.push_back('%');  // not a field code
    }
    // Added after the doubling, which would otherwise turn the field code into a literal %%u.
    return exec + " %u";
}

void register_scheme(const Registration& registration, const std::string& scheme) {
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(registration.applications, error);
    if (error)
        throw std::runtime_error("cannot create " + registration.applications.string() + ": " +
                                 error.message());
    const auto file = registration.applications / desktop_file_id(registration.identifier);

    GKeyFile* entry = g_key_file_new();
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME,
                          registration.product_name.c_str());
    // The key file does its own escaping of backslashes on top of the quoting from exec_line.
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          exec_line(registration.program).c_str());
    g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                          (handler_type(scheme) + ";").c_str());
    GErrorText saved;
    const bool ok = g_key_file_save_to_file(entry, file.c_str(), &saved.error);
    // Freed before the result is looked at, so the throw below cannot leak it.
    g_key_file_free(entry);
    if (!ok) throw std::runtime_error("cannot write " + file.string() + ": " + saved.text());

    refresh_application_database(registration.applications);

    // GIO sets defaults through an app-info object, so the entry has to be on disk before it is
    // loaded here.
    GObjectRef<GDesktopAppInfo> info{g_desktop_app_info_new_from_filename(file.c_str())};
    if (!info.ptr) throw std::runtime_error("cannot read back " + file.string());
    GErrorText failed;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.ptr), handler_type(scheme).c_str(),
                                            &failed.error))
        throw std::runtime_error("cannot make " + file.filename().string() + " the handler of " +
                                 scheme + ": " + failed.text());
}

bool is_registered(const std::string& identifier, const std::string& scheme) {
    GObjectRef<GAppInfo> info{g_app_info_get_default_for_type(handler_type(scheme).c_str(), FALSE)};
    if (!info.ptr) return false;
    const char* id = g_app_info_get_id(info.ptr);
    // Only the entry's id is compared, not the program it runs: identifier "a.b" expects
    // "a.b-handler.desktop".
    return id && id == desktop_file_id(identifier);
}

Registration registration_for(const Host& host) {
    Registration r;
    r.identifier = host.context().config.identifier;
    r.product_name = host.context().config.product_name;
    std::error_code error;
    // The link names the running executable itself, whatever argv[0] or the working directory say.
    r.program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the program's own path: " + error.message());
    r.applications = std::filesystem::path(g_get_user_data_dir()) / "applications";
    return r;
}

}  // namespace zelvic::platform::deep_link

namespace zelvic::platform::plugins {
namespace {

// Tolerates a section of the wrong shape instead of failing the set-up: {"desktop": {"schemes":
// ["abc", 5]}} gives desktop true and the one scheme "abc". With no schemes left, no launch
// argument is taken as a link.
std::shared_ptr<deep_link::State> state_from_config(const BuiltInConfig& config) {
    bool desktop = false;
    std::vector<std::string> schemes;
    auto it = config.plugins.find("deep-link");
    if (it != config.plugins.end() && it->second.is_object() && it->second.contains("desktop")) {
        // Safe to index only after the contains check, since operator[] on a const json requires
        // the key to exist.
        const json& section = it->second["desktop"];
        desktop = section.is_object();
        if (desktop && section.contains("schemes") && section["schemes"].is_array())
            for (const auto& s : section["schemes"])
                if (s.is_string()) schemes.push_back(s.get<std::string>());
    }
    return std::make_shared<deep_link::State>(desktop, std::move(schemes));
}

// Unlike Args, this reports an explicit null as an invalid type rather than as a missing key.
std::string protocol_arg(const Call& call) {
    const std::string prefix = invalid_args_text("protocol", "is_registered", "");
    if (!call.args.is_object() || !call.args.contains("protocol"))
        throw std::invalid_argument(prefix + "command is_registered missing required key protocol");
    const json& v = call.args["protocol"];
    if (!v.is_string())
        throw std::invalid_argument(prefix + "invalid type: " + v.dump() + ", expected a string");
    return v.get<std::string>();
}

}  // namespace

Plugin make_deep_link_plugin() {
    Plugin plugin;
    plugin.name = "deep-link";
    plugin.setup = [](Host& host) {
        auto state = state_from_config(host.context().config);
        // Has to happen before the first get_current, because host.state throws when no such state
        // is managed.
        host.manage(state);
        // A first launch by link: recognised now, before any page exists to hear of it.
        deep_link::handle_cli_arguments(host, *state, host.args());
    };
    plugin.invoke = [](Host& host, const std::string& command, Call& call) {
        if (command == "get_current") {
            auto current = host.state<deep_link::State>()->current();
            // Having no link yet is a normal answer, null, and not a rejection.
            call.resolver.resolve(current ? json(*current) : json(nullptr));
            return true;
        }
        if (command == "is_registered") {
            // A bad argument leaves invoke as an exception, with the call not yet answered.
            const std::string protocol = protocol_arg(call);
            call.resolver.resolve(
                deep_link::is_registered(host.context().config.identifier, protocol));
            return true;
        }
        return false;
    };
    return plugin;
}

}  // namespace zelvic::platform::plugins
