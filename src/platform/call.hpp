#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvic::platform {

class Host;
using json = nlohmann::ordered_json;

// One answer to one call of the page.
struct Reply {
    enum class Kind { value, bytes, failure };
    Kind kind = Kind::value;
    json value;                        // Kind::value
    std::vector<std::uint8_t> bytes;   // Kind::bytes
    std::string content_type;          // Kind::bytes
    std::string failure;               // Kind::failure
    // Extra response headers of the binary path (the whole size of a range read, ...).
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply of(json v) { return Reply{Kind::value, std::move(v), {}, {}, {}, {}}; }
    static Reply of_bytes(std::vector<std::uint8_t> b, std::string type = "application/octet-stream") {
        return Reply{Kind::bytes, nullptr, std::move(b), std::move(type), {}, {}};
    }
    static Reply fail(std::string text) { return Reply{Kind::failure, nullptr, {}, {}, std::move(text), {}}; }
};

// Where an answer goes. `deliver` is called exactly once, from any thread; the web view's
// sinks hop to the main thread themselves.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void deliver(Reply reply) = 0;
};

// Answers a call exactly once; later answers are ignored. Copies share the one answer.
class Resolver {
public:
    Resolver() = default;
    explicit Resolver(std::shared_ptr<ReplySink> sink);

    void resolve(json value = nullptr) const;
    void resolve_bytes(std::vector<std::uint8_t> bytes,
                       std::string content_type = "application/octet-stream") const;
    void reject(std::string text) const;
    void answer(Reply reply) const;
    bool answered() const;

private:
    struct Shared {
        std::shared_ptr<ReplySink> sink;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Shared> shared_;
};

// Carries channel messages to the page; messages of one channel keep their order and all
// of them reach the page before the reply of the call that carried the channel.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual void send(std::uint64_t channel_id, std::uint64_t index, json message) = 0;
    // A message already written as compact JSON text. Sinks that keep values read it back.
    virtual void send_text(std::uint64_t channel_id, std::uint64_t index, std::string text) {
        send(channel_id, index, json::parse(text));
    }
};

class Channel {
public:
    Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id);
    void send(json message) const;
    // `text` is one message written as compact JSON (valid UTF-8): for senders of many large
    // messages, which can write them faster than a value tree is built and dumped.
    void send_text(std::string text) const;
    std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<ChannelSink> sink_;
    std::uint64_t id_;
    std::shared_ptr<std::atomic<std::uint64_t>> next_;
};

// Where a call came from, as the access check sees it.
struct CallOrigin {
    std::string window = "main";
    bool local = true;  // on the asset origin with the right key
    std::string url;    // the calling page's address
};

// One call of the page, handed from the bridge to the access check and then to its handler.
struct Call {
    std::string name;
    json args = json::object();
    std::optional<std::vector<std::uint8_t>> body;  // the binary path's raw payload
    Resolver resolver;
    CallOrigin origin;
    std::shared_ptr<ChannelSink> channels;
    Host* host = nullptr;
    // Scope ids of the grants that let the call through (absent for a grant without scope).
    std::vector<std::optional<std::uint64_t>> scope_ids;
};

inline constexpr const char* channel_marker = "__CHANNEL__:";

}  // namespace zelvic::platform
