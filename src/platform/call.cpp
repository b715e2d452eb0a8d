/*
 * Implements the two ways back to the page: a resolver for the single reply and a channel for
 * numbered messages. Copies of either share their state, and without a sink both quietly do
 * nothing.
 */
#include "platform/call.hpp"

namespace zelvic::platform {

Resolver::Resolver(std::shared_ptr<ReplySink> sink) : shared_(std::make_shared<Shared>()) {
    shared_->sink = std::move(sink);
}

void Resolver::answer(Reply reply) const {
    if (!shared_) return;
    // The atomic exchange lets exactly one of several racing threads through to the sink.
    if (shared_->done.exchange(true)) return;
    if (shared_->sink) shared_->sink->deliver(std::move(reply));
}

void Resolver::resolve(json value) const { answer(Reply::of(std::move(value))); }

void Resolver::resolve_bytes(std::vector<std::uint8_t> bytes, std::string content_type) const {
    answer(Reply::of_bytes(std::move(bytes), std::move(content_type)));
}

void Resolver::reject(std::string text) const { answer(Reply::fail(std::move(text))); }

bool Resolver::answered() const { return shared_ && shared_->done.load(); }

// The counter is shared, so copies of a channel draw from one sequence of indexes starting at 0.
Channel::Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id)
    : sink_(std::move(sink)), id_(id), next_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void Channel::send(json message) const {
    if (sink_) sink_->send(id_, next_->fetch_add(1), std::move(message));
}

void Channel::send_text(std::string text) const {
    if (sink_) sink_->send_text(id_, next_->fetch_add(1), std::move(text));
}

}  // namespace zelvic::platform
