#include "platform/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace zelvic::platform {
namespace {

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;
std::thread::id main_id;

gboolean drain(gpointer) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) {
                drain_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            job = std::move(queue.front());
            queue.pop_front();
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
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(job));
    if (!drain_scheduled) {
        drain_scheduled = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain, nullptr, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

}  // namespace zelvic::platform
