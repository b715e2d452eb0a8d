#pragma once

#include "platform/call.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform {

// Defines the page's `__zelvic_deliver`, which the scripts of a DispatchQueue call with their
// messages: each goes to the page's dispatcher, and one failing handler does not cost the page
// the messages behind it. Injected with the page's key, so the page cannot replace it.
inline constexpr std::string_view deliver_script =
    "Object.defineProperty(window,'__zelvic_deliver',{value:(ms)=>{const "
    "d=window.__zelvic_dispatch;if(d)for(const m of ms)try{d(m)}catch(e){console.error(e)}},"
    "enumerable:false,configurable:false,writable:false});";

// {"t":"channel","id":…,"index":…,"message":…} around a message already written as JSON text;
// bytes of it that are not UTF-8 are replaced.
std::string channel_entry(std::uint64_t id, std::uint64_t index, std::string_view message);

// Events and channel messages for one page, waiting to be delivered. Each script evaluation
// costs far more than handing one message to the page's dispatcher inside it, so the messages
// queued meanwhile travel together, in order, a bounded amount per script so that no single
// evaluation holds the page for long.
class DispatchQueue {
  public:
    static constexpr std::size_t default_script_bytes = 64 * 1024;

    void push(const json& message);
    // A message already written as compact JSON text (a channel entry).
    void push_entry(std::string entry);
    bool empty() const { return pending_.empty(); }
    void clear() { pending_.clear(); }

    // Everything queued, as scripts of about `max_bytes` at most (a larger message travels in a
    // script of its own); the queue is empty afterwards.
    std::vector<std::string> take_scripts(std::size_t max_bytes = default_script_bytes);

  private:
    std::vector<std::string> pending_;
};

}  // namespace zelvic::platform
