#pragma once

// A remote file read while it downloads. A transfer thread of its own fetches the body into
// memory ahead of the readers, so a read waits only for bytes that have not arrived yet. When
// the server takes byte ranges (it says so with Accept-Ranges, or answers a range request with
// 206), a read far from where the transfer stands starts a new request there; when it does
// not, the transfer reads forward and everything that arrived stays at hand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelvic::support::curl {

// Ends work from another thread at once: each action registered runs when stop() is called
// (at registration when it already was).
class StopSignal {
  public:
    void stop();
    bool stopped() const;
    // Returns a key for forget(); the action runs on the thread that stops, with no lock held.
    std::uint64_t on_stop(std::function<void()> action);
    void forget(std::uint64_t key);

  private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_key_ = 0;
    std::map<std::uint64_t, std::function<void()>> actions_;
};

struct RangeLimits {
    long connect_timeout_ms = 10'000;
    // A transfer slower than one byte per second for this long is given up.
    long stall_timeout_s = 30;
    // Bodies longer than this are refused (and nothing past it is kept).
    std::uint64_t max_bytes = 2ull << 30;
};

// Why bytes that were asked for will not come.
struct TransferFailure {
    enum class Kind {
        connection,  // no response came (address, connection, TLS, time-out before an answer)
        body,        // a response came and its body broke off (a stall included)
        too_large,   // the body is longer than the limit
        stopped,     // stop() or the stop signal
    };
    Kind kind;
    std::string text;  // libcurl's description, or ours
};

class RangeReader {
  public:
    // Starts fetching `url` at once; only http and https are spoken, on every redirect too.
    RangeReader(std::string url, RangeLimits limits, std::shared_ptr<StopSignal> stop = nullptr);
    // Ends the transfer and waits for its thread, which is woken at once.
    ~RangeReader();
    RangeReader(const RangeReader&) = delete;
    RangeReader& operator=(const RangeReader&) = delete;

    // Copies up to `size` bytes at `offset`, waiting until at least one is there. Answers the
    // count, 0 at the end of the body, or -1 when they will not come (failure() says why) or
    // while reads are interrupted.
    long read(std::uint64_t offset, std::uint8_t* buf, std::size_t size);
    // While on, a read that would wait answers -1 at once (the transfer goes on): whoever waits
    // in one has something else to do.
    void interrupt(bool on);

    // The body's length once known (from the response, or where it ended).
    std::optional<std::uint64_t> size() const;
    std::optional<TransferFailure> failure() const;
    // Ends the transfer now; reads of what is not there yet answer -1.
    void stop();

    struct Core;

  private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<StopSignal> signal_;
    std::uint64_t signal_key_ = 0;
};

}  // namespace zelvic::support::curl
