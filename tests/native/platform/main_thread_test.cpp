/*
 * Posts 500 jobs from each of four threads and then runs the default GLib loop on the test's
 * thread, which was bound as the main thread first. Jobs from different threads may interleave,
 * but each thread's own jobs must keep their order.
 */
#include "platform/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zelvic::platform;

namespace {

// Each turn blocks until the loop has work, so the condition must become true through something
// the loop runs.
void run_loop_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

TEST(MainThread, JobsOfEveryThreadRunOnTheLoopInTheOrderEachPostedThem) {
    bind_main_thread();
    constexpr int threads = 4, each = 500;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> ran{0};
    bool all_on_main = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                post_main([&, t, i] {
                    all_on_main = all_on_main && on_main_thread();
                    seen[t].push_back(i);
                    ++ran;
                });
        });
    // The loop is not running yet, so a post that waited for its job would hang here.
    for (auto& p : posters) p.join();
    run_loop_until([&] { return ran == threads * each; });
    EXPECT_TRUE(all_on_main);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), std::size_t(each));
        for (int i = 0; i < each; ++i) ASSERT_EQ(s[i], i);
    }
}
