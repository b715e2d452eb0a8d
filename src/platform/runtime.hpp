#pragma once

#include <utility>  // before Asio, for co_await with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelvic::platform {

// A background task that can be aborted. The task gets a stop flag it should watch, and
// whoever aborts it may register clean-up (closing sockets) that runs at abort time.
class TaskHandle {
public:
    TaskHandle();

    // Requests the stop and runs the registered abort actions once.
    void abort();
    bool aborted() const;
    // Blocks until the task's body has returned (or returns at once if it never started).
    void join();

    // Used by the task itself.
    void on_abort(std::function<void()> action);
    void mark_finished();
    bool finished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The async run time: a worker pool for command tasks, a pool for blocking work (folder walks,
// decoding, file reads), one io_context for sockets and timers, and the player's strand.
class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned blocking = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> job);           // worker pool
    void spawn_blocking(std::function<void()> job);  // blocking pool
    void spawn_player(std::function<void()> job);    // one at a time, in arrival order

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& workers() { return workers_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

    void shutdown();

private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> player_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> io_work_;
    std::vector<std::thread> io_threads_;
    std::once_flag shutdown_once_;
};

}  // namespace zelvic::platform
