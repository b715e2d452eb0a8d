#pragma once

// Network namespaces for tests that bind SSDP and export ports or send SSDP: each scenario runs
// in a forked child inside a namespace of its own, so nothing reaches the machine's network.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zelvic::test_support {

// Runs a shell command; answers its exit status.
inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command and answers its standard output.
inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Loopback up, with multicast and the SSDP group routed over it.
inline const char* loopback_with_multicast =
    "ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo src "
    "127.0.0.1";

// A host with a LAN-like address: a veth pair inside the namespace, 198.18.0.1/24 on zv0 (a
// benchmarking-range address that exists only here) and the default route through it.
inline const char* lan_address =
    "ip link add zv0 type veth peer name zv1 && ip addr add 198.18.0.1/24 dev zv0 && ip link set "
    "zv0 up && "
    "ip link set zv1 up && ip route add default dev zv0";

enum class NetnsOutcome { passed, failed, unavailable };

// Forks; the child enters a fresh network namespace (or the named one), runs the set-up
// commands and the scenario. GoogleTest failures inside the child fail the test.
inline NetnsOutcome run_in_netns(const std::vector<std::string>& setup,
                                 const std::function<void()>& scenario,
                                 const std::string& named = {}) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return NetnsOutcome::unavailable;
    if (pid == 0) {
        ::alarm(240);
        if (named.empty()) {
            if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        } else {
            const int fd = ::open(("/run/netns/" + named).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(77);
            ::close(fd);
        }
        for (const auto& command : setup)
            if (shell(command + " >/dev/null 2>&1") != 0) {
                std::fprintf(stderr, "netns set-up failed: %s\n", command.c_str());
                ::_exit(78);
            }
        try {
            scenario();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "scenario threw: " << e.what();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return NetnsOutcome::unavailable;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return NetnsOutcome::passed;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "scenario ended by signal %d\n", WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 78)
        std::fprintf(stderr, "scenario set-up failed\n");
    return NetnsOutcome::failed;
}

#define ZELVIC_IN_NETNS(setup, scenario, ...)                                     \
    do {                                                                          \
        const auto zelvic_outcome =                                               \
            ::zelvic::test_support::run_in_netns(setup, scenario, ##__VA_ARGS__); \
        if (zelvic_outcome == ::zelvic::test_support::NetnsOutcome::unavailable)  \
            GTEST_SKIP() << "network namespaces need root";                       \
        EXPECT_EQ(zelvic_outcome, ::zelvic::test_support::NetnsOutcome::passed);  \
    } while (0)

// Two hosts on one link: named namespaces `a` and `b` joined by a veth pair, 198.18.0.1/24 in
// `a` and 198.18.0.2/24 in `b`, each with its default route on the link. Removed on destruction.
class TwoHosts {
  public:
    TwoHosts() {
        static std::atomic<int> counter{0};
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
        a = "zvnet-a-" + tag;
        b = "zvnet-b-" + tag;
        link_a = "zva" + std::to_string(::getpid() % 100000) + std::to_string(counter.load());
        link_b = "zvb" + std::to_string(::getpid() % 100000) + std::to_string(counter.load());
        ok_ = shell("ip netns add " + a + " && ip netns add " + b) == 0 &&
              shell("ip link add " + link_a + " netns " + a + " type veth peer name " + link_b +
                    " netns " + b) == 0 &&
              configure(a, link_a, "198.18.0.1") && configure(b, link_b, "198.18.0.2");
    }
    ~TwoHosts() {
        shell("ip netns del " + a + " 2>/dev/null");
        shell("ip netns del " + b + " 2>/dev/null");
    }
    TwoHosts(const TwoHosts&) = delete;
    TwoHosts& operator=(const TwoHosts&) = delete;

    bool ok() const { return ok_; }
    // A command run inside `b`.
    std::string in_b(const std::string& command) const {
        return "ip netns exec " + b + " " + command;
    }

    std::string a, b, link_a, link_b;

  private:
    static bool configure(const std::string& ns, const std::string& link,
                          const std::string& address) {
        const std::string in = "ip -n " + ns + " ";
        return shell(in + "link set lo up && " + in + "addr add " + address + "/24 dev " + link +
                     " && " + in + "link set " + link + " up && " + in + "route add default dev " +
                     link) == 0;
    }
    bool ok_ = false;
};

}  // namespace zelvic::test_support
