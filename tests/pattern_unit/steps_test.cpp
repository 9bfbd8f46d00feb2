/*
 * Exercises the runner that takes a table of stages, each a set of lanes that may run side by
 * side, each lane a list of steps run in order. The tests pin down the order of steps and stages,
 * the memory budget that decides which lanes may overlap, and what happens when a step throws.
 * Steps report through captured variables, which the tests read after run_stages returns, so all
 * lanes must have ended by then. Held supplies lanes that record their own overlap.
 */
#include "pattern_unit/steps.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tintora::pattern_unit {
namespace {

std::vector<std::string> names(const std::vector<StepTime>& times) {
    std::vector<std::string> out;
    for (const auto& t : times) out.push_back(t.name);
    return out;
}

TEST(Steps, LanesRunInOrderAndOnlyEnabledStepsAreTimed) {
    // No lock is needed: the first lane alone writes `first`, and `second` is written by lane c
    // and then by d, which belongs to the next stage.
    std::vector<int> first, second;
    const std::vector<Stage> table = {
        {{{.name = "a", .run = [&] { first.push_back(1); }},
          {.name = "off", .enabled = false, .run = [&] { first.push_back(99); }},
          {.name = "b", .run = [&] { first.push_back(2); }}},
         {{.name = "c", .run = [&] { second.push_back(3); }}}},
        // A later stage sees what the earlier one made.
        {{{.name = "d", .run = [&] { second.push_back(static_cast<int>(first.size())); }}}},
    };
    const std::vector<StepTime> times = run_stages(table, 100.0, 1 << 20);
    EXPECT_EQ(first, (std::vector<int>{1, 2}));
    // Step d pushes the size of `first`, which is 2 only if both enabled steps of the earlier
    // stage have finished.
    EXPECT_EQ(second, (std::vector<int>{3, 2}));
    // Times come back in table order, not in order of completion, although c may end before a or
    // b.
    EXPECT_EQ(names(times), (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const auto& t : times) EXPECT_GE(t.seconds, 0.0);
}

// Lanes that note the bytes held while each runs (their peaks, at 1000 pixels).
struct Held {
    std::mutex mu;
    double now = 0, most = 0;
    std::vector<std::pair<double, int>> beside;  // each lane's peak, and how many ran with it
    int running = 0;
    // The returned lane keeps a pointer to this object, so the Held must outlive the run.
    // `meanwhile` is called while the lane counts as running, which lets a test hold it open.
    Lane lane(double bytes, std::function<void()> meanwhile = [] {}) {
        return Lane{{.name = "x",
                     .run =
                         [this, bytes, meanwhile] {
                             {
                                 // This lock ends before `meanwhile` is called. If it were held
                                 // on, no other lane could register, and a lane waiting for
                                 // another to start would block it.
                                 std::lock_guard lock(mu);
                                 now += bytes * 1000;
                                 most = std::max(most, now);
                                 ++running;
                             }
                             meanwhile();
                             std::lock_guard lock(mu);
                             // The count is taken before this lane leaves, so it includes the lane
                             // itself: 1 means it was alone at its end.
                             beside.push_back({bytes, running});
                             now -= bytes * 1000;
                             --running;
                         },
                     .bytes_per_pixel = bytes}};
    }
};

TEST(Steps, LanesRunSideBySideOnlyWhileTheirPeaksFitTheBudget) {
    // At 1000 pixels the lanes need 10000, 20000, 15000 and 500 bytes. A budget of 32000 admits
    // the first two and the last (30500) but not all four (45500); 50000 admits all; 5000 is below
    // three of them.
    for (const double budget : {32'000.0, 50'000.0, 5'000.0}) {
        SCOPED_TRACE(budget);
        Held held;
        const Stage stage = {held.lane(10), held.lane(20), Lane{{.name = "off", .enabled = false}},
                             held.lane(15), held.lane(0.5)};
        run_stages({stage}, 1000, static_cast<std::uint64_t>(budget));
        // The four recording lanes must each run once; the lane with only a disabled step never
        // touches Held.
        ASSERT_EQ(held.beside.size(), 4u);
        // A lane larger than the whole budget still runs, alone.
        if (budget < 10'000) {
            // The total cannot stay within the budget here, since a single lane already exceeds
            // it, so the check is that each oversized lane had no company.
            for (const auto& [bytes, with] : held.beside)
                if (bytes * 1000 > budget) EXPECT_EQ(with, 1) << bytes;
        } else {
            EXPECT_LE(held.most, budget);
        }
    }
}

TEST(Steps, ALaneStartsAsSoonAsTheLanesBeforeItFreeItsRoom) {
    // 20 + 10 fit 36; 15 fits once the 10 has ended, while the 20 still runs: the 20 waits
    // (bounded) for the 15 to start.
    Held held;
    std::mutex mu;
    std::condition_variable cv;
    bool third_started = false, seen_while_first_ran = false;
    const Stage stage = {held.lane(20,
                                   [&] {
                                       std::unique_lock lock(mu);
                                       // Returns the predicate's value. If the third lane were
                                       // held back until the first had ended, the wait would time
                                       // out with false and the test would fail instead of
                                       // hanging.
                                       seen_while_first_ran = cv.wait_for(
                                           lock, std::chrono::seconds(20), [&] { return third_started; });
                                   }),
                         held.lane(10), held.lane(15, [&] {
                             std::lock_guard lock(mu);
                             // The flag is set under the mutex that the waiter uses, so the
                             // wake-up cannot slip in between its check and its sleep.
                             third_started = true;
                             cv.notify_all();
                         })};
    run_stages({stage}, 1000, 36'000);
    EXPECT_TRUE(seen_while_first_ran);
    // The peak is 20000 + 15000 = 35000 bytes once the 10 has gone; all three together would need
    // 45000.
    EXPECT_LE(held.most, 36'000);
}

TEST(Steps, AnOptionalStepsFailureIsLoggedARequiredOnePropagatesAfterTheOthers) {
    // Atomic because steps of different lanes may run on different threads.
    std::atomic<int> ran{0};
    const std::vector<Stage> optional = {
        {{{.name = "bad",
           .run = [] { throw std::runtime_error("no spectrum"); },
           .failure_headline = "Error in X: ",
           .failure_where = "x_analysis"},
          {.name = "after", .run = [&] { ++ran; }}}}};
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(run_stages(optional, 1, 1));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error in X: no spectrum"), std::string::npos) << log;
    EXPECT_NE(log.find("x_analysis"), std::string::npos) << log;
    // The step after the failed one in the same lane still ran.
    EXPECT_EQ(ran, 1);

    // These steps give no failure headline or place, and the exception reaches the caller.
    const std::vector<Stage> required = {
        {{{.name = "bad", .run = [] { throw std::runtime_error("broken"); }}},
         {{.name = "beside", .run = [&] { ++ran; }}}},
        {{{.name = "never", .run = [&] { ran += 100; }}}}};
    EXPECT_THROW(run_stages(required, 1, 1 << 20), std::runtime_error);
    // One from the first run plus one from "beside": the neighbouring lane finishes despite the
    // failure, while the next stage, which would add 100, is not started.
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tintora::pattern_unit
