#include <gtest/gtest.h>

#include <cmath>

#include "common/status.hpp"

using namespace tintora;

// Both directions at and around their bounds: a score passes at its pass bound, a difference
// only below it; both are conditional on the conditional bound itself.
TEST(Status, OneClassifierForScoresAndDifferences) {
    struct Case {
        double value;
        Better better;
        Status want;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {85.0, Better::Higher, Status::Pass},        {84.99, Better::Higher, Status::Conditional},
        {70.0, Better::Higher, Status::Conditional}, {69.99, Better::Higher, Status::Fail},
        {nan, Better::Higher, Status::Fail},         {1.99, Better::Lower, Status::Pass},
        {2.0, Better::Lower, Status::Conditional},   {5.0, Better::Lower, Status::Conditional},
        {5.01, Better::Lower, Status::Fail},         {nan, Better::Lower, Status::Fail},
    };
    for (const auto& c : cases) {
        const double pass = c.better == Better::Higher ? 85.0 : 2.0;
        const double cond = c.better == Better::Higher ? 70.0 : 5.0;
        EXPECT_EQ(classify(c.value, pass, cond, c.better), c.want) << c.value;
    }
}

TEST(Status, WordsRoundTrip) {
    for (Status s : {Status::Pass, Status::Conditional, Status::Fail})
        EXPECT_EQ(parse_status(status_word(s)), s);
    EXPECT_EQ(status_word(Status::Conditional), "CONDITIONAL");
    EXPECT_FALSE(parse_status("pass").has_value());
    EXPECT_FALSE(parse_status("").has_value());
}
