/*
 * Records what a call sends back so that a test thread can wait for it and examine it. make_call
 * gives one sink to the call twice, as the target of its resolver and as its channel sink, so
 * replies and channel messages meet under the same mutex and their order can be compared.
 */
#pragma once

#include "platform/call.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvic::test_support {

// Collects the one answer of a call (and any channel messages) for a test to wait on.
class CaptureSink : public platform::ReplySink, public platform::ChannelSink {
public:
    void deliver(platform::Reply reply) override {
        std::lock_guard lock(mutex_);
        // A later reply replaces the stored one while the counter keeps growing, so a test sees a
        // double answer as answers() == 2.
        reply_ = std::move(reply);
        ++answers_;
        cv_.notify_all();
    }
    void send(std::uint64_t id, std::uint64_t index, platform::json message) override {
        std::lock_guard lock(mutex_);
        messages_[id].emplace_back(index, std::move(message));
        // Compared with the total of messages, this shows whether any message came after the
        // reply.
        if (!reply_) ++messages_before_reply_;
    }

    // Waits for the answer; fails the test by returning nothing after `timeout`.
    std::optional<platform::Reply> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate covers a reply that arrived before the wait began, as well as spurious
        // wake-ups.
        cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
        return reply_;
    }
    int answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::vector<std::pair<std::uint64_t, platform::json>> messages(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        auto it = messages_.find(id);
        // An unknown id gives an empty list, and the returned copy stays usable once the lock is
        // released.
        return it == messages_.end() ? std::vector<std::pair<std::uint64_t, platform::json>>{} : it->second;
    }
    std::size_t messages_before_reply() const {
        std::lock_guard lock(mutex_);
        return messages_before_reply_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<platform::Reply> reply_;
    int answers_ = 0;
    std::size_t messages_before_reply_ = 0;
    std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, platform::json>>> messages_;
};

// A call with `args`, answered into a fresh CaptureSink.
inline std::pair<platform::Call, std::shared_ptr<CaptureSink>> make_call(std::string name,
                                                                          platform::json args = platform::json::object()) {
    auto sink = std::make_shared<CaptureSink>();
    platform::Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.resolver = platform::Resolver(sink);
    call.channels = sink;
    return {std::move(call), sink};
}

}  // namespace zelvic::test_support
