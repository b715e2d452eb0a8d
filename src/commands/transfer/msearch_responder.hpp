#pragma once

#include "commands/transfer/msearch_protocol.hpp"
#include "platform/runtime.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <string>

namespace zelvic::transfer {

// The SSDP responder of a share: listens on UDP 0.0.0.0:1900 (address and port reuse), joins
// the SSDP group on every up IPv4 interface that is not loopback, and answers searches from
// senders on a directly connected subnet until the handle is aborted. `address` and `port`
// form the LOCATION of the reply.
platform::TaskHandle run_msearch_responder(boost::asio::io_context& io, std::string address,
                                           std::uint16_t port, std::string uuid, std::string code);

}  // namespace zelvic::transfer
