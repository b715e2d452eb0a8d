#include "platform/dispatch.hpp"

#include "support/text.hpp"

namespace zelvic::platform {
namespace {

// A script that is nothing but a call of a global with a JSON value is read by the engine's
// JSON parser instead of being compiled as code: for the megabytes of a large folder scan that
// is several times faster.
constexpr std::string_view script_head = "__zelvic_deliver([";
constexpr std::string_view script_tail = "]);";

}  // namespace

std::string channel_entry(std::uint64_t id, std::uint64_t index, std::string_view message) {
    std::string entry;
    entry.reserve(message.size() + 64);
    entry += R"({"t":"channel","id":)";
    entry += std::to_string(id);
    entry += R"(,"index":)";
    entry += std::to_string(index);
    entry += R"(,"message":)";
    // The web view does not run a script that is not UTF-8, which would lose every message in it.
    if (support::is_valid_utf8(message))
        entry += message;
    else
        entry += support::utf8_lossy(message);
    entry += '}';
    return entry;
}

void DispatchQueue::push(const json& message) {
    pending_.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void DispatchQueue::push_entry(std::string entry) {
    pending_.push_back(std::move(entry));
}

std::vector<std::string> DispatchQueue::take_scripts(std::size_t max_bytes) {
    std::vector<std::string> scripts;
    std::string script;
    std::size_t count = 0;
    auto close = [&] {
        if (count == 0) return;
        script += script_tail;
        scripts.push_back(std::move(script));
        script.clear();
        count = 0;
    };
    for (auto& message : pending_) {
        if (count > 0 && script.size() + message.size() + script_tail.size() + 1 > max_bytes)
            close();
        if (count == 0)
            script = script_head;
        else
            script += ',';
        script += message;
        ++count;
    }
    close();
    pending_.clear();
    return scripts;
}

}  // namespace zelvic::platform
