#pragma once

// Reading the JSON arguments of a plugin call. Failures throw ArgsError with the same shape of
// text the router gives its own commands: "invalid args `key` for command `name`: cause".

#include "platform/call.hpp"
#include "platform/host.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvic::platform::plugins {

struct ArgsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
  public:
    Args(const Call& call, std::string command) : args_(call.args), command_(std::move(command)) {}

    std::string string(const char* key) const;
    std::optional<std::string> opt_string(const char* key) const;
    std::optional<std::int64_t> opt_int(const char* key) const;
    std::optional<std::uint64_t> opt_u64(const char* key) const;
    std::uint64_t u64(const char* key) const;
    bool flag(const char* key, bool fallback = false) const;
    std::vector<std::string> strings(const char* key) const;
    // The member itself (null when it is missing).
    const json& raw(const char* key) const;

    [[noreturn]] void fail(const char* key, const std::string& cause) const;

  private:
    const json* find(const char* key) const;
    const json& args_;
    std::string command_;
};

// Runs `work(resolver)` on the blocking pool; whatever it throws answers the call.
template <class Work>
void answer_in_background(Host& host, const Call& call, Work work) {
    host.runtime().spawn_blocking([resolver = call.resolver, work = std::move(work)]() mutable {
        try {
            work(resolver);
        } catch (const std::exception& e) {
            resolver.reject(e.what());
        }
    });
}

}  // namespace zelvic::platform::plugins
