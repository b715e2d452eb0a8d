/*
 * Gives a test its own D-Bus session bus and a way to run a program against it. Constructing
 * PrivateBus starts the daemon, waits for its address and puts that into this process's
 * environment; the destructor restores the old value and ends the daemon. launch_without_display
 * then takes the bus, runs a command to its end and returns its exit status and output.
 */
#pragma once

// A session bus of the test's own (dbus-daemon on a socket in a temporary folder) and the
// built program launched against it, with no display.

#include "platform/plugins/temp_folder.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvic::test_support {

class PrivateBus {
  public:
    // `any_user`: other users may connect too (to see what the program does with them).
    explicit PrivateBus(bool any_user = false) {
        // Other users need two things: this mode, to get through the folder to the socket, and the
        // extra `allow user` rule in the policy below.
        if (any_user) ::chmod(folder_.path.c_str(), 0755);
        const auto config = folder_.path / "bus.conf";
        write_file(
            config,
            std::string(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)") +
                (folder_.path / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    )" + (any_user ? "<allow user=\"*\"/>" : "") +
                R"(
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        const std::string config_arg = "--config-file=" + config.string();
        // --nofork keeps the daemon as our direct child, so the destructor can kill and reap it.
        // --print-address=1 sends the address to the pipe read below.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon",
                                   config_arg.c_str(), "--nofork", "--print-address=1", nullptr);
        if (!daemon_) throw std::runtime_error("dbus-daemon did not start");
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // Blocks until the daemon prints its address, which it does once it is listening, so
        // clients can connect as soon as the constructor returns. Null means it ended without
        // printing one.
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("dbus-daemon printed no address");
        address_ = line;
        g_free(line);
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Copied, because the setenv below may invalidate the pointer from getenv. Being optional,
        // it also tells an unset variable from an empty one.
        if (old) old_address_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // Buses that overlap must be destroyed in reverse order, or the wrong address is restored.
    ~PrivateBus() {
        if (old_address_)
            setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        g_subprocess_force_exit(daemon_);
        // Waiting makes sure the daemon is gone before folder_, which holds its socket and is
        // destroyed after this body, goes too.
        g_subprocess_wait(daemon_, nullptr, nullptr);
        g_object_unref(daemon_);
    }
    // A copy would stop the same daemon and release it a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return folder_.path; }

  private:
    // Declared first, so it exists before the constructor puts the config file in it.
    TempFolder folder_;
    GSubprocess* daemon_ = nullptr;
    std::string address_;
    std::optional<std::string> old_address_;
};

// If the program could not be started, `status` stays -1 and `err` holds the reason.
struct Launch {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
};

// Runs `argv` to its end on `bus`, with no display, its own HOME and XDG folders under `home`.
inline Launch launch_without_display(const std::vector<std::string>& argv, const PrivateBus& bus,
                                     const std::filesystem::path& home,
                                     const std::filesystem::path& cwd) {
    // The child inherits this process's environment apart from the variables changed below.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    // Only pointers into `argv` are stored, and the list must end with a null for spawnv.
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    Launch result;
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!child) {
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    gchar* out = nullptr;
    gchar* err = nullptr;
    // Reads both pipes together and waits for the child to end. Reading one after the other could
    // hang once the child fills the pipe nobody is reading. The strings may still be null
    // afterwards, hence the fallbacks.
    g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, &err, nullptr);
    result.out = out ? out : "";
    result.err = err ? err : "";
    g_free(out);
    g_free(err);
    // GLib allows asking for the exit status only after a normal exit; a child killed by a signal
    // keeps -1.
    if (g_subprocess_get_if_exited(child)) result.status = g_subprocess_get_exit_status(child);
    g_object_unref(child);
    return result;
}

}  // namespace zelvic::test_support
