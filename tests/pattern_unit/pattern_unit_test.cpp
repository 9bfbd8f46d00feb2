/*
 * These tests follow posted JSON settings through the pattern analysis and check which parts run,
 * how their scores are combined and how the outcome is judged. Settings are read first, the
 * analysis then returns its results in memory, and charts reach the disk only when they are drawn
 * as a separate step. Section flags decide which scores exist, and those scores feed a weighted
 * composite that is held against a threshold. The verdict tests build results by hand, so they
 * depend on no picture.
 */
#include "pattern_unit/pattern_unit.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::same;
using testing::weave;

// Wraps the flags in the shape the settings reader expects. A section that is not listed is absent
// from the JSON, not false, so its default applies.
Json sections(std::initializer_list<std::pair<const char*, bool>> flags) {
    Json s = Json::object();
    for (const auto& [k, v] : flags) s[k] = v;
    return Json{{"sections", s}};
}

// Reads the settings afresh for each call, so one test can compare several variants of the same
// JSON.
PatternResults analyze(const cv::Mat& ref, const cv::Mat& sample, const Json& posted) {
    return analyze_patterns(ref, sample, read_analysis_settings(posted));
}

// Keeps the order in which the scores are stored, so comparisons with this list check the order of
// the methods as well as their presence.
std::vector<std::string> names(const PatternResults& r) {
    std::vector<std::string> out;
    for (const auto& [n, v] : r.scores) out.push_back(n);
    return out;
}

TEST(Defaults, AnEmptyRecordGivesTheTableDefaults) {
    const AnalysisSettings d = read_analysis_settings(Json());
    EXPECT_EQ(d.report.operator_name.value, "Operator");
    EXPECT_EQ(d.pattern.gradient_boundary_sensitivity.value, 8.0);
    EXPECT_EQ(d.pattern.phase_boundary_sensitivity.value, 8.0);
    EXPECT_FALSE(d.report.sections.on("glcm", false));
    // The pair is the pass bound and the conditional bound, 15 below it.
    EXPECT_EQ(d.pattern.bounds(kMethodPhase), std::make_pair(75.0, 60.0));
}

TEST(Orchestration, IdenticalPairScoresOneHundredEverywhere) {
    const cv::Mat img = weave(96, 128);
    const AnalysisSettings settings = read_analysis_settings(sections({{"glcm", true}}));
    // Not const, because drawing the charts later writes their file paths into these results.
    PatternResults r = analyze_patterns(img, img, settings);
    EXPECT_EQ(names(r), (std::vector<std::string>{kMethodSsim, kMethodGradient, kMethodPhase,
                                                  kMethodStructural}));
    EXPECT_DOUBLE_EQ(*r.score(kMethodSsim), 100.0);
    EXPECT_DOUBLE_EQ(*r.score(kMethodGradient), 100.0);
    // The phase response comes out of floating-point Fourier transforms, so it gets a margin where
    // the other three methods must give 100.
    EXPECT_GT(*r.score(kMethodPhase), 99.0);
    EXPECT_DOUBLE_EQ(*r.score(kMethodStructural), 100.0);
    // Four scores at a weight of 0.25 each: three of 100 and one above 99 give more than 99.75.
    EXPECT_GT(r.composite_score, 99.0);
    EXPECT_EQ(r.final_status, Status::Pass);
    // One fewer than the scores: not every method leaves a difference image.
    EXPECT_EQ(r.diff_images.size(), 3u);
    ASSERT_TRUE(r.grad_boundary && r.phase_boundary && r.structural_results);
    // Identical pictures have no differing region to outline.
    EXPECT_EQ(r.grad_boundary->region_count, 0);
    ASSERT_TRUE(r.fourier_results && r.glcm_results);
    // The charts are the report step's: none until they are drawn.
    EXPECT_TRUE(r.fourier_results->spectrum_img_path.empty());
    EXPECT_TRUE(r.chart_folders.empty());
    // Has to follow the analysis, since it draws from the results and fills in the paths checked
    // below.
    draw_pattern_charts(r, settings);
    EXPECT_TRUE(std::filesystem::exists(r.fourier_results->spectrum_img_path));
    EXPECT_TRUE(std::filesystem::exists(r.glcm_results->heatmap_img_path));
    EXPECT_TRUE(std::filesystem::exists(r.glcm_results->comparison_img_path));
}

// The chart folders are owned jointly by all copies of the results. The nested scopes end the
// original first and the copy second, which shows that the files outlive the one and go with the
// other.
TEST(Orchestration, ChartFoldersGoWithTheLastCopyOfTheResults) {
    const cv::Mat img = weave(48, 48);
    // Declared outside both scopes, because the paths are still needed after the results that held
    // them are gone.
    std::filesystem::path spectrum, heatmap;
    {
        PatternResults copy;
        {
            const AnalysisSettings settings = read_analysis_settings(sections({{"glcm", true}}));
            PatternResults r = analyze_patterns(img, img, settings);
            draw_pattern_charts(r, settings);
            spectrum = r.fourier_results->spectrum_img_path;
            heatmap = r.glcm_results->heatmap_img_path;
            // From here two objects hold the folders, so the end of the inner scope must not
            // delete them.
            copy = r;
        }
        EXPECT_TRUE(std::filesystem::exists(spectrum));
    }
    EXPECT_FALSE(std::filesystem::exists(spectrum));
    // The folder itself must go too, not only the picture inside it.
    EXPECT_FALSE(std::filesystem::exists(spectrum.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(heatmap.parent_path()));
}

TEST(Orchestration, SettingsWithoutSectionsLeaveTextureOff) {
    const cv::Mat img = weave(64, 64);
    // The settings hold an entry but no "sections" object, a different case from settings with
    // nothing in them.
    const PatternResults r = analyze(img, img, Json{{"operator", "x"}});
    EXPECT_FALSE(r.glcm_results);
    EXPECT_TRUE(r.fourier_results);
    EXPECT_EQ(r.scores.size(), 4u);
}

// The summary, conclusion and recommendations draw on the method scores, so all three are switched
// off here; after that a method's own flag decides whether it is computed.
TEST(Orchestration, TheDependantsSwitchOffLetsFlagsDecide) {
    // The sample is the same weave with its sine wave shifted by two columns, so the pair is not
    // identical.
    const cv::Mat ref = weave(64, 64), sample = weave(64, 64, 2);
    const PatternResults r = analyze(ref, sample,
                                              sections({{"summary", false},
                                                        {"conclusion", false},
                                                        {"recommendations_pattern", false},
                                                        {"ssim", false},
                                                        {"fourier", false}}));
    EXPECT_EQ(names(r),
              (std::vector<std::string>{kMethodGradient, kMethodPhase, kMethodStructural}));
    // The identical pair above had three difference images; without SSIM one of them is missing.
    EXPECT_EQ(r.diff_images.size(), 2u);
    double sum = 0;
    // The weight stays 0.25 although only three methods remain, so the sum can reach 75 at most.
    // The weight of the missing method is not shared out among the others.
    for (const auto& [n, v] : r.scores) sum += 0.25 * v;
    EXPECT_DOUBLE_EQ(r.composite_score, sum);
    EXPECT_FALSE(r.fourier_results);

    // Gradient off but its boundaries on: boundaries without a score.
    const PatternResults g = analyze(ref, sample,
                                              sections({{"summary", false},
                                                        {"conclusion", false},
                                                        {"recommendations_pattern", false},
                                                        {"ssim", false},
                                                        {"gradient", false},
                                                        {"phase", false},
                                                        {"phase_boundary", false},
                                                        {"structural", false},
                                                        {"fourier", false}}));
    EXPECT_TRUE(g.scores.empty());
    // Only the phase boundary was switched off by name. The gradient boundary keeps its default
    // and is computed even though the gradient score is not.
    EXPECT_TRUE(g.grad_boundary);
    EXPECT_FALSE(g.phase_boundary);
    // A sum over no scores is 0, which lies below the conditional bound, hence the failing status.
    EXPECT_EQ(g.composite_score, 0.0);
    EXPECT_EQ(g.final_status, Status::Fail);
}

TEST(Orchestration, TheCompositeIsAWeightedSumNotAMean) {
    const cv::Mat img = weave(64, 64);
    const PatternResults r = analyze(img, img,
                                              sections({{"summary", false},
                                                        {"conclusion", false},
                                                        {"recommendations_pattern", false},
                                                        {"structural", false},
                                                        {"phase", false},
                                                        {"phase_boundary", false},
                                                        {"fourier", false}}));
    EXPECT_EQ(r.scores.size(), 2u);
    // SSIM and gradient both score 100 on identical pictures: 0.25 x 100 + 0.25 x 100 = 50. A mean
    // would give 100. As 50 is below 60, even a perfect pair fails when half the methods are off.
    EXPECT_DOUBLE_EQ(r.composite_score, 50.0);
    EXPECT_EQ(r.final_status, Status::Fail);
}

TEST(CompositeStatus, FifteenBelowTheGlobalThresholdIsConditional) {
    const AnalysisSettings cfg = read_analysis_settings({{"global_threshold", 75.0}});
    // Both bounds are inclusive: 75 passes, 75 - 15 = 60 is still conditional, and 59.99 fails.
    EXPECT_EQ(judge_composite(75.0, cfg), Status::Pass);
    EXPECT_EQ(judge_composite(60.0, cfg), Status::Conditional);
    EXPECT_EQ(judge_composite(59.99, cfg), Status::Fail);
    // With a threshold of 80 the conditional range starts at 65, so the same 60 now fails.
    EXPECT_EQ(judge_composite(60.0, read_analysis_settings({{"global_threshold", 80}})),
              Status::Fail);
    EXPECT_EQ(judge_composite(60.0, read_analysis_settings(Json::object())), Status::Conditional);
}

TEST(Orchestration, ASensitivityAbsentFromSettingsIsEight) {
    // A strict dial (1) finds fewer problem pixels than the default 8 on the same pair.
    const cv::Mat ref = weave(96, 96);
    // A deep copy, so that the blur below leaves the reference sharp.
    cv::Mat sample = ref.clone();
    // Both arguments are views of the same 48 x 48 patch, so the blur is written back into the
    // sample and the rest of the picture stays equal to the reference.
    cv::GaussianBlur(sample(cv::Rect(20, 20, 48, 48)), sample(cv::Rect(20, 20, 48, 48)), {9, 9}, 4);
    // Gradient is not listed and so stays on, which the dereferences of its boundary result below
    // rely on.
    const Json base = sections({{"fourier", false}, {"structural", false}});
    Json strict = base;
    strict["gradient_boundary_sensitivity"] = 1;
    Json eight = base;
    eight["gradient_boundary_sensitivity"] = 8;
    const auto b_default = analyze(ref, sample, base).grad_boundary->binary_similarity;
    EXPECT_DOUBLE_EQ(b_default,
                     analyze(ref, sample, eight).grad_boundary->binary_similarity);
    // Fewer problem pixels mean a higher binary similarity, hence the direction of the comparison.
    EXPECT_GT(analyze(ref, sample, strict).grad_boundary->binary_similarity, b_default);

    // Without any settings the dial is 8 too.
    Json five = base;
    five["gradient_boundary_sensitivity"] = 5;
    // Shows that the dial has an effect on this pair between 5 and 8. Otherwise the equalities
    // with 8 would hold for any default.
    EXPECT_NE(analyze(ref, sample, five).grad_boundary->binary_similarity, b_default);
    EXPECT_DOUBLE_EQ(analyze(ref, sample, Json()).grad_boundary->binary_similarity, b_default);
}

TEST(Orchestration, InvalidInputThrowsAndInputsStay) {
    // The sizes differ on purpose, 50 x 40 against 52 x 44, so the analysis has to cope with
    // unequal pictures without changing the caller's.
    const cv::Mat ref = weave(40, 50), sample = weave(44, 52, 1);
    // Clones are needed, because plain copies would share pixels with the inputs and compare equal
    // even after a change.
    const cv::Mat ref_copy = ref.clone(), sample_copy = sample.clone();
    (void)analyze(ref, sample, sections({{"glcm", true}}));
    EXPECT_TRUE(same(ref, ref_copy));
    EXPECT_TRUE(same(sample, sample_copy));
    // An empty picture and a single-channel one are both refused with an exception, whichever side
    // they are on.
    EXPECT_THROW(analyze(cv::Mat(), sample, Json()), std::invalid_argument);
    EXPECT_THROW(analyze(ref, cv::Mat(10, 10, CV_8UC1), Json()), std::invalid_argument);
}

TEST(PatternVerdict, JudgesTheUnroundedScoreOfTheChosenMethod) {
    PatternResults r;
    r.scores = {{kMethodSsim, 84.996}, {kMethodGradient, 90.123}, {kMethodPhase, 50.0}};
    // A quarter of each of the three scores: (84.996 + 90.123 + 50) / 4 = 56.27975.
    r.composite_score = 56.27975;
    r.final_status = Status::Fail;
    // SSIM has only a pass bound, and the phase entry is a bare number in place of an object;
    // reading these settings must still succeed.
    const Json settings = {{"global_pattern_threshold", 80},
                           {"global_threshold", 70},
                           {"thresholds", {{kMethodSsim, {{"pass", 85}}}, {kMethodPhase, 3}}}};
    Json ssim = settings;
    ssim["pattern_scoring_method"] = "ssim";
    const PatternVerdict v = pattern_verdict(r, read_analysis_settings(ssim));
    // Rounded to two decimals the score would be 85.00 and meet the pass bound of 85.
    EXPECT_EQ(v.status, Status::Conditional);  // the unrounded 84.996
    EXPECT_EQ(v.label, kMethodSsim);
    Json structural = settings;
    structural["pattern_scoring_method"] = "structural";
    // The results hold no structural score, so the verdict falls back to the composite.
    EXPECT_DOUBLE_EQ(pattern_verdict(r, read_analysis_settings(structural)).score, r.composite_score);
    const PatternVerdict all = pattern_verdict(r, read_analysis_settings(Json{{"pattern_scoring_method", "fancy"}}));
    // An unknown method name is judged by the composite too, while the name as posted is kept in
    // the verdict.
    EXPECT_EQ(all.label, "Composite (All)");
    EXPECT_EQ(all.status, Status::Fail);
    EXPECT_EQ(all.scoring_method, "fancy");
    EXPECT_EQ(read_analysis_settings(Json::object()).pattern.bounds(kMethodSsim), std::make_pair(75.0, 60.0));
}

}  // namespace
}  // namespace tintora::pattern_unit
