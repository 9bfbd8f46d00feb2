/*
 * Tests the detector vote, the mapping from score to verdict, and the complete analysis built on
 * them. The vote is compared with a rule restated in the test over each non-empty combination of
 * detectors. The complete analysis runs on woven images, unchanged or with a dark patch, and its
 * counts, percentage, score and mask must agree with one another. Most of those runs turn picture
 * rendering off, since only the numbers matter there.
 */
#include "pattern_unit/structural_difference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "fixtures.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::same;
using testing::weave;

TEST(Vote, EveryPairOfDetectorsFollowsTheTable) {
    const char* names = "ABCDE";
    // Bit i of `subset` switches on detector i, so 1 to 31 covers each combination except the
    // empty one.
    for (int subset = 1; subset < 32; ++subset) {
        DetectorMasks m;
        // The order has to match the letters in `names` and the bits tested below: bit 0 is
        // intensity (A) and bit 2 is gradient (C).
        cv::Mat* masks[5] = {&m.intensity, &m.edges, &m.gradient, &m.frequency, &m.ssim};
        int count = 0;
        std::string label;
        for (int i = 0; i < 5; ++i) {
            const bool set = subset & (1 << i);
            *masks[i] = cv::Mat(4, 4, CV_8U, cv::Scalar(set ? 255 : 0));
            if (set) {
                ++count;
                label += names[i];
            }
        }
        const bool with_a_or_c = (subset & 1) || (subset & 4);
        // Two votes count only if A or C is among them: subset 5 (A, C) marks the pixel and subset
        // 10 (B, D) does not. Subset 26 (B, D, E) passes on its three votes alone.
        const bool expected = count >= 3 || (count == 2 && with_a_or_c);
        EXPECT_EQ(vote_detectors(m).at<uchar>(1, 1), expected ? 255 : 0) << label;
    }
}

TEST(Vote, RejectsMasksOfDifferentSizes) {
    DetectorMasks m;
    m.intensity = m.edges = m.gradient = m.frequency = cv::Mat::zeros(4, 4, CV_8U);
    // Just the last mask differs, and only in width, so a check that stops early or compares rows
    // alone would miss it.
    m.ssim = cv::Mat::zeros(4, 5, CV_8U);
    EXPECT_THROW(vote_detectors(m), std::invalid_argument);
}

TEST(Verdict, BoundsAreInclusive) {
    EXPECT_EQ(structural_verdict(100.0).first, "IDENTICAL");
    EXPECT_EQ(structural_verdict(99.9).first, "IDENTICAL");
    // Just below a bound the lower class applies, and the score is not rounded first: 99.89 must
    // not become 99.9.
    EXPECT_EQ(structural_verdict(99.89).first, "VERY SIMILAR");
    EXPECT_EQ(structural_verdict(99.0).first, "VERY SIMILAR");
    EXPECT_EQ(structural_verdict(95.0).first, "SIMILAR");
    EXPECT_EQ(structural_verdict(94.99).first, "DIFFERENT");
    EXPECT_EQ(structural_verdict(99.95).second, "#27AE60");
    EXPECT_EQ(structural_verdict(97.0).second, "#F39C12");
    EXPECT_EQ(structural_verdict(10.0).second, "#E74C3C");
}

TEST(Structural, IdenticalImagesAreIdentical) {
    const cv::Mat img = weave(120, 160);
    const StructuralResults r = structural_difference_analysis(img, img);
    EXPECT_EQ(r.changed_pixels, 0);
    EXPECT_EQ(r.total_pixels, 120 * 160);
    EXPECT_DOUBLE_EQ(r.similarity_score, 100.0);
    EXPECT_EQ(r.verdict, "IDENTICAL");
    // Both pictures are real PNGs.
    const cv::Mat subplot = cv::imdecode(r.subplot_raw, cv::IMREAD_COLOR);
    const cv::Mat diff = cv::imdecode(r.diff_raw, cv::IMREAD_COLOR);
    ASSERT_FALSE(subplot.empty());
    ASSERT_FALSE(diff.empty());
    EXPECT_GT(subplot.cols, 2 * subplot.rows);  // three panels side by side
}

TEST(Structural, AChangedPatchIsFoundAndCounted) {
    const cv::Mat ref = weave(160, 200);
    cv::Mat sample = ref.clone();
    // The patch is 60 × 50 = 3000 of 32000 pixels, about 9.4 %. Marking exactly the patch would
    // give a score near 90.6, below the 95 needed for "SIMILAR".
    cv::rectangle(sample, {60, 50, 60, 50}, cv::Scalar(20, 20, 20), cv::FILLED);
    const StructuralResults r =
        structural_difference_analysis(ref, sample, {.render_pictures = false});
    // The limits are loose because the detectors may miss or spread over the patch's edges; the
    // upper one stops the change from flooding the image.
    EXPECT_GT(r.changed_pixels, 1500);
    EXPECT_LT(r.changed_pixels, 160 * 200 / 4);
    EXPECT_EQ(cv::countNonZero(r.changed_mask), r.changed_pixels);
    EXPECT_NEAR(r.change_percentage, 100.0 * r.changed_pixels / r.total_pixels, 1e-12);
    EXPECT_NEAR(r.similarity_score, 100.0 - r.change_percentage, 1e-12);
    EXPECT_EQ(r.verdict, "DIFFERENT");
    // The patch itself is marked almost whole.
    EXPECT_GT(cv::countNonZero(r.changed_mask(cv::Rect(65, 55, 50, 40))), 50 * 40 * 8 / 10);
    EXPECT_TRUE(r.subplot_raw.empty());
}

TEST(Structural, ComparesAtTheSmallerWidthAndHeight) {
    const cv::Mat ref = weave(300, 400), sample = weave(320, 380);
    const StructuralResults r =
        structural_difference_analysis(ref, sample, {.render_pictures = false});
    // The width comes from the sample (380) and the height from the reference (300), so the common
    // size is that of neither image.
    EXPECT_EQ(r.total_pixels, 380LL * 300);
    EXPECT_EQ(r.changed_mask.size(), cv::Size(380, 300));
}

TEST(Structural, RejectsInvalidInputAndPreservesInputs) {
    const cv::Mat ref = weave(64, 64);
    cv::Mat bgra;
    cv::cvtColor(weave(64, 64, 2), bgra, cv::COLOR_BGR2BGRA);
    const cv::Mat ref_copy = ref.clone(), bgra_copy = bgra.clone();
    (void)structural_difference_analysis(ref, bgra, {.render_pictures = false});
    EXPECT_TRUE(same(ref, ref_copy));
    EXPECT_TRUE(same(bgra, bgra_copy));
    EXPECT_THROW(structural_difference_analysis(cv::Mat(), ref), std::invalid_argument);
    EXPECT_THROW(structural_difference_analysis(ref, cv::Mat(8, 8, CV_8U)), std::invalid_argument);
}

}  // namespace
}  // namespace tintora::pattern_unit
