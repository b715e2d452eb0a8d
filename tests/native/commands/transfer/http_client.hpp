#pragma once

// A deliberately raw HTTP/1.1 client over loopback: tests need to send exactly the bytes they
// mean (odd Host headers, no Host at all) and to hold connections open.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace zelvic::test_support {

class RawConnection {
  public:
    // `from`: the local address to connect from (another 127.x.y.z is another peer).
    RawConnection(const char* address, std::uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Whether anything (data or the end) arrives within `ms`.
    bool readable_within(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    // Everything until the peer closes (or `ms` pass without data).
    std::string read_to_end(int ms = 10000) const {
        std::string out;
        char buffer[65536];
        while (readable_within(ms)) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

inline HttpAnswer parse_answer(const std::string& raw) {
    HttpAnswer a;
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.size() < 12) return a;
    a.status = std::stoi(raw.substr(9, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const auto next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const auto colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers[name] = value;
        line = next + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// One request on a fresh connection that the server is asked to close afterwards.
inline HttpAnswer http_exchange(std::uint16_t port, const std::string& method,
                                const std::string& target,
                                const std::string& host_header = "Host: 127.0.0.1\r\n",
                                const char* address = "127.0.0.1") {
    RawConnection c(address, port);
    if (!c.connected()) return {};
    c.send(method + " " + target + " HTTP/1.1\r\n" + host_header + "Connection: close\r\n\r\n");
    return parse_answer(c.read_to_end());
}

}  // namespace zelvic::test_support
