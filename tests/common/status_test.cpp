/*
 * Checks the path from measured values to a verdict. A value is classified into a status, two
 * statuses are combined into one, and the same two lead to a decision. Statuses and decisions are
 * also turned into words and parsed back, where unknown words give no value.
 */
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
    // Every ordered comparison with NaN is false, so a missing measurement must end as Fail in
    // both directions and not slip through as a pass.
    const double nan = std::nan("");
    const Case cases[] = {
        {85.0, Better::Higher, Status::Pass},        {84.99, Better::Higher, Status::Conditional},
        {70.0, Better::Higher, Status::Conditional}, {69.99, Better::Higher, Status::Fail},
        {nan, Better::Higher, Status::Fail},         {1.99, Better::Lower, Status::Pass},
        {2.0, Better::Lower, Status::Conditional},   {5.0, Better::Lower, Status::Conditional},
        {5.01, Better::Lower, Status::Fail},         {nan, Better::Lower, Status::Fail},
    };
    for (const auto& c : cases) {
        // Scores use 85 and 70, differences 2 and 5, so the pass bound is the larger one for
        // scores and the smaller one for differences. For example, a difference of 2.0 is not
        // below 2 but is within 5, so it is Conditional, while a score of 85.0 passes.
        const double pass = c.better == Better::Higher ? 85.0 : 2.0;
        const double cond = c.better == Better::Higher ? 70.0 : 5.0;
        EXPECT_EQ(classify(c.value, pass, cond, c.better), c.want) << c.value;
    }
}

TEST(Status, WordsRoundTrip) {
    for (Status s : {Status::Pass, Status::Conditional, Status::Fail}) {
        EXPECT_EQ(parse_status(status_word(s)), s);
        EXPECT_EQ(parse_status_any_case(status_word(s)), s);
    }
    EXPECT_EQ(status_word(Status::Conditional), "CONDITIONAL");
    // The plain parser takes the exact upper-case words only; the any-case one also reads
    // "Conditional".
    EXPECT_FALSE(parse_status("pass").has_value());
    EXPECT_EQ(parse_status_any_case("Conditional"), Status::Conditional);
    EXPECT_FALSE(parse_status("").has_value());
    // Ignoring case does not widen the set of words.
    EXPECT_FALSE(parse_status_any_case("IDENTICAL").has_value());
    for (Decision d : {Decision::Accept, Decision::Conditional, Decision::Reject})
        EXPECT_EQ(parse_decision(decision_word(d)), d);
    EXPECT_FALSE(parse_decision("PENDING").has_value());
}

// Every pair of statuses: the cover's combined status and the sample's decision follow one rule.
TEST(Decision, BothPassAcceptsEitherFailRejects) {
    struct Case {
        Status color, pattern, combined;
        Decision decision;
    };
    // The worse status wins, whichever side it is on: Conditional with Fail gives Fail and Reject,
    // and Pass with Conditional stays Conditional.
    const Case cases[] = {
        {Status::Pass, Status::Pass, Status::Pass, Decision::Accept},
        {Status::Pass, Status::Conditional, Status::Conditional, Decision::Conditional},
        {Status::Conditional, Status::Pass, Status::Conditional, Decision::Conditional},
        {Status::Conditional, Status::Conditional, Status::Conditional, Decision::Conditional},
        {Status::Conditional, Status::Fail, Status::Fail, Decision::Reject},
        {Status::Fail, Status::Pass, Status::Fail, Decision::Reject},
        {Status::Fail, Status::Fail, Status::Fail, Decision::Reject},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combine(c.color, c.pattern), c.combined);
        EXPECT_EQ(decide(c.color, c.pattern), c.decision);
    }
    // A yes-or-no check has no middle, so it never gives Conditional.
    EXPECT_EQ(pass_or_fail(true), Status::Pass);
    EXPECT_EQ(pass_or_fail(false), Status::Fail);
}
