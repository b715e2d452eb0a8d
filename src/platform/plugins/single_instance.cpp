/*
 * Keeps one running instance per session and passes later launches to it over the session bus. The
 * plugin's setup calls acquire(), which opens a bus connection, registers the hand-over object and
 * asks for the name; the reply decides whether it starts the bus thread and returns a Guard, or
 * calls the same object in the process that has the name. In that process method_call() checks the
 * sender's uid on the bus thread and passes the arguments to the callback. Destroying the Guard
 * joins the thread before the connection closes.
 */
#include "platform/plugins/single_instance.hpp"

#include "support/glib/owned.hpp"
#include "support/text.hpp"

#include "platform/plugins/plugins.hpp"
#include "support/console.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace zelvic::platform::single_instance {
namespace {

// The names must match interface_name and method_name in the header, and the argument types must
// match the "(ass)" sent by acquire() and the "(^a&s&s)" unpacked by method_call().
constexpr const char* introspection_xml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return node->interfaces[0];
}

// Owns the GError that a GLib call fills in. GLib wants the pointer null on entry, which holds in
// acquire() because it returns at the first call that fails.
struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown failure"; }
};

// Hand-overs are taken only from a process of our own user.
bool sender_is_our_user(GDBusConnection* connection, const gchar* sender) {
    if (!sender) return false;
    // The bus daemon is asked for the uid, so the answer does not rest on what the sender wrote.
    // No answer within 2000 ms is a refusal, and this wait uses up part of the caller's
    // handover_timeout_ms.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return uid == static_cast<guint32>(::getuid());
}

}  // namespace

struct Guard::Impl {
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    GMainContext* context = g_main_context_new();
    std::atomic<bool> stopping{false};
    std::thread thread;
    Callback callback;

    // The thread goes first, since method_call() uses this object and its connection. The guard
    // must not be destroyed from inside the callback, where the thread would have to join itself.
    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            // The loop blocks inside g_main_context_iteration(), so the flag alone would not end
            // it. A wakeup sent between two iterations makes the next one return at once, so the
            // stop is not lost.
            g_main_context_wakeup(context);
            thread.join();
        }
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);  // releases the name
            g_object_unref(connection);
        }
        g_main_context_unref(context);
    }

    void start() {
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "session-bus");
            g_main_context_push_thread_default(context);
            while (!stopping) g_main_context_iteration(context, TRUE);
            g_main_context_pop_thread_default(context);
        });
    }

    // Each path must answer the invocation exactly once, because the return functions take it
    // over. Calls are handled one at a time on the bus thread, so a slow callback holds up the
    // next hand-over.
    static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                            const gchar*, const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (g_strcmp0(method, method_name) != 0) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
            return;
        }
        if (!sender_is_our_user(connection, sender)) {
            g_dbus_method_invocation_return_error_literal(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                "hand-overs are taken only from the same user");
            return;
        }
        const gchar** raw_args = nullptr;
        const gchar* cwd = nullptr;
        // "^a&s" allocates just the array; its strings, like cwd, point into parameters. So args
        // has only the array to free, and the strings are copied into argv.
        g_variant_get(parameters, "(^a&s&s)", &raw_args, &cwd);
        const support::glib::Owned<const gchar*> args(raw_args);
        std::vector<std::string> argv;
        for (const gchar** a = args.get(); a && *a; ++a) argv.emplace_back(*a);
        try {
            impl->callback(argv, cwd ? cwd : "");
        } catch (...) {
            // The handler never fails the caller.
        }
        // The empty reply goes out only after the callback has returned, so a callback that takes
        // longer than handover_timeout_ms makes the second launch report a failure.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

Guard::Guard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Guard::~Guard() = default;

// "com.example.my-app" gives the name "com.example.my-app.SingleInstance" and the path
// "/com/example/my_app/SingleInstance". D-Bus allows neither "." nor "-" inside an object path
// element, while the name may keep both.
BusNames bus_names(const std::string& identifier) {
    BusNames names;
    names.bus_name = identifier + ".SingleInstance";
    names.object_path = "/" + names.bus_name;
    for (char& c : names.object_path) {
        if (c == '.') c = '/';
    }
    for (char& c : names.object_path) {
        if (c == '-') c = '_';
    }
    return names;
}

std::string valid_text(const std::string& text) {
    return support::utf8_lossy(text);
}

std::string working_directory_text() {
    std::error_code error;
    const std::string dir = std::filesystem::current_path(error).string();
    return !error && g_utf8_validate(dir.data(), static_cast<gssize>(dir.size()), nullptr) ? dir
                                                                                           : "";
}

Acquired acquire(const std::string& identifier, const std::vector<std::string>& argv,
                 const std::string& cwd, Callback on_second_instance) {
    Acquired result;
    ErrorText error;
    support::glib::Owned<gchar> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error));
    // This return and the next three leave kind at its default, inactive, so the plugin runs
    // unguarded. The kinds handed_over and failed are set only after the bus has reported another
    // owner.
    if (!address) {
        result.failure = error.text();
        return result;
    }
    auto impl = std::make_unique<Guard::Impl>();
    impl->callback = std::move(on_second_instance);
    // A connection of its own, not the one g_bus_get would share, so ~Impl() can close it without
    // cutting off other bus users in the process.
    impl->connection = g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error.error);
    if (!impl->connection) {
        result.failure = error.text();
        return result;
    }
    g_dbus_connection_set_exit_on_close(impl->connection, FALSE);

    const BusNames names = bus_names(identifier);
    static const GDBusInterfaceVTable vtable = {&Guard::Impl::method_call, nullptr, nullptr, {}};
    // Calls are dispatched in the context current at registration: the guard's own thread.
    g_main_context_push_thread_default(impl->context);
    // Registered before the name is requested: once the name is owned, a second launch may call at
    // any moment and must find the object. A call that comes before start() waits in the context
    // until the thread runs it.
    impl->registration = g_dbus_connection_register_object(
        impl->connection, names.object_path.c_str(), interface_info(), &vtable, impl.get(), nullptr,
        &error.error);
    g_main_context_pop_thread_default(impl->context);
    if (!impl->registration) {
        result.failure = error.text();
        return result;
    }

    // With do_not_queue, a name that is taken gets an immediate reply with neither owner value,
    // and the code below hands over instead of waiting in line.
    constexpr guint32 do_not_queue = 4, primary_owner = 1, already_owner = 4;
    GVariant* reply = g_dbus_connection_call_sync(
        impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", names.bus_name.c_str(), do_not_queue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error.error);
    if (!reply) {
        result.failure = error.text();
        return result;
    }
    guint32 owner = 0;
    g_variant_get(reply, "(u)", &owner);
    g_variant_unref(reply);
    if (owner == primary_owner || owner == already_owner) {
        impl->start();
        result.kind = Acquired::Kind::first;
        result.guard.reset(new Guard(std::move(impl)));
        return result;
    }

    // Another process has the name, so this object will not be served. Clearing registration keeps
    // ~Impl() from unregistering it again.
    g_dbus_connection_unregister_object(impl->connection, impl->registration);
    impl->registration = 0;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& arg : argv) g_variant_builder_add(&list, "s", valid_text(arg).c_str());
    // NO_AUTO_START makes the call fail if the other instance has just left, rather than let the
    // bus launch a service for the name.
    GVariant* answer = g_dbus_connection_call_sync(
        impl->connection, names.bus_name.c_str(), names.object_path.c_str(), interface_name,
        method_name, g_variant_new("(ass)", &list, valid_text(cwd).c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, handover_timeout_ms, nullptr, &error.error);
    if (answer) {
        g_variant_unref(answer);
        result.kind = Acquired::Kind::handed_over;
    } else {
        result.kind = Acquired::Kind::failed;
        result.failure = error.text();
    }
    return result;
}

}  // namespace zelvic::platform::single_instance

namespace zelvic::platform::plugins {

Plugin make_single_instance_plugin(SecondInstanceCallback on_second_instance) {
    auto held = std::make_shared<std::unique_ptr<single_instance::Guard>>();
    Plugin plugin;
    plugin.name = "single-instance";
    plugin.setup = [on_second_instance = std::move(on_second_instance), held](Host& host) {
        Host* h = &host;
        auto acquired = single_instance::acquire(
            host.context().config.identifier, host.args(),
            single_instance::working_directory_text(),
            [on_second_instance, h](const std::vector<std::string>& argv, const std::string& cwd) {
                // Runs on the bus thread, possibly before setup has returned, since acquire()
                // starts that thread. It reaches the host through a raw pointer, so the guard must
                // be gone before the host is.
                if (on_second_instance) on_second_instance(*h, argv, cwd);
            });
        switch (acquired.kind) {
            case single_instance::Acquired::Kind::first:
                *held = std::move(acquired.guard);
                break;
            case single_instance::Acquired::Kind::handed_over:
                throw ExitRequest{0};
            case single_instance::Acquired::Kind::failed:
                support::print_error_line(
                    "Could not hand the launch over to the running instance: " + acquired.failure);
                throw ExitRequest{1};
            case single_instance::Acquired::Kind::inactive:
                break;  // no session bus: run unguarded
        }
    };
    // A launch handed over while the host is destroyed would reach a host half gone: the name
    // is released and the bus thread joined before anything else goes.
    plugin.teardown = [held] { held->reset(); };
    return plugin;
}

}  // namespace zelvic::platform::plugins
