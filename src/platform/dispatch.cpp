#include "platform/dispatch.hpp"

namespace zelvic::platform {
namespace {

// One failing handler must not cost the page the messages behind it.
constexpr std::string_view script_head = "(d=>{if(d)for(const m of[";
constexpr std::string_view script_tail =
    "])try{d(m)}catch(e){console.error(e)}})(window.__zelvic_dispatch)";

}  // namespace

void DispatchQueue::push(const json& message) {
    pending_.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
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
