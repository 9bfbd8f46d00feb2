#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "common/stop_point.hpp"

namespace {

using namespace std::chrono_literals;

/// Threads that ran stripes of one loop of 48 stripes of a few milliseconds each.
std::size_t threads_of_one_loop() {
    std::mutex mu;
    std::set<std::thread::id> ids;
    cv::parallel_for_(cv::Range(0, 48), [&](const cv::Range& r) {
        {
            std::lock_guard lock(mu);
            ids.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(3ms * (r.end - r.start));
    });
    return ids.size();
}

TEST(WorkerPool, ProgramsLoopsRunOnTheSharedPool) {
    EXPECT_TRUE(tintora::shared_pool_active());
    EXPECT_GE(tintora::worker_count(), 1);
}

// OpenCV's own loop ran a loop started while another one ran anywhere in the process on its
// calling thread alone; on the shared pool both spread over the workers.
TEST(WorkerPool, LoopsSideBySideBothSpreadOverTheWorkers) {
    if (tintora::worker_count() < 2) GTEST_SKIP() << "OpenCV runs its loops serially here";
    std::size_t first = 0, second = 0;
    std::thread a([&] { first = threads_of_one_loop(); });
    std::this_thread::sleep_for(10ms);
    std::thread b([&] { second = threads_of_one_loop(); });
    a.join();
    b.join();
    EXPECT_GT(first, 1u);
    EXPECT_GT(second, 1u);
}

TEST(WorkerPool, NestedLoopsCoverTheirRangesExactlyOnce) {
    std::vector<int> hits(40 * 300, 0);
    cv::parallel_for_(cv::Range(0, 40), [&](const cv::Range& outer) {
        for (int i = outer.start; i < outer.end; ++i)
            cv::parallel_for_(cv::Range(0, 300), [&](const cv::Range& inner) {
                for (int j = inner.start; j < inner.end; ++j) ++hits[i * 300 + j];
            });
    });
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
}

// The ranges a body is given start on OpenCV's stripe boundaries, so bodies that work per
// stripe compute what they computed before.
TEST(WorkerPool, RangesStartOnTheStripesOpenCvCuts) {
    struct Case {
        int start, end;
        double nstripes;
    };
    for (const Case c : {Case{0, 1000, 7}, Case{5, 3005, -1}, Case{0, 10, 64}, Case{-20, 17, 3.4}}) {
        const int len = c.end - c.start;
        const int stripes = cvRound(c.nstripes <= 0 ? len : std::min(std::max(c.nstripes, 1.), double(len)));
        std::set<int> cuts;
        for (int s = 0; s < stripes; ++s)
            cuts.insert(c.start + static_cast<int>((static_cast<long long>(s) * len + stripes / 2) / stripes));
        std::mutex mu;
        std::vector<cv::Range> seen;
        cv::parallel_for_(cv::Range(c.start, c.end), [&](const cv::Range& r) {
            std::lock_guard lock(mu);
            seen.push_back(r);
        }, c.nstripes);
        std::sort(seen.begin(), seen.end(), [](auto& x, auto& y) { return x.start < y.start; });
        int at = c.start;
        for (const cv::Range& r : seen) {
            EXPECT_EQ(r.start, at);
            EXPECT_TRUE(cuts.count(r.start)) << r.start;
            at = r.end;
        }
        EXPECT_EQ(at, c.end);
    }
}

TEST(WorkerPool, AFailingStripeFailsTheLoopAfterTheOthersRan) {
    std::atomic<int> ran{0};
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 32), [&](const cv::Range& r) {
                     ran += r.end - r.start;
                     if (r.start <= 5 && 5 < r.end) throw std::invalid_argument("stripe 5");
                 }),
                 std::invalid_argument);
    EXPECT_EQ(ran.load(), 32);
}

TEST(WorkerPool, TasksRunTogetherAndTheFirstFailureInOrderComesBack) {
    std::vector<int> done(6, 0);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back([&done, i] {
            std::this_thread::sleep_for(2ms);
            done[i] = 1;
            if (i == 2) throw std::runtime_error("task 2");
            if (i == 4) throw std::invalid_argument("task 4");
        });
    try {
        tintora::run_together(tasks);
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2");
    }
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 6);
    tintora::run_together({});
}

/// Says stop once `stop` is set; counts the loops that started under it.
struct FlagCheck : tintora::StopCheck {
    std::atomic<bool> stop{false};
    mutable std::atomic<int> loops{0};
    bool stop_requested() const override { return stop; }
    void headway() const override { ++loops; }
};

TEST(WorkerPool, AStopAskedForMidLoopEndsTheLoopAndTheWorkAfterIt) {
    FlagCheck check;
    const tintora::StopScope scope(&check);
    // Asked for inside one stripe: stop points inside the stripes (on the pool's threads) see
    // the same check, so no stripe begun after the request runs to its end, and the loop throws
    // WorkStopped.
    std::atomic<int> ran{0}, ran_after{0}, stopped_inside{0};
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 64),
                                   [&](const cv::Range& r) {
                                       const bool after = check.stop;
                                       if (r.start == 0) check.stop = true;
                                       std::this_thread::sleep_for(2ms);
                                       try {
                                           tintora::stop_point();
                                       } catch (const tintora::WorkStopped&) {
                                           ++stopped_inside;
                                           throw;
                                       }
                                       ran += r.end - r.start;
                                       if (after) ++ran_after;
                                   }),
                 tintora::WorkStopped);
    EXPECT_LT(ran.load(), 64);
    EXPECT_EQ(ran_after.load(), 0);
    EXPECT_GE(stopped_inside.load(), 1);
    EXPECT_EQ(check.loops.load(), 1);
    // Later loops, tasks and threads started for the work stop before they begin.
    bool body_ran = false;
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range&) { body_ran = true; }),
                 tintora::WorkStopped);
    EXPECT_THROW(tintora::run_together({[&] { body_ran = true; }}), tintora::WorkStopped);
    EXPECT_THROW(tintora::async_stoppable([] { tintora::stop_point(); }).get(), tintora::WorkStopped);
    EXPECT_FALSE(body_ran);
    // Without a check nothing stops.
    const tintora::StopScope none(nullptr);
    EXPECT_NO_THROW(tintora::stop_point());
    EXPECT_NO_THROW(cv::parallel_for_(cv::Range(0, 8), [](const cv::Range&) { tintora::stop_point(); }));
}

}  // namespace

TEST(WorkerPool, ATaskGroupWaitsForTasksStartedByItsTasksUnderTheMakersCheck) {
    struct Never : tintora::StopCheck {
        bool stop_requested() const override { return false; }
    } never;
    const tintora::StopScope scope(&never);
    std::atomic<int> ran{0}, under_check{0};
    tintora::TaskGroup group;
    auto note = [&] {
        ++ran;
        if (tintora::current_stop_check() == &never) ++under_check;
    };
    for (int i = 0; i < 4; ++i)
        group.run([&] {
            note();
            group.run(note);
        });
    group.wait();
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(under_check.load(), 8);
    // A second wait (the group's end waits again) finds nothing left.
    group.wait();
    EXPECT_EQ(ran.load(), 8);
}
