/*
 * Tests the hand-over between two launches of the program over a private message bus. The test
 * process usually plays the first instance: it acquires the name and records each hand-over, while
 * the real binary runs as a child whose exit status, output and recorded call are then compared.
 * Other cases put a stuck owner on the bus, launch as a different user, or point the session
 * address at nothing. Object lifetimes matter throughout: the guard that keeps the name must end
 * before whatever its callback touches, and the last test checks that same order inside the host.
 */
#include "platform/plugins/single_instance.hpp"

#include "platform/host.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/private_bus.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

using namespace zelvic;
namespace si = platform::single_instance;
using test_support::launch_without_display;
using test_support::PrivateBus;
using test_support::TempFolder;

namespace {

const std::string binary = ZELVIC_BINARY;
// The address inside src is percent-encoded (%3A for a colon, %2F for a slash), so it stays a
// single query value.
const std::string import_link =
    "zelvic://import?src=http%3A%2F%2F127.0.0.1%3A41235%2Fdownload%2Fdb";

// What the first instance's callback saw.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;

    // The callback captures this, so a Received must stay at its address and outlive the guard of
    // the acquire call it was given to.
    si::Callback callback() {
        return [this](const std::vector<std::string>& argv, const std::string& cwd) {
            // Hand-overs arrive on the guard's bus thread while the test thread reads, so both
            // sides take the mutex.
            std::lock_guard lock(mutex);
            calls.emplace_back(argv, cwd);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// A bus of the test's own with this process as the program's first instance.
struct FirstInstance {
    explicit FirstInstance(bool any_user = false) : bus(any_user) {
        // Runs in the constructor body, when bus and received are already built: the callback
        // points into received.
        acquired = si::acquire("music.zelvic", {"zelvic"}, "/", received.callback());
    }
    // Members are destroyed in reverse order, so acquired, with its guard, goes first, then
    // received, and the bus last. Moving acquired further up would let a late hand-over reach a
    // dead Received.
    PrivateBus bus;
    TempFolder home;
    Received received;
    si::Acquired acquired;
};

// Owns the program's bus name the way a broken instance would: without the object, or with
// an object that never answers (its calls wait in a context nobody runs).
class StuckOwner {
  public:
    StuckOwner(const PrivateBus& bus, bool with_object) {
        // The message bus flag makes GDBus introduce itself to the bus daemon, without which the
        // connection could not own a name.
        connection_ = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (with_object) {
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, GDBusMethodInvocation*, gpointer) {},
                nullptr,
                nullptr,
                {}};
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
                "<arg type='as' direction='in'/><arg type='s' "
                "direction='in'/></method></interface></node>",
                nullptr);
            // GDBus delivers an object's calls in the context that is the thread default at
            // registration. Pushing context_ just for this call ties them to a loop that never
            // runs, so the empty handler above is not reached and the caller waits.
            g_main_context_push_thread_default(context_);
            g_dbus_connection_register_object(connection_, "/music/zelvic/SingleInstance",
                                              node->interfaces[0], &vtable, nullptr, nullptr,
                                              nullptr);
            g_main_context_pop_thread_default(context_);
            // The registration holds its own reference to the interface description, so the parsed
            // node can go here.
            g_dbus_node_info_unref(node);
        }
        // The name is requested after the object is registered, so a launch that finds the name
        // owned also finds the object when there is one.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "music.zelvic.SingleInstance", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    // Closing the connection makes the bus daemon drop the name.
    ~StuckOwner() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_context_unref(context_);
    }

  private:
    GDBusConnection* connection_ = nullptr;
    // Initialised before the constructor body, which already pushes it.
    GMainContext* context_ = g_main_context_new();
};

// Dots become slashes in the object path. A hyphen is legal in a bus name but not in an object
// path, so my-app stays as it is in the first and turns into my_app in the second.
TEST(SingleInstance, BusNamesComeFromTheIdentifier) {
    struct Case {
        std::string identifier, bus_name, object_path;
    };
    for (const auto& c :
         {Case{"music.zelvic", "music.zelvic.SingleInstance", "/music/zelvic/SingleInstance"},
          Case{"org.my-app.player", "org.my-app.player.SingleInstance",
               "/org/my_app/player/SingleInstance"}}) {
        const auto names = si::bus_names(c.identifier);
        EXPECT_EQ(names.bus_name, c.bus_name);
        EXPECT_EQ(names.object_path, c.object_path);
    }
}

TEST(SingleInstance, SecondLaunchWithoutADisplayHandsOverAndExits0) {
    FirstInstance first;
    ASSERT_EQ(first.acquired.kind, si::Acquired::Kind::first) << first.acquired.failure;
    auto& received = first.received;

    // The last case is a launch with the program's name alone; argv still holds one entry then.
    const std::vector<std::string> cases[] = {{import_link}, {"a", "b"}, {}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto launch =
            launch_without_display(argv, first.bus, first.home.path, first.home.path);
        EXPECT_EQ(launch.status, 0) << launch.err;
        EXPECT_EQ(launch.out, "");
        // The lock ends with each round of the loop. Held any longer, it would block the next
        // hand-over, and count() below would lock the same mutex twice.
        std::lock_guard lock(received.mutex);
        ASSERT_FALSE(received.calls.empty());
        EXPECT_EQ(received.calls.back().first, argv);
        EXPECT_EQ(received.calls.back().second, first.home.path.string());
    }
    // Three launches, three calls: a hand-over delivered twice would pass the checks on back() but
    // not this one.
    EXPECT_EQ(received.count(), 3u);
}

TEST(SingleInstance, WorkingDirectoryThatIsNotTextIsSentEmpty) {
    FirstInstance first;
    ASSERT_EQ(first.acquired.kind, si::Acquired::Kind::first) << first.acquired.failure;
    // The bytes ff and fe never occur in UTF-8, and D-Bus strings must be UTF-8. The launch still
    // has to succeed and deliver its arguments, with an empty text for the folder.
    const auto odd = first.home.path / "Musik \xff\xfe";
    std::filesystem::create_directory(odd);
    const auto launch =
        launch_without_display({binary, import_link}, first.bus, first.home.path, odd);
    EXPECT_EQ(launch.status, 0) << launch.err;
    ASSERT_EQ(first.received.count(), 1u);
    EXPECT_EQ(first.received.calls[0].second, "");
}

TEST(SingleInstance, HandOverThatFailsOrGetsNoAnswerExits1) {
    for (bool with_object : {false, true}) {  // the call fails at once / waits for the time limit
        SCOPED_TRACE(with_object ? "no answer" : "no object");
        PrivateBus bus;
        TempFolder home;
        // Declared after the bus, so its connection closes while the bus is still there.
        StuckOwner owner(bus, with_object);
        const auto launch =
            launch_without_display({binary, import_link}, bus, home.path, home.path);
        EXPECT_EQ(launch.status, 1);
        // rfind with position 0 can match only at the start, so this is a prefix test; the reason
        // after the colon is left open.
        EXPECT_EQ(launch.err.rfind("Could not hand the launch over to the running instance: ", 0),
                  0u)
            << launch.err;
        // One newline in all means the failure is reported on a single line.
        EXPECT_EQ(std::count(launch.err.begin(), launch.err.end(), '\n'), 1) << launch.err;
    }
}

// Only root may switch to uid 65534, hence the skip. mkdtemp creates the home with mode 0700, so
// it is opened up for the other user to enter.
TEST(SingleInstance, HandOverFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to launch as another user";
    FirstInstance first(/*any_user=*/true);
    ASSERT_EQ(first.acquired.kind, si::Acquired::Kind::first) << first.acquired.failure;
    ::chmod(first.home.path.c_str(), 0777);
    const auto launch = launch_without_display(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", binary, import_link},
        first.bus, first.home.path, first.home.path);
    EXPECT_EQ(launch.status, 1) << launch.err;
    // Status 1 alone would also fit a launch that failed for some other reason; the text ties it
    // to the refusal.
    EXPECT_NE(launch.err.find("same user"), std::string::npos) << launch.err;
    EXPECT_EQ(first.received.count(), 0u);
}

TEST(SingleInstance, NameIsReleasedWithTheGuardAndNoBusLeavesItInactive) {
    {
        FirstInstance first;
        ASSERT_EQ(first.acquired.kind, si::Acquired::Kind::first) << first.acquired.failure;
        // Only the guard is dropped while the bus stays up, so the second acquire can become first
        // again only if the guard gave the name back.
        first.acquired.guard.reset();
        auto again = si::acquire("music.zelvic", {"zelvic"}, "/", first.received.callback());
        EXPECT_EQ(again.kind, si::Acquired::Kind::first) << again.failure;
    }
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // setenv may invalidate the pointer from getenv, so the value is copied first; afterwards old
    // only tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvic-bus", 1);
    auto lone = si::acquire("music.zelvic", {"zelvic"}, "/", [](const auto&, const auto&) {});
    if (old)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(lone.kind, si::Acquired::Kind::inactive);
    EXPECT_EQ(lone.guard, nullptr);
}

}  // namespace

TEST(SingleInstance, TheGuardEndsBeforeAnythingOfTheHostGoes) {
    // What a hand-over touches (the host's states) must outlive the guard's bus thread.
    std::vector<std::string> order;
    struct Recorded {
        explicit Recorded(std::vector<std::string>& o) : order(o) {}
        ~Recorded() { order.push_back("state"); }
        std::vector<std::string>& order;
    };
    {
        platform::Host host;
        // The temporary pointer dies with this statement, which leaves the host as sole owner, so
        // "state" is recorded when the host lets go.
        host.manage(std::make_shared<Recorded>(order));
        platform::Plugin plugin =
            platform::plugins::make_single_instance_plugin([](auto&, const auto&, const auto&) {});
        ASSERT_TRUE(plugin.teardown) << "the guard would outlive the host's states";
        // The original teardown is moved out before the member is overwritten; the wrapper keeps
        // its own copy and records "guard" only once the real teardown has returned.
        auto ends_guard = std::move(plugin.teardown);
        plugin.teardown = [&order, ends_guard] {
            ends_guard();
            order.push_back("guard");
        };
        host.add_plugin(std::move(plugin));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"guard", "state"}));
}
