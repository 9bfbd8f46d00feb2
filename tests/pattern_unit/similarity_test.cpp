/*
 * Checks the image comparison code against answers obtained another way: closed-form SSIM values,
 * whole-image OpenCV formulas, and tiny masks and maps whose scores can be worked out by hand. The
 * building blocks (SSIM map, compositing, validity mask, percentile, score clamping) are tested
 * apart from the three complete methods, which are run on woven test images and judged by their
 * score, difference map and mask. Each test builds its own images, so none needs another to have
 * run first. Exact comparisons are used where rounding is part of the contract, and tolerances
 * where floating-point paths may differ.
 */
#include "pattern_unit/similarity.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "pattern_unit/image_ops.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::circular_crop;
using testing::same;
using testing::weave;

TEST(Ssim, ConstantImagesMatchTheClosedForm) {
    // Flat windows have no variance: SSIM = (2·μx·μy + C1) / (μx² + μy² + C1).
    const cv::Mat a(20, 20, CV_8U, cv::Scalar(100)), b(20, 20, CV_8U, cv::Scalar(110));
    // This is 2.55² = 6.5025, so the expected value is 22006.5025 / 22106.5025, about 0.99548. The
    // variance factor of SSIM is C2 / C2 = 1 here and drops out.
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double expected = (2 * 100.0 * 110 + c1) / (100.0 * 100 + 110.0 * 110 + c1);
    const SsimResult s = structural_similarity(a, b);
    EXPECT_NEAR(s.mean, expected, 1e-12);
    // The corner's window reaches past the image. Padding with zeros would lower its means and
    // give it variance, so this value also shows that the border is filled from the image itself.
    EXPECT_NEAR(s.map.at<double>(0, 0), expected, 1e-12);
}

TEST(Ssim, VarianceUsesTheSampleCovarianceOfASevenBySevenWindow) {
    // A centred 7 × 7 window of a checker 0/200 holds 25 of one value and 24 of the other.
    cv::Mat a(7, 7, CV_8U);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) a.at<uchar>(y, x) = (x + y) % 2 ? 200 : 0;
    const cv::Mat b(7, 7, CV_8U, cv::Scalar(0));
    const double mu = 24 * 200.0 / 49;
    // The bracket is the population variance, about 9995.8; the factor 49/48 turns it into the
    // sample variance, about 10204.1. Dividing by 49 instead of 48 would miss the tolerance by
    // far.
    const double var = (24 * 200.0 * 200 / 49 - mu * mu) * 49.0 / 48.0;
    const double c1 = 6.5025, c2 = (0.03 * 255) * (0.03 * 255);
    // The second image is all zero, so its mean, its variance and the covariance vanish, and the
    // numerator is left with just the two constants.
    const double expected = (c1 * c2) / ((mu * mu + c1) * (var + c2));
    // Pixel (3, 3) is the only one whose 7 × 7 window lies wholly inside the image, so no border
    // rule enters the expected value.
    EXPECT_NEAR(structural_similarity(a, b).map.at<double>(3, 3), expected, 1e-12);
}

TEST(Ssim, BandedMapEqualsTheWholeImageFormula) {
    // Rows are processed in bands; the result must not show the seams.
    cv::Mat a(203, 77, CV_8U), b(203, 77, CV_8U);
    // The values come from OpenCV's shared generator and may depend on what ran before. That does
    // no harm, because both sides of the comparison use the same pixels.
    cv::randu(a, 0, 256);
    cv::randu(b, 0, 256);
    cv::Mat fa, fb;
    // Products are formed in double: multiplied as 8-bit images they would saturate at 255.
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    auto box = [](const cv::Mat& m) {
        cv::Mat out;
        // BORDER_REFLECT repeats the edge pixel itself, unlike OpenCV's default border. The map
        // under test must use the same rule, or its outer three rows and columns would differ.
        cv::boxFilter(m, out, CV_64F, {7, 7}, {-1, -1}, true, cv::BORDER_REFLECT);
        return out;
    };
    const cv::Mat ux = box(fa), uy = box(fb);
    const cv::Mat vx = (box(fa.mul(fa)) - ux.mul(ux)) * (49.0 / 48);
    const cv::Mat vy = (box(fb.mul(fb)) - uy.mul(uy)) * (49.0 / 48);
    const cv::Mat vxy = (box(fa.mul(fb)) - ux.mul(uy)) * (49.0 / 48);
    const double c1 = 6.5025, c2 = 58.5225;
    cv::Mat num = (2 * ux.mul(uy) + c1).mul(2 * vxy + c2);
    cv::Mat den = (ux.mul(ux) + uy.mul(uy) + c1).mul(vx + vy + c2);
    const cv::Mat expected = num / den;
    // NORM_INF takes the largest error of any single pixel, so one wrong row at a seam fails the
    // test where a mean could hide it.
    EXPECT_LT(cv::norm(structural_similarity(a, b).map, expected, cv::NORM_INF), 1e-9);
}

TEST(Ssim, RejectsMismatchedInput) {
    const cv::Mat a(10, 10, CV_8U, cv::Scalar(1));
    EXPECT_THROW(structural_similarity(a, cv::Mat(10, 11, CV_8U)), std::invalid_argument);
    EXPECT_THROW(structural_similarity(a, cv::Mat(10, 10, CV_32F)), std::invalid_argument);
    // Two empty images agree in size and type, so emptiness has to be rejected by a check of its
    // own.
    EXPECT_THROW(structural_similarity(cv::Mat(), cv::Mat()), std::invalid_argument);
}

TEST(Composite, MultipliesByAlphaAndTruncates) {
    cv::Mat img(1, 2, CV_8UC4);
    img.at<cv::Vec4b>(0, 0) = {200, 100, 3, 128};  // 200·128/255 = 100.39 → 100
    img.at<cv::Vec4b>(0, 1) = {255, 255, 255, 0};
    const cv::Mat out = composite_over_black(img);
    ASSERT_EQ(out.type(), CV_8UC3);
    // The third channel tells truncation from rounding: 3·128/255 = 1.506 becomes 1, not 2.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 50, 1));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
    const cv::Mat three = weave(4, 4);
    // An image without alpha comes back with its pixels unchanged.
    EXPECT_TRUE(same(composite_over_black(three), three));
}

TEST(ValidityMask, TwelveIsBlackThirteenIsContent) {
    const cv::Mat twelve(2, 2, CV_8U, cv::Scalar(12)), thirteen(2, 2, CV_8U, cv::Scalar(13));
    EXPECT_EQ(cv::countNonZero(validity_mask(twelve, thirteen)), 0);
    // Swapping the arguments shows that a pixel must exceed 12 in both images; one dark side is
    // enough to exclude it.
    EXPECT_EQ(cv::countNonZero(validity_mask(thirteen, twelve)), 0);
    const cv::Mat both = validity_mask(thirteen, thirteen);
    EXPECT_EQ(cv::countNonZero(both), 4);
    EXPECT_EQ(both.at<uchar>(0, 0), 255);
}

TEST(Methods, IdenticalPairsScoreOneHundredWithEmptyDifferenceMaps) {
    const cv::Mat img = weave(96, 128);
    const MethodResult m1 = structural_ssim(img, img);
    const MethodResult m3 = gradient_similarity(img, img);
    const MethodResult m6 = phase_correlation(img, img);
    EXPECT_DOUBLE_EQ(m1.score, 100.0);
    EXPECT_DOUBLE_EQ(m3.score, 100.0);
    // Unlike the other two scores, this one is allowed to fall slightly short of 100 even for
    // identical input.
    EXPECT_GT(m6.score, 99.0);
    EXPECT_EQ(cv::countNonZero(m3.record.diff), 0);
    EXPECT_EQ(cv::countNonZero(m6.record.diff), 0);
    for (const MethodResult* m : {&m1, &m3, &m6}) {
        EXPECT_EQ(m->diff_image.type(), CV_8UC3);
        EXPECT_EQ(m->diff_image.size(), img.size());
    }
}

TEST(Methods, ADifferentSampleScoresLower) {
    const cv::Mat ref = weave(96, 128);
    cv::Mat sample = ref.clone();
    // The patch covers 40 × 40 of 96 × 128 pixels, about 13 % of the image, so both scores should
    // drop clearly without the first one reaching zero.
    cv::rectangle(sample, {30, 20, 40, 40}, cv::Scalar(30, 30, 30), cv::FILLED);
    const MethodResult m1 = structural_ssim(ref, sample);
    const MethodResult m3 = gradient_similarity(ref, sample);
    EXPECT_LT(m1.score, 95.0);
    EXPECT_LT(m3.score, 95.0);
    EXPECT_GT(m1.score, 0.0);
    double max_diff = 0;
    cv::minMaxLoc(m3.record.diff, nullptr, &max_diff);
    EXPECT_GT(max_diff, 0.1);
    // Difference values must stay within 0..1, whatever the size of the change.
    EXPECT_LE(max_diff, 1.0);
}

TEST(Methods, TheSampleIsBroughtToTheReferenceSize) {
    const cv::Mat ref = weave(80, 100);
    // One size is smaller than the 100 × 80 reference in both directions and the other larger, so
    // both shrinking and enlarging are exercised.
    for (const cv::Size s : {cv::Size(60, 50), cv::Size(130, 90)}) {
        const cv::Mat sample = weave(s.height, s.width);
        EXPECT_EQ(structural_ssim(ref, sample).diff_image.size(), ref.size());
        const MethodResult m3 = gradient_similarity(ref, sample);
        EXPECT_EQ(m3.record.diff.size(), ref.size());
        EXPECT_EQ(m3.record.valid_mask.size(), ref.size());
        const MethodResult m6 = phase_correlation(ref, sample);
        EXPECT_EQ(m6.diff_image.size(), ref.size());
        EXPECT_EQ(m6.record.diff.size(), ref.size());
    }
}

TEST(Methods, ACircularCropIsMaskedOut) {
    const cv::Mat crop = circular_crop(weave(120, 120));
    cv::Mat other = crop.clone();
    // The frame is white but has alpha 0, so compositing multiplies it to black. Code that ignored
    // alpha would see bright content here and report a difference.
    cv::rectangle(other, {0, 0, 120, 120}, cv::Scalar(255, 255, 255, 0), 6);  // outside only
    const cv::Mat gray = preprocess_to_structure(crop);
    // Corners lie far from the circle: black after compositing and filtering.
    for (const cv::Point p :
         {cv::Point(1, 1), cv::Point(118, 1), cv::Point(1, 118), cv::Point(118, 118)}) {
        // 12 is the highest grey level that the validity mask still counts as black, so filtering
        // may leave a faint residue but no more.
        EXPECT_LE(gray.at<uchar>(p), 12);
    }
    const MethodResult m3 = gradient_similarity(crop, other);
    const MethodResult m6 = phase_correlation(crop, other);
    for (const MethodResult* m : {&m3, &m6}) {
        for (const cv::Point p : {cv::Point(3, 3), cv::Point(116, 3), cv::Point(3, 116)}) {
            EXPECT_EQ(m->record.valid_mask.at<uchar>(p), 0);
            // Being invalid is not enough: the difference must also be exactly zero there, so that
            // excluded pixels add nothing to later sums or maxima.
            EXPECT_EQ(m->record.diff.at<float>(p), 0.0f);
        }
        EXPECT_EQ(m->record.valid_mask.at<uchar>(60, 60), 255);
    }
}

TEST(Methods, RejectInvalidInputAndPreserveTheirInputs) {
    const cv::Mat ref = weave(40, 40), sample = circular_crop(weave(40, 40, 3));
    // Deep copies are needed because a cv::Mat header shares its pixels, and a const Mat does not
    // stop code from writing to them through another header.
    const cv::Mat ref_copy = ref.clone(), sample_copy = sample.clone();
    (void)structural_ssim(ref, sample);
    (void)gradient_similarity(ref, sample);
    (void)phase_correlation(ref, sample);
    EXPECT_TRUE(same(ref, ref_copy));
    EXPECT_TRUE(same(sample, sample_copy));

    const cv::Mat gray(40, 40, CV_8U, cv::Scalar(100));
    EXPECT_THROW(structural_ssim(cv::Mat(), ref), std::invalid_argument);
    EXPECT_THROW(gradient_similarity(ref, gray), std::invalid_argument);
    EXPECT_THROW(preprocess_to_structure(cv::Mat(4, 4, CV_32FC3)), std::invalid_argument);
}

TEST(ClampScore, NonFiniteAndOutOfRangeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(clamp_score(std::nan("")), 0.0);
    // Infinity gives 0, not 100, so the finiteness test has to come before the clamp to 0..100.
    EXPECT_EQ(clamp_score(inf), 0.0);
    EXPECT_EQ(clamp_score(-inf), 0.0);
    EXPECT_EQ(clamp_score(-5.0), 0.0);
    EXPECT_EQ(clamp_score(140.0), 100.0);
    EXPECT_EQ(clamp_score(42.5), 42.5);
    EXPECT_EQ(clamp_score(Json("not a number")), 0.0);
    // Text that holds a number is parsed, while other text and null fall back to 0.
    EXPECT_EQ(clamp_score(Json("55.5")), 55.5);
    EXPECT_EQ(clamp_score(Json(nullptr)), 0.0);
    EXPECT_EQ(clamp_score(Json(140)), 100.0);
}

TEST(SimilarityMetrics, EdgeCases) {
    const cv::Mat map(10, 10, CV_32F, cv::Scalar(0.5f));
    const cv::Mat empty = cv::Mat::zeros(10, 10, CV_8U), full(10, 10, CV_8U, cv::Scalar(255));
    // With zero valid pixels there is nothing to divide by, and the result is defined as a perfect
    // match.
    EXPECT_EQ(similarity_metrics(map, full, 0), std::make_pair(100.0, 100.0));
    EXPECT_EQ(similarity_metrics(map, empty, 100), std::make_pair(100.0, 100.0));
    const auto [binary, weighted] = similarity_metrics(map, full, 100);
    EXPECT_NEAR(binary, 0.0, 1e-9);
    // The uniform 0.5 map scores 0, not 50, because values are weighted relative to the map's own
    // maximum.
    EXPECT_NEAR(weighted, 0.0, 1e-6);

    // A quarter of the valid pixels flagged at half the map's maximum.
    cv::Mat m2 = cv::Mat::zeros(10, 10, CV_32F), mask = cv::Mat::zeros(10, 10, CV_8U);
    // The maximum lies outside the mask on purpose. Scaling by the maximum inside the mask would
    // give the patch full weight and a weighted score of 75.
    m2.at<float>(0, 0) = 1.0f;
    m2(cv::Rect(5, 5, 5, 5)).setTo(0.5f);
    mask(cv::Rect(5, 5, 5, 5)).setTo(255);
    const auto [b2, w2] = similarity_metrics(m2, mask, 100);
    EXPECT_NEAR(b2, 75.0, 1e-9);
    // The 25 flagged pixels of 100 weigh 0.5 each, so 12.5 % is lost and the score is 87.5; the
    // binary score loses the full 25.
    EXPECT_NEAR(w2, (1 - 0.5 * 0.25) * 100, 1e-6);
}

TEST(Percentile, InterpolatesLinearlyBetweenRanks) {
    cv::Mat m(1, 5, CV_32F);
    const float v[] = {4, 1, 3, 2, 100};
    for (int i = 0; i < 5; ++i) m.at<float>(0, i) = v[i];
    cv::Mat mask(1, 5, CV_8U, cv::Scalar(255));
    mask.at<uchar>(0, 4) = 0;  // 100 is not selected
    // The selected values sort to 1, 2, 3, 4, and the rank is p/100·(n − 1). For p = 50 that is
    // 1.5, halfway between 2 and 3.
    EXPECT_DOUBLE_EQ(masked_percentile(m, mask, 50), 2.5);
    EXPECT_DOUBLE_EQ(masked_percentile(m, mask, 0), 1.0);
    EXPECT_DOUBLE_EQ(masked_percentile(m, mask, 100), 4.0);
    // The rank is 0.625·3 = 1.875, which lies 0.875 of the way from 2 to 3.
    EXPECT_DOUBLE_EQ(masked_percentile(m, mask, 62.5), 2.875);
}

}  // namespace
}  // namespace tintora::pattern_unit

namespace tintora::pattern_unit {
namespace {

// Sobel reads one row above and below each pixel, so a band computed without its neighbours' rows
// would be wrong along its edges. The reference filters the whole image at once.
TEST(ImageOps, BandedSobelMagnitudeEqualsTheFloatSobel) {
    cv::Mat g(150, 90, CV_8U);
    cv::randu(g, 0, 256);
    cv::Mat gx, gy, expected;
    cv::Sobel(g, gx, CV_64F, 1, 0, 3);
    cv::Sobel(g, gy, CV_64F, 0, 1, 3);
    cv::magnitude(gx, gy, expected);
    EXPECT_LT(cv::norm(sobel_magnitude(g), expected, cv::NORM_INF), 1e-9);
    cv::Mat u8;
    // The scaled values stay in double so that the truncation comes last; asking OpenCV for 8-bit
    // output would round them instead.
    cv::normalize(expected, u8, 0, 255, cv::NORM_MINMAX, CV_64F);
    EXPECT_TRUE(testing::same(normalize_to_u8(expected), to_u8_truncated(u8)));
}

}  // namespace
}  // namespace tintora::pattern_unit
