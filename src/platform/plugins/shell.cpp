// The process launcher: the page may start only what the shell scope names (the media server,
// at its installed path, with exactly the arguments its set-up passes). A child's output and its
// end reach the page on the call's channel; children still running end with the program.
#include "platform/main_thread.hpp"
#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"
#include "support/text.hpp"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace zelvic::platform::plugins {
namespace {

// invoke puts a request through checked_launch, and only the Launch it returns reaches
// Children::start. Each child gets a reader thread that runs watch: it collects output, reaps the
// child and reports its end. "spawn" forwards these reports on a channel, while "execute" gathers
// them and answers once. The registry's mutex guards the list alone; a child's atomic flags
// connect its reader with the registry. Only the reader reaps, so the others learn from `exited`
// that a process is gone.
struct Launch {
    std::string executable;
    std::vector<std::string> args;
};

// The installed program the call may start, or the plugin's refusal.
Launch checked_launch(const Host& host, const Call& call, const std::string& program,
                      const std::vector<std::string>& args, bool sidecar) {
    const AccessTable& table = *host.context().access;
    std::string executable;
    if (sidecar) {
        auto it = table.sidecars.find(program);
        if (it == table.sidecars.end())
            throw std::runtime_error("sidecar " + program + " is not configured");
        // A sidecar's name is replaced by its installed path for the launch; the scope below is
        // still searched by name.
        executable = it->second;
    }
    const GrantScope scope = collect_scope(table, "shell", call.scope_ids);
    // Several entries may share a name, and the first whose arguments match wins. The flag keeps
    // two refusals of a sidecar apart: no entry of that name, or entries that do not fit the
    // arguments.
    bool named = false;
    for (const auto& entry : scope.allow) {
        if (!entry.is_object() || entry.value("name", std::string()) != program) continue;
        if (entry.value("sidecar", false) != sidecar) continue;
        named = true;
        // An entry without "args" hands the matcher a null value, which leaves the decision to
        // program_args_match.
        if (program_args_match(entry.contains("args") ? entry["args"] : nlohmann::json(), args,
                               host.paths()))
            return Launch{executable.empty() ? program : executable, args};
    }
    if (sidecar && !named) throw std::runtime_error("Scoped command " + program + " not found");
    throw std::runtime_error("program not allowed on the configured shell scope: " + program);
}

// Runs in the child between fork and exec, so it may do only what is allowed there; the setting
// survives the exec. Linux ties it to the thread that forked, so start belongs on a thread that
// lives as long as the program.
void end_with_parent(gpointer) {
    // The child ends when the program does, also if the program is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Children started for the page. Ending the registry (with the host) ends them.
class Children {
  public:
    // Ends the children in three passes: SIGTERM to all, SIGKILL to those still running at the
    // deadline, then a join of every reader. The list is copied first so that the lock is not held
    // while waiting.
    ~Children() {
        std::vector<std::shared_ptr<Child>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto& c : children_) all.push_back(c);
        }
        for (auto& c : all)
            if (!c->exited) ::kill(c->pid, SIGTERM);
        // One deadline for all: three children that ignore SIGTERM delay the exit by about three
        // seconds together, not nine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (auto& c : all) {
            while (!c->exited && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!c->exited) ::kill(c->pid, SIGKILL);
        }
        for (auto& c : all) {
            // Without the flag a grandchild that keeps writing to the pipes could keep the reader,
            // and so the join, going after the child has ended.
            c->stop = true;
            if (c->reader.joinable()) c->reader.join();
        }
    }

    // Shared by the registry and the reader thread, so it lives until both have let go of it.
    struct Child {
        GPid pid = 0;
        int out = -1, err = -1;
        // Set once the child has been reaped; output may still be pending then.
        std::atomic<bool> exited{false};
        std::atomic<bool> stop{false};
        // Set after the last callback has returned, so a join no longer has to wait for output.
        std::atomic<bool> done{false};
        std::thread reader;
    };

    // Output goes to `on_output(stderr?, line)`; `on_end(code, signal)` comes last.
    GPid start(const Launch& launch, std::function<void(bool, std::string)> on_output,
               std::function<void(std::optional<int>, std::optional<int>)> on_end) {
        // The pointers borrow from `launch`, which outlives the spawn call. The executable comes
        // first as argv[0], and the closing nullptr marks the end: two arguments make four
        // entries.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(launch.executable.c_str()));
        for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        auto child = std::make_shared<Child>();
        GError* error = nullptr;
        // Not reaping is left to watch, which needs the exit status from waitpid. There is no
        // search flag, so PATH is not consulted and the executable has to be a path.
        const auto flags = static_cast<GSpawnFlags>(
            G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, flags, end_with_parent,
                                      nullptr, &child->pid, nullptr, &child->out, &child->err,
                                      &error)) {
            std::string text = error ? error->message : "failed to start " + launch.executable;
            if (error) g_error_free(error);
            throw std::runtime_error(text);
        }
        std::thread reader([child, on_output = std::move(on_output), on_end = std::move(on_end)] {
            watch(*child, on_output, on_end);
            child->done = true;
        });
        std::lock_guard lock(mutex_);
        // Finished children are cleared out at the next start. The join is required because
        // destroying a joinable std::thread ends the program, and `done` keeps it short while the
        // lock is held.
        children_.remove_if([](const std::shared_ptr<Child>& c) {
            if (!c->done) return false;
            c->reader.join();
            return true;
        });
        // The thread is stored before the child enters the list, so nobody can find an entry
        // without its reader.
        child->reader = std::move(reader);
        children_.push_back(child);
        return child->pid;
    }

  private:
    // Both callbacks run on the reader thread. Pipes and process are watched side by side because
    // either may end first: a child can close its output and go on running, or exit with output
    // still unread.
    static void watch(Child& c, const std::function<void(bool, std::string)>& on_output,
                      const std::function<void(std::optional<int>, std::optional<int>)>& on_end) {
        std::string pending[2];
        int fds[2] = {c.out, c.err};
        // Hands on whole lines without their line feed, so a line or a UTF-8 character split
        // between two reads arrives in one piece: "ab" then "c\nd" delivers "abc" and keeps "d".
        // With `all` the unfinished rest goes out too.
        auto flush = [&](int i, bool all) {
            std::size_t nl;
            while ((nl = pending[i].find('\n')) != std::string::npos) {
                on_output(i == 1, support::utf8_lossy(pending[i].substr(0, nl)));
                pending[i].erase(0, nl + 1);
            }
            if (all && !pending[i].empty()) {
                on_output(i == 1, support::utf8_lossy(pending[i]));
                pending[i].clear();
            }
        };
        int status = 0;
        bool reaped = false;
        for (;;) {
            pollfd p[2];
            int n = 0;
            // A closed pipe is -1 and left out, so stderr may sit in slot 0; that is why the index
            // is found again from the descriptor below.
            for (int i = 0; i < 2; ++i)
                if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
            if (n == 0 && reaped) break;
            // The timeout lets the loop notice the child's end while the pipes are silent. With
            // both pipes closed there is nothing to poll, and the short sleep keeps the loop from
            // spinning.
            const int ready = n ? ::poll(p, static_cast<nfds_t>(n), 200) : 0;
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int k = 0; ready > 0 && k < n; ++k) {
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int i = p[k].fd == fds[0] ? 0 : 1;
                char buffer[8192];
                const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
                if (got > 0) {
                    pending[i].append(buffer, static_cast<std::size_t>(got));
                    flush(i, false);
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    flush(i, true);
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
            // WNOHANG keeps the output flowing while the child runs. After a successful wait the
            // pid may be given to another process, so it must not be waited for again.
            if (!reaped && ::waitpid(c.pid, &status, WNOHANG) == c.pid) {
                reaped = true;
                c.exited = true;
            }
            // A grandchild may keep the pipes open; once the child is gone and the pipes are
            // quiet for a round, its end is reported anyway.
            if (reaped && ready == 0) break;
            // The stop flag alone is not enough: leaving before the child is reaped would lose its
            // exit status and leave a zombie.
            if (c.stop && reaped) break;
        }
        // Delivers what is left when the loop ended with a pipe still open, so that `on_end`
        // really comes last.
        for (int i = 0; i < 2; ++i) {
            flush(i, true);
            if (fds[i] >= 0) ::close(fds[i]);
        }
        g_spawn_close_pid(c.pid);
        // The status fills one of the two values: an exit gives (code, none), death by a signal
        // gives (none, signal).
        if (WIFEXITED(status))
            on_end(WEXITSTATUS(status), std::nullopt);
        else if (WIFSIGNALED(status))
            on_end(std::nullopt, WTERMSIG(status));
        else
            on_end(std::nullopt, std::nullopt);
    }

    std::mutex mutex_;
    std::list<std::shared_ptr<Child>> children_;
};

json nullable(std::optional<int> v) {
    return v ? json(*v) : json(nullptr);
}

bool invoke(Host& host, const std::string& command, Call& call) {
    if (command != "spawn" && command != "execute") return false;
    const Args args(call, command);
    const auto program = args.string("program");
    const auto list = args.strings("args");
    const auto launch = checked_launch(host, call, program, list, args.flag("sidecar"));
    auto children = host.state<Children>();
    if (command == "spawn") {
        std::optional<Channel> on_event;
        try {
            // The channel is read before the start, so a bad one is refused without leaving a
            // child running.
            on_event = channel_from_arg(call, args.raw("onEvent"));
        } catch (const std::invalid_argument& e) {
            args.fail("onEvent", e.what());
        }
        const Channel channel = *on_event;
        const GPid pid = children->start(
            launch,
            [channel](bool err, std::string line) {
                channel.send({{"event", err ? "Stderr" : "Stdout"}, {"payload", std::move(line)}});
            },
            [channel](std::optional<int> code, std::optional<int> sig) {
                channel.send({{"event", "Terminated"},
                              {"payload", {{"code", nullable(code)}, {"signal", nullable(sig)}}}});
            });
        // The reader is already at work here, so events may be sent before the page has the pid.
        call.resolver.resolve(pid);
        return true;
    }
    // execute: the whole output once the child has ended.
    struct Output {
        std::mutex mutex;
        std::string out, err;
    };
    // Owned by both callbacks, which run on the reader thread after invoke has returned.
    auto output = std::make_shared<Output>();
    Resolver resolver = call.resolver;
    children->start(
        launch,
        [output](bool err, std::string line) {
            std::lock_guard lock(output->mutex);
            std::string& into = err ? output->err : output->out;
            // The size is tested before the line is added, so the text can pass 16 MiB (16,777,216
            // bytes) by its last line. Later lines are dropped but still read, so the child does
            // not block on a full pipe.
            if (into.size() < (16u << 20)) into += line + "\n";
        },
        [output, resolver](std::optional<int> code, std::optional<int> sig) {
            std::lock_guard lock(output->mutex);
            // The call is answered only here; `on_end` follows the last line, so both texts are
            // complete.
            resolver.resolve({{"code", nullable(code)},
                              {"signal", nullable(sig)},
                              {"stdout", output->out},
                              {"stderr", output->err}});
        });
    return true;
}

}  // namespace

Plugin make_shell_plugin() {
    // The set-up gives the host the registry that invoke fetches with host.state, so it has to run
    // before the first command.
    return Plugin{"shell", [](Host& host) { host.manage(std::make_shared<Children>()); }, invoke};
}

}  // namespace zelvic::platform::plugins
