#pragma once

#include <functional>

namespace zelvic::platform {

// Work from any thread enters the GTK loop only through here. Jobs run on the main
// thread strictly in the order they were posted, also when posted from the main thread.
void post_main(std::function<void()> job);

// True on the thread that runs the GTK loop.
bool on_main_thread();

// Marks the calling thread as the main thread; called once before the loop starts.
void bind_main_thread();

}  // namespace zelvic::platform
