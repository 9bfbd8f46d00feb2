#include "pattern_unit/steps.hpp"

#include <atomic>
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
    EXPECT_EQ(second, (std::vector<int>{3, 2}));
    EXPECT_EQ(names(times), (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const auto& t : times) EXPECT_GE(t.seconds, 0.0);
}

TEST(Steps, LanesShareAWaveWhileTheirPeaksFitTheBudget) {
    auto lane = [](double bytes) { return Lane{{.name = "x", .run = [] {}, .bytes_per_pixel = bytes}}; };
    const Stage stage = {lane(10), lane(20), Lane{{.name = "off", .enabled = false}}, lane(15),
                         lane(0.5)};
    using Waves = std::vector<std::vector<std::size_t>>;
    // 1000 pixels: 10 + 20 kB fit 32 kB, the 15 kB lane does not and starts the next wave.
    EXPECT_EQ(plan_waves(stage, 1000, 32'000), (Waves{{0, 1}, {3, 4}}));
    EXPECT_EQ(plan_waves(stage, 1000, 50'000), (Waves{{0, 1, 3, 4}}));
    // A lane larger than the whole budget still runs, alone.
    EXPECT_EQ(plan_waves(stage, 1000, 5'000), (Waves{{0}, {1}, {3}, {4}}));
}

TEST(Steps, AnOptionalStepsFailureIsLoggedARequiredOnePropagatesAfterTheOthers) {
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
    EXPECT_EQ(ran, 1);

    const std::vector<Stage> required = {
        {{{.name = "bad", .run = [] { throw std::runtime_error("broken"); }}},
         {{.name = "beside", .run = [&] { ++ran; }}}},
        {{{.name = "never", .run = [&] { ran += 100; }}}}};
    EXPECT_THROW(run_stages(required, 1, 1 << 20), std::runtime_error);
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tintora::pattern_unit
