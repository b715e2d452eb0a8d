/*
 * Runs background work on two thread pools and two io threads, and lets a task be stopped and
 * waited for. Copies of a TaskHandle share one State, guarded by its mutex: abort() sets the flag
 * and runs the clean-up actions, while mark_finished() releases join(). The spawn functions wrap
 * each job so that its exceptions are logged, then post it. The destructor calls shutdown(), which
 * stops and joins the threads once.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>

namespace zelvic::platform {

struct TaskHandle::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool aborted = false;
    bool finished = false;
    std::vector<std::function<void()>> actions;
};

TaskHandle::TaskHandle() : state_(std::make_shared<State>()) {}

void TaskHandle::abort() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->aborted) return;
        state_->aborted = true;
        actions.swap(state_->actions);
    }
    // Run without the lock, so an action may itself use this handle; the mutex is not recursive.
    // An action that throws does not keep the rest from running.
    for (auto& action : actions) {
        try {
            action();
        } catch (...) {
        }
    }
}

bool TaskHandle::aborted() const {
    std::lock_guard lock(state_->mutex);
    return state_->aborted;
}

void TaskHandle::on_abort(std::function<void()> action) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->aborted) {
            state_->actions.push_back(std::move(action));
            return;
        }
    }
    // The abort has already happened, so the action runs at once on the calling thread, and its
    // exceptions reach that caller.
    action();
}

void TaskHandle::mark_finished() {
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
    }
    state_->cv.notify_all();
}

bool TaskHandle::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

void TaskHandle::join() {
    std::unique_lock lock(state_->mutex);
    // Only mark_finished() ends this wait; abort() alone does not.
    state_->cv.wait(lock, [&] { return state_->finished; });
}

namespace {

// An asked count of 0 means choose: 2 cores give 4 threads, 16 give 16, and an unknown count,
// reported as 0, gives 4.
unsigned worker_count(unsigned asked) {
    if (asked) return asked;
    return std::max(4u, std::thread::hardware_concurrency());
}

// No exception leaves a pool thread: one that escapes a job would end the process.
std::function<void()> guarded(std::function<void()> job) {
    return [job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "task failed\n");
        }
    };
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking)
    : workers_(worker_count(workers)),
      blocking_(blocking),
      player_(boost::asio::make_strand(workers_.get_executor())) {
    // Keeps run() from returning while there is nothing to do.
    io_work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) {
        io_threads_.emplace_back([this] {
            for (;;) {
                try {
                    // An exception from a handler leaves run() without stopping the context, so
                    // the loop calls it again; a normal return ends the thread.
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "io task failed: %s\n", e.what());
                } catch (...) {
                }
            }
        });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    std::call_once(shutdown_once_, [this] {
        io_work_.reset();
        io_.stop();
        for (auto& t : io_threads_)
            if (t.joinable()) t.join();
        // Both pools are told to stop before either is joined. Jobs still queued are dropped and
        // running ones are waited for, so a job must not call shutdown() itself.
        workers_.stop();
        blocking_.stop();
        workers_.join();
        blocking_.join();
    });
}

void Runtime::spawn(std::function<void()> job) { boost::asio::post(workers_, guarded(std::move(job))); }

void Runtime::spawn_blocking(std::function<void()> job) {
    boost::asio::post(blocking_, guarded(std::move(job)));
}

void Runtime::spawn_player(std::function<void()> job) {
    boost::asio::post(player_, guarded(std::move(job)));
}

}  // namespace zelvic::platform
