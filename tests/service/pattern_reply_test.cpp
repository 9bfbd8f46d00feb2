// The pattern fields of the analysis reply.
#include "service/pattern_reply.hpp"

#include <gtest/gtest.h>

#include "pattern_unit/fixtures.hpp"

namespace tintora::service {
namespace {

using namespace tintora::pattern_unit;

// Scores are rounded to two decimals before they are judged: 84.996 becomes 85.0 and so reaches
// its own pass mark of 85, where the raw score would miss it. The phase entry is a bare 3 instead
// of a record, so its pass mark falls back to global_pattern_threshold, 80.
TEST(PatternReply, RoundsAndJudgesAsTheReplyPromises) {
    PatternResults r;
    r.scores = {{kMethodSsim, 84.996}, {kMethodGradient, 90.123}, {kMethodPhase, 50.0}};
    r.composite_score = 56.27975;
    r.final_status = Status::Fail;
    const Json settings = {{"global_pattern_threshold", 80},
                           {"global_threshold", 70},
                           {"thresholds", {{kMethodSsim, {{"pass", 85}}}, {kMethodPhase, 3}}}};
    const PatternSummary summary = summarize_pattern(r, read_analysis_settings(settings));
    EXPECT_EQ(pattern_scores_json(summary).dump(),
              R"({"Structural SSIM":85.0,"Gradient Similarity":90.12,"Phase Correlation":50.0})");
    EXPECT_DOUBLE_EQ(pattern_composite(summary), 56.28);
    const Json d = pattern_details_json(summary);
    EXPECT_EQ(d[kMethodSsim]["status"], "PASS");  // judged on the rounded 85.0
    EXPECT_EQ(d[kMethodSsim]["cond_threshold"], 65.0);
    EXPECT_EQ(d[kMethodPhase]["pass_threshold"], 80.0);  // not a record: both defaults
    EXPECT_EQ(d[kMethodGradient]["status"], "PASS");

    // These results were filled in by hand with scores only, so each analysis record is absent and
    // has to come out as an empty value.
    EXPECT_TRUE(structural_meta_json(r).empty());
    EXPECT_TRUE(fourier_data_json(r).empty());
    EXPECT_TRUE(glcm_data_json(r).empty());
}

// The same picture serves as reference and sample, so the verdict must be IDENTICAL and both sides
// must carry equal texture figures. The glcm section is switched on in the settings for its
// record.
TEST(PatternReply, CarriesTheAnalysisRecords) {
    const cv::Mat img = pattern_unit::testing::weave(64, 64);
    const PatternResults r = analyze_patterns(img, img, read_analysis_settings(Json{{"sections", {{"glcm", true}}}}));
    const Json meta = structural_meta_json(r);
    EXPECT_EQ(meta["verdict"], "IDENTICAL");
    EXPECT_EQ(meta["total_pixels"], 64 * 64);
    const Json f = fourier_data_json(r);
    // The peaks at the top level are the sample's, repeated outside its own record.
    EXPECT_EQ(f["peaks"], f["sample"]["peaks"]);
    EXPECT_TRUE(f["ref"].contains("anisotropy"));
    const Json g = glcm_data_json(r);
    EXPECT_EQ(g["ref"], g["sample"]);
    EXPECT_TRUE(g["ref"].contains("ASM"));
}

}  // namespace
}  // namespace tintora::service
