// The export server's HTTP side alone, for bench/export-server.sh: serves FILE (inside
// EXPORTS) at /download/db on 127.0.0.1:PORT with the production limits until stdin closes.
// Usage: zelvic_bench_export_server EXPORTS FILE PORT
#include "commands/transfer/export_server.hpp"
#include "platform/runtime.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace zelvic;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s EXPORTS FILE PORT\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    platform::Runtime runtime;  // the program's own shape: two io threads, a blocking pool
    try {
        auto listener =
            transfer::bind_export_listener(runtime.io(), boost::asio::ip::address_v4::loopback(),
                                           static_cast<std::uint16_t>(std::stoi(argv[3])));
        auto handle = transfer::run_export_http_server({runtime.io(), runtime.blocking(), argv[1]},
                                                       std::move(listener), argv[2]);
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        handle.abort();
        handle.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
