#pragma once

#include "platform/call.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zelvic::platform {

// Events and channel messages for one page, waiting to be delivered. Each script evaluation
// costs far more than handing one message to the page's dispatcher inside it, so the messages
// queued meanwhile travel together, in order, a bounded amount per script so that no single
// evaluation holds the page for long.
class DispatchQueue {
  public:
    static constexpr std::size_t default_script_bytes = 64 * 1024;

    void push(const json& message);
    bool empty() const { return pending_.empty(); }
    void clear() { pending_.clear(); }

    // Everything queued, as scripts of about `max_bytes` at most (a larger message travels in a
    // script of its own); the queue is empty afterwards.
    std::vector<std::string> take_scripts(std::size_t max_bytes = default_script_bytes);

  private:
    std::vector<std::string> pending_;
};

}  // namespace zelvic::platform
