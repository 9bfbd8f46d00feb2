#include "alignment/alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "alignment/image_ops.hpp"
#include "alignment/template_search.hpp"
#include "fixtures.hpp"

namespace tintora::alignment {
namespace {

using testing::decode_base64_png;
using testing::texture;
using testing::weave;

constexpr double kPixelTol = 0.5;
constexpr double kAngleTolDeg = 0.3;
constexpr double kScaleTol = 0.01;

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(AlignmentModes, TableOrderAndRecords) {
    const Json modes = list_modes();
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0]["id"], "direct");
    EXPECT_EQ(modes[1]["id"], "ai_smart_match");
    EXPECT_EQ(modes[2]["id"], "bestch");
    for (const auto& m : modes) EXPECT_EQ(m.size(), 8u) << m.dump();
    EXPECT_EQ(modes[0]["name_tr"], "Doğrudan Piksel");
    EXPECT_TRUE(modes[0]["handles"].empty());
    EXPECT_EQ(modes[1]["handles"].size(), 5u);
    EXPECT_EQ(modes[2]["handles"], Json::parse(R"(["translation","cropping"])"));
    EXPECT_EQ(get_mode_info("bestch").icon, "crop");
    EXPECT_EQ(get_mode_info("nonsense").id, "direct");
}

TEST(AlignmentDispatch, UnknownModeRunsDirect) {
    const cv::Mat img = texture({64, 48});
    const AlignmentResult r = apply_alignment(img, img, "warp_drive");
    EXPECT_EQ(r.method, "direct");
    EXPECT_EQ(r.metrics["applied"], false);
    EXPECT_EQ(r.metrics["description"], "No alignment applied — direct pixel comparison");
    EXPECT_TRUE(same_pixels(r.aligned_sample, img));
    EXPECT_EQ(transform_to_json(r.transform_matrix),
              Json::parse("[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]"));
}

TEST(AlignmentDispatch, OptionTheModeDoesNotTakeEndsInFallback) {
    const cv::Mat ref = texture({96, 80}, 1);
    const cv::Mat sample = texture({96, 80}, 2);
    Json opts = {{"force_low_similarity", true}};
    for (const char* mode : {"direct", "ai_smart_match"}) {
        const AlignmentResult r = apply_alignment(ref, sample, mode, nullptr, opts);
        EXPECT_EQ(r.method, mode);
        EXPECT_EQ(r.metrics["applied"], false);
        EXPECT_EQ(r.metrics["reason"].get<std::string>().rfind("Error: ", 0), 0u);
        EXPECT_FALSE(r.ref_cropped.has_value());
        EXPECT_TRUE(same_pixels(r.aligned_sample, sample));
        EXPECT_EQ(r.transform_matrix.size(), cv::Size(3, 3));
    }
    // The best-region mode takes it.
    const AlignmentResult b = apply_alignment(ref, sample, "bestch", nullptr, opts);
    EXPECT_EQ(b.method, "bestch");
    EXPECT_EQ(b.metrics["low_similarity"], false);
}

TEST(AlignmentDispatch, FailingModeEndsInFallback) {
    // A 16-bit image is refused inside the mode; the caller still gets a result.
    const cv::Mat ref(40, 40, CV_16UC3, cv::Scalar::all(1000));
    const AlignmentResult r = apply_alignment(ref, ref, "bestch");
    EXPECT_EQ(r.method, "bestch");
    EXPECT_EQ(r.metrics["applied"], false);
    EXPECT_FALSE(r.ref_cropped.has_value());
}

TEST(AlignmentQuality, SelfFlatAndLighting) {
    const cv::Mat img = texture({80, 60});
    EXPECT_DOUBLE_EQ(compute_alignment_quality(img, img), 1.0);
    const cv::Mat flat(60, 80, CV_8UC3, cv::Scalar::all(90));
    EXPECT_EQ(compute_alignment_quality(img, flat), 0.0);
    // A resized aligned image is compared at the reference's size.
    cv::Mat big;
    cv::resize(img, big, {160, 120}, 0, 0, cv::INTER_NEAREST);
    EXPECT_GT(compute_alignment_quality(img, big), 0.95);

    // Gray levels 10·k against 11·k: exactly 10 % brighter.
    cv::Mat ref(20, 20, CV_8UC1), bright(20, 20, CV_8UC1);
    for (int i = 0; i < 400; ++i) {
        ref.at<uchar>(i) = static_cast<uchar>(10 * (1 + i % 20));
        bright.at<uchar>(i) = static_cast<uchar>(11 * (1 + i % 20));
    }
    cv::Mat ref3, bright3;
    cv::cvtColor(ref, ref3, cv::COLOR_GRAY2BGR);
    cv::cvtColor(bright, bright3, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(analyze_lighting_difference(ref3, bright3), 10.0);
    EXPECT_EQ(analyze_lighting_difference(cv::Mat::zeros(20, 20, CV_8UC3), bright3), 0.0);
}

TEST(AlignmentPreviews, KeysSizesAndChannels) {
    const cv::Mat ref = texture({120, 90}, 3);
    cv::Mat sample4;
    cv::cvtColor(texture({100, 80}, 3), sample4, cv::COLOR_BGR2BGRA);

    const AlignmentResult direct = align_direct(ref, sample4);
    const Json p = generate_preview_images(ref, sample4, direct);
    ASSERT_EQ(p.size(), 2u);
    const cv::Mat aligned = decode_base64_png(p["aligned"]);
    EXPECT_EQ(aligned.size(), ref.size());
    EXPECT_EQ(aligned.channels(), 3);
    EXPECT_TRUE(same_pixels(decode_base64_png(p["ref_source"]), ref));

    const AlignmentResult best = align_bestch(ref, sample4);
    const Json pb = generate_preview_images(ref, sample4, best);
    ASSERT_EQ(pb.size(), 3u);
    EXPECT_TRUE(pb.contains("ref_cropped"));
    const cv::Mat crop = decode_base64_png(pb["aligned"]);
    EXPECT_EQ(crop.channels(), 3);
    EXPECT_EQ(crop.size(), best.aligned_sample.size());
}

TEST(SmartMatch, IdenticalPairMatchesAtScaleOne) {
    const cv::Mat img = texture({200, 160}, 11);
    const cv::Mat gray = detail::gray_of(img);
    auto t = multi_scale_template_match(gray, gray, 0.85, 1.15, 7, img, img.size());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->metrics["scale_factor"], 1.0);
    EXPECT_EQ(t->metrics["translation_x"], 0.0);
    EXPECT_EQ(t->metrics["translation_y"], 0.0);
    EXPECT_TRUE(same_pixels(t->aligned_sample, img));

    const AlignmentResult r = align_ai_smart_match(img, img);
    EXPECT_EQ(r.method, "ai_smart_match");
    EXPECT_EQ(r.metrics["applied"], true);
    EXPECT_EQ(r.metrics["strategy"], "template");
    EXPECT_EQ(r.metrics["alignment_quality"], 1.0);
    EXPECT_EQ(r.metrics["scale_factor"], 1.0);
    EXPECT_EQ(r.metrics["ecc_refined"], false);
    EXPECT_EQ(r.metrics["ecc_cc"], 0);
    EXPECT_EQ(r.metrics["lighting_delta"], 0.0);
    EXPECT_EQ(r.metrics["description"],
              "AI SmartMatch via template: quality=1.0000, lighting_delta=0.00");
    EXPECT_EQ(r.aligned_sample.size(), img.size());
}

TEST(SmartMatch, ShiftedSampleMovesBack) {
    // Sample content lies 20 px right and 10 px down of where the reference has it.
    const cv::Mat canvas = texture({300, 260}, 5);
    const cv::Mat ref = canvas(cv::Rect(40, 40, 220, 200)).clone();
    const cv::Mat sample = canvas(cv::Rect(20, 30, 220, 200)).clone();
    for (TemplateSearch mode : {TemplateSearch::kExhaustive, TemplateSearch::kCoarseToFine}) {
        auto t = multi_scale_template_match(detail::gray_of(ref), detail::gray_of(sample), 0.85,
                                            1.15, 7, sample, ref.size(), mode);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->metrics["scale_factor"], 1.0);
        EXPECT_EQ(t->metrics["translation_x"], -20.0);
        EXPECT_EQ(t->metrics["translation_y"], -10.0);
        EXPECT_EQ(t->metrics["transform_matrix"], Json::parse("[[1.0,0.0,-20.0],[0.0,1.0,-10.0]]"));
        // Inside the overlap the warped sample is the reference.
        const cv::Rect overlap(0, 0, 200, 190);
        EXPECT_TRUE(same_pixels(t->aligned_sample(overlap), ref(overlap)));
    }
    const AlignmentResult r = align_ai_smart_match(ref, sample);
    EXPECT_NEAR(r.metrics["translation_x"].get<double>(), -20.0, kPixelTol);
    EXPECT_NEAR(r.metrics["translation_y"].get<double>(), -10.0, kPixelTol);
    EXPECT_GT(r.metrics["alignment_quality"].get<double>(), 0.9);
}

TEST(SmartMatch, FeatureStrategyRecoversRotationAndScale) {
    const cv::Mat ref = texture({320, 320}, 21);
    const cv::Point2f centre(160, 160);
    const double angle = 8.0, scale = 1.1;
    const cv::Mat rot = cv::getRotationMatrix2D(centre, angle, scale);
    cv::Mat sample;
    cv::warpAffine(ref, sample, rot, ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);

    auto f = feature_guided_alignment(ref, sample);
    ASSERT_TRUE(f);
    // The model maps the sample back onto the reference: the inverse zoom, and the inverse of
    // getRotationMatrix2D's turn (whose own atan2 angle is −angle), i.e. +angle.
    EXPECT_NEAR(f->metrics["rotation_deg"].get<double>(), angle, kAngleTolDeg);
    EXPECT_NEAR(f->metrics["scale_factor"].get<double>(), 1.0 / scale, kScaleTol);
    EXPECT_GE(f->metrics["inliers"].get<int>(), 8);
    EXPECT_EQ(f->aligned_sample.size(), ref.size());
    EXPECT_GT(compute_alignment_quality(ref, f->aligned_sample), 0.9);

    // Turned beyond 15° the model is refused.
    cv::warpAffine(ref, sample, cv::getRotationMatrix2D(centre, 25.0, 1.0), ref.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    EXPECT_FALSE(feature_guided_alignment(ref, sample));
}

TEST(SmartMatch, TexturelessPairFallsBackToEcc) {
    // Two smooth ramps at right angles: no corners for AKAZE, and a template that varies only
    // along x correlates to zero with windows that vary only along y.
    cv::Mat ramp_x(120, 160, CV_8UC1), ramp_y(120, 160, CV_8UC1);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            ramp_x.at<uchar>(y, x) = static_cast<uchar>(40 + x);
            ramp_y.at<uchar>(y, x) = static_cast<uchar>(40 + y);
        }
    }
    cv::Mat ref, sample;
    cv::cvtColor(ramp_x, ref, cv::COLOR_GRAY2BGR);
    cv::cvtColor(ramp_y, sample, cv::COLOR_GRAY2BGR);
    EXPECT_FALSE(feature_guided_alignment(ref, sample));
    EXPECT_FALSE(multi_scale_template_match(ramp_x, ramp_y, 0.85, 1.15, 7, sample, ref.size()));

    const AlignmentResult r = align_ai_smart_match(ref, sample);
    EXPECT_EQ(r.method, "ai_smart_match");
    EXPECT_EQ(r.metrics["strategy"], "ecc_fallback");
    const std::string desc = r.metrics["description"];
    EXPECT_EQ(desc.rfind("AI SmartMatch: ECC fallback — ", 0), 0u) << desc;
    if (r.metrics["applied"] == true) {
        EXPECT_EQ(r.metrics["motion_type"], "euclidean");
        EXPECT_TRUE(r.metrics.contains("correlation_coefficient"));
    } else {
        EXPECT_EQ(r.metrics["reason"].get<std::string>().rfind("ECC convergence failed: ", 0), 0u);
    }
    EXPECT_EQ(r.aligned_sample.size(), ref.size());
}

TEST(SmartMatch, EccRegistrationFindsSmoothShift) {
    // A soft blob carries no corners, but ECC registers it.
    cv::Mat ref(120, 160, CV_8UC3, cv::Scalar::all(60));
    cv::circle(ref, {70, 60}, 30, cv::Scalar::all(200), cv::FILLED);
    cv::GaussianBlur(ref, ref, {0, 0}, 8);
    cv::Mat sample;
    cv::warpAffine(ref, sample, cv::Mat((cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, 4)), ref.size(),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const AlignmentResult e = align_ecc(ref, sample, "euclidean");
    EXPECT_EQ(e.method, "ecc_internal");
    ASSERT_EQ(e.metrics["applied"], true) << e.metrics.dump();
    EXPECT_NEAR(e.metrics["translation_x"].get<double>(), 6.0, kPixelTol);
    EXPECT_NEAR(e.metrics["translation_y"].get<double>(), 4.0, kPixelTol);
    EXPECT_EQ(e.metrics["motion_type"], "euclidean");
    EXPECT_GT(e.metrics["correlation_coefficient"].get<double>(), 0.99);
}

TEST(SmartMatch, ReferenceMuchLargerThanSampleHasNoTemplateMatch) {
    const cv::Mat ref = texture({300, 300}, 4);
    const cv::Mat sample = texture({100, 100}, 4);
    EXPECT_FALSE(multi_scale_template_match(detail::gray_of(ref), detail::gray_of(sample), 0.85,
                                            1.15, 7, sample, ref.size()));
}

TEST(SmartMatch, CoarseToFineAgreesWithExhaustive) {
    struct Case {
        const char* what;
        cv::Mat canvas;
        double scale;
        cv::Point shift;
    };
    // A random texture seen 5 % larger, and a weave shifted by two and a bit repeats, where a
    // pyramid level can settle on a neighbouring repeat.
    const Case cases[] = {{"zoomed texture", texture({440, 340}, 31), 1.05, {7, -5}},
                          {"shifted weave", weave({440, 340}), 1.0, {23, -11}}};
    for (const Case& c : cases) {
        const cv::Mat ref = c.canvas(cv::Rect(20, 20, 400, 300)).clone();
        cv::Mat sample;
        cv::warpAffine(
            ref, sample,
            cv::Mat((cv::Mat_<double>(2, 3) << c.scale, 0, c.shift.x, 0, c.scale, c.shift.y)),
            ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        const cv::Mat g_ref = detail::gray_of(ref), g_sam = detail::gray_of(sample);
        auto full = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, sample, ref.size(),
                                               TemplateSearch::kExhaustive);
        auto fast = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, sample, ref.size(),
                                               TemplateSearch::kCoarseToFine);
        ASSERT_TRUE(full && fast) << c.what;
        EXPECT_EQ(fast->metrics["scale_factor"], full->metrics["scale_factor"]) << c.what;
        EXPECT_EQ(fast->metrics["translation_x"], full->metrics["translation_x"]) << c.what;
        EXPECT_EQ(fast->metrics["translation_y"], full->metrics["translation_y"]) << c.what;
        EXPECT_NEAR(fast->metrics["match_score"].get<double>(),
                    full->metrics["match_score"].get<double>(), 1e-3)
            << c.what;
    }
}

TEST(Bestch, PatchSizesAndDownscaleFactors) {
    struct Case {
        cv::Size ref, sample, patch;
        int ds;
    };
    const Case cases[] = {
        {{800, 600}, {800, 600}, {400, 300}, 2},
        {{800, 600}, {300, 300}, {300, 300}, 2},
        {{50, 50}, {50, 50}, {32, 32}, 1},
        {{1000, 200}, {200, 200}, {200, 100}, 2},  // 2.5 rounds to the even 2
        {{1001, 200}, {200, 200}, {200, 100}, 3},
        {{1400, 900}, {1400, 900}, {700, 450}, 4},  // 3.5 → 4
        {{1800, 900}, {1800, 900}, {900, 450}, 4},  // 4.5 → 4
        {{100, 80}, {100, 80}, {50, 40}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bestch_patch_size(c.ref, c.sample), c.patch) << c.ref << " " << c.sample;
        EXPECT_EQ(bestch_downscale_factor(c.ref, c.sample), c.ds) << c.ref << " " << c.sample;
    }
}

TEST(Bestch, IdenticalImagesCropTheSamePlace) {
    // 640 wide: down-scaled by 2 for the coarse search.
    const cv::Mat img = texture({640, 240}, 8);
    const AlignmentResult r = align_bestch(img, img);
    const Json& m = r.metrics;
    EXPECT_EQ(r.method, "bestch");
    EXPECT_EQ(m["applied"], true);
    EXPECT_EQ(m["similarity"], 100.0);
    EXPECT_EQ(m["area_percent"], 25.0);
    EXPECT_EQ(m["area_ratio"], 0.25);
    EXPECT_EQ(m["low_similarity"], false);
    EXPECT_EQ(m["crop_size"], "320x120");
    EXPECT_EQ(m["original_size"], "640x240");
    EXPECT_EQ(m["ref_crop"], m["sample_crop"]);
    ASSERT_TRUE(r.ref_cropped);
    EXPECT_TRUE(same_pixels(*r.ref_cropped, r.aligned_sample));
    EXPECT_EQ(r.aligned_sample.size(), cv::Size(320, 120));
    EXPECT_EQ(transform_to_json(r.transform_matrix).size(), 3u);
}

TEST(Bestch, SmallSampleAndTinyReference) {
    const cv::Mat ref = texture({400, 300}, 9);
    const cv::Mat sample = texture({150, 150}, 9);
    const AlignmentResult r = align_bestch(ref, sample);
    EXPECT_EQ(r.metrics["crop_size"], "150x150");
    EXPECT_EQ(r.metrics["area_ratio"], 0.1875);

    const cv::Mat tiny = texture({50, 50}, 10);
    const AlignmentResult t = align_bestch(tiny, tiny);
    EXPECT_EQ(t.metrics["crop_size"], "32x32");
    EXPECT_EQ(t.metrics["area_percent"], 41.0);
}

TEST(Bestch, FailuresKeepBothImages) {
    const cv::Mat ref = texture({640, 240}, 12);
    const cv::Mat sample = texture({20, 20}, 12);
    const AlignmentResult r = align_bestch(ref, sample);
    EXPECT_EQ(r.metrics["applied"], false);
    EXPECT_EQ(r.metrics["reason"], "Sample image too small for patch matching");
    EXPECT_EQ(r.metrics["low_similarity"], true);
    EXPECT_EQ(r.metrics["similarity"], 0.0);
    EXPECT_EQ(r.metrics["area_percent"], 0.0);
    ASSERT_TRUE(r.ref_cropped);
    EXPECT_TRUE(same_pixels(*r.ref_cropped, ref));
    EXPECT_TRUE(same_pixels(r.aligned_sample, sample));

    // A reference narrower than the smallest patch has no position to try.
    const AlignmentResult n = align_bestch(texture({20, 20}, 13), texture({100, 100}, 13));
    EXPECT_EQ(n.metrics["reason"], "No matching region found");
}

TEST(Bestch, WeakMatchIsAppliedAndFlagged) {
    const cv::Mat ref = texture({160, 120}, 14);
    const cv::Mat sample = texture({160, 120}, 15);
    const AlignmentResult r = align_bestch(ref, sample);
    ASSERT_EQ(r.metrics["applied"], true);
    ASSERT_LT(r.metrics["raw_similarity"].get<double>(), BESTCH_SIMILARITY_LOW);
    EXPECT_EQ(r.metrics["low_similarity"], true);
    EXPECT_EQ(align_bestch(ref, sample, nullptr, true).metrics["low_similarity"], false);
}

TEST(AlignmentInputs, ArePreserved) {
    const cv::Mat ref = texture({120, 100}, 16);
    const cv::Mat sample = texture({120, 100}, 17);
    const cv::Mat ref0 = ref.clone(), sample0 = sample.clone();
    for (const char* mode : {"direct", "ai_smart_match", "bestch"})
        apply_alignment(ref, sample, mode);
    EXPECT_TRUE(same_pixels(ref, ref0));
    EXPECT_TRUE(same_pixels(sample, sample0));
}

}  // namespace
}  // namespace tintora::alignment
