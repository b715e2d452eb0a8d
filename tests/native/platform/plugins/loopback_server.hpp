/*
 * One thread accepts connections and starts a worker thread for each, which reads up to the end of
 * the request head, runs the handler and then ends the sending side. Sockets and workers are kept
 * in lists under a mutex until the destructor stops, joins and closes them all. Tests find the
 * server through port() or url().
 */
#pragma once

// A TCP server on 127.0.0.1 whose every connection is handled by a test's own function, which
// gets the socket and the request head (with whatever body bytes came along) and answers raw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelvic::test_support {

class LoopbackServer {
  public:
    using Handler = std::function<void(int fd, const std::string& request)>;

    // With `accept` false the server listens with the smallest backlog and never accepts, so
    // once that backlog is full further connections hang in their handshake.
    explicit LoopbackServer(Handler handler, bool accept = true) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        // The port stays 0, so the system picks a free one and getsockname below reads it back;
        // servers running side by side do not collide.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, accept ? 64 : 0) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the listening socket is ready and every member the thread uses has
        // been constructed.
        if (accept) acceptor_ = std::thread([this] { accept_loop(); });
    }

    // The order matters. The acceptor is joined first, so the lists can no longer grow. Shutting
    // the connections down then wakes workers blocked in recv, and the sockets are closed only
    // after the joins, so no worker is left using a descriptor number that has been reused. A
    // handler that waits on something other than its socket holds this up.
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : workers_) t.join();
        for (int fd : open_) ::close(fd);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Loops because send may take only part of the data. MSG_NOSIGNAL keeps a client that has hung
    // up from killing the test with SIGPIPE; on failure the rest is dropped and the caller is not
    // told.
    static void write_all(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] {
                std::string request;
                char buffer[65536];
                // The head may arrive in several pieces, so read until its blank line. A client
                // that closes before that never reaches the handler.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) return;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                // The shutdown after it tells the client that the answer is complete, even without
                // a Content-Length. The handler must not close `fd` itself, as the destructor does
                // that.
                handler_(fd, request);
                ::shutdown(fd, SHUT_WR);
            });
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
};

}  // namespace zelvic::test_support
