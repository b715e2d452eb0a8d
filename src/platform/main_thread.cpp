#include "platform/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace zelvic::platform {
namespace {

struct Jobs {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;
};

// Never destroyed: threads may still post while the program exits (a queue torn down under
// them corrupted the heap), and jobs left unrun must not be torn down after what they hold.
Jobs& jobs() {
    static auto* const instance = new Jobs;
    return *instance;
}

std::thread::id main_id;

gboolean drain(gpointer) {
    auto& j = jobs();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(j.mutex);
            if (j.queue.empty()) {
                j.drain_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            job = std::move(j.queue.front());
            j.queue.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A failing job must not take the loop down with it.
        }
    }
}

}  // namespace

void bind_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void post_main(std::function<void()> job) {
    auto& j = jobs();
    std::lock_guard lock(j.mutex);
    j.queue.push_back(std::move(job));
    if (!j.drain_scheduled) {
        j.drain_scheduled = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain, nullptr, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

}  // namespace zelvic::platform
