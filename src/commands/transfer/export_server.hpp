#pragma once

#include "commands/transfer/app_state.hpp"
#include "commands/transfer/http_request.hpp"
#include "platform/runtime.hpp"

#include <utility>  // before Asio, for co_await with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvic::transfer {

inline constexpr std::uint16_t export_server_port = 41235;
inline constexpr std::string_view export_route = "/download/db";

// A failed start; the text is the command's failure text.
struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bounds on what peers may hold: at most `max_connections` served at once (more wait in the
// listen backlog) and at most `max_per_peer` of them from one address (more are closed at
// once), a whole request must arrive within `read_timeout`, and a response that makes no
// progress for `write_timeout` ends its connection.
struct ServerLimits {
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{30000};
    std::size_t max_connections = 16;
    std::size_t max_per_peer = 4;
};

// What a share runs on and what it may serve.
struct ExportContext {
    boost::asio::io_context& io;
    boost::asio::thread_pool& blocking;
    std::filesystem::path
        exports_root;  // $APPLOCALDATA/exports: the only folder files are served from
    ServerLimits limits{};
};

// "start_export_server": checks the path, binds TCP 41235, starts the HTTP server and the SSDP
// responder into `state`, and answers the JSON text {"code","url"}. Throws ExportError.
std::string start_export_server(AppState& state, const ExportContext& context,
                                const std::string& full_path);

// "stop_export_server": aborts both tasks and returns once their sockets are closed.
void stop_export_server(AppState& state);

// At the end of the program, when the run time has ended every task: the file of a share that
// was never stopped is removed, as a stop from the page would have done.
void remove_served_file(AppState& state);

// ---- pieces, exposed for tests and the benchmark ----

// Four decimal digits of n, "0000" to "9999".
std::string verification_code_from(std::uint64_t n);
// A code drawn from the system's random source.
std::string random_verification_code();
// A random version-4 UUID in lower-case hyphenated form.
std::string random_share_uuid();

// An IPv4 listener (address reuse on, backlog 128). Throws ExportError with the system's text.
boost::asio::ip::tcp::acceptor bind_export_listener(boost::asio::io_context& io,
                                                    const boost::asio::ip::address_v4& address,
                                                    std::uint16_t port);

// Serves `full_path` at the download route on `listener` until the handle is aborted.
platform::TaskHandle run_export_http_server(const ExportContext& context,
                                            boost::asio::ip::tcp::acceptor listener,
                                            std::string full_path);

}  // namespace zelvic::transfer
