#pragma once

#include "platform/runtime.hpp"

#include <utility>  // before Asio, for co_await with Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <functional>

namespace zelvic::transfer {

// Runs `body` on `strand` as a task whose handle can abort it. `stop` closes the task's sockets
// and timers so that its pending waits end; it runs on the strand when the task is aborted and
// again when the body has returned, just before the handle reports the task finished.
template <class Strand>
platform::TaskHandle spawn_abortable(Strand strand, boost::asio::awaitable<void> body,
                                     std::function<void()> stop) {
    platform::TaskHandle handle;
    boost::asio::co_spawn(strand, std::move(body), [stop, handle](std::exception_ptr) mutable {
        stop();
        handle.mark_finished();
    });
    handle.on_abort([strand, stop] { boost::asio::post(strand, stop); });
    return handle;
}

}  // namespace zelvic::transfer
