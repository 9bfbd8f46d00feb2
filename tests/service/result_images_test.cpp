/*
 * Checks the pictures saved beside a result: the heatmap's size, the files written and the record
 * that maps each name to its address. One path hands finished results to save_visualization_images
 * in a single call. The other passes pictures one at a time to the sink of a ResultImages object
 * and ends with finish, which returns the record. Files are read back and compared pixel by pixel,
 * since equal pictures share their encoding and boundary pictures use another channel order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/comparison.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "service/result_images.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::service;
namespace fs = std::filesystem;

TEST(HeatmapDifference, SizeFollowsTheReference) {
    struct Case {
        cv::Size ref, sample, map;
    };
    // Width is capped at 640 and the height follows in proportion: 1280 x 720 becomes 640 x 360,
    // and 1000 x 333 gives 333 * 0.64 = 213.12, so 213.
    const Case cases[] = {
        {{320, 200}, {320, 200}, {320, 200}},  // narrower than 640: its own size
        {{1280, 720}, {1280, 720}, {640, 360}},
        {{1000, 333}, {500, 500}, {640, 213}},  // the sample follows the reference's size
    };
    for (const auto& c : cases) {
        const cv::Mat map = heatmap_difference(test_support::make_uniform(c.ref, {10, 20, 30}),
                                               test_support::make_uniform(c.sample, {10, 20, 30}));
        EXPECT_EQ(map.size(), c.map) << c.ref;
        // Both pictures have one colour, so any non-zero pixel would come from the resizing or the
        // comparison itself. countNonZero also needs a single-channel map.
        EXPECT_EQ(cv::countNonZero(map), 0);
    }
    // The colours match and only an alpha of 0 sets this picture apart, so a zero map shows that
    // transparency does not count as a difference.
    cv::Mat bgra(100, 100, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    EXPECT_EQ(cv::countNonZero(
                  heatmap_difference(bgra, test_support::make_uniform({100, 100}, {10, 20, 30}))),
              0);
}

TEST(VisualizationImages, WithoutRegionsOnlyTheWholeImageCharts) {
    // The process id separates test programs running at the same time; each test also uses its own
    // prefix.
    const fs::path dir =
        fs::temp_directory_path() / ("tintora-images-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto pair = test_support::make_weave_pair({160, 120});
    const color_unit::ColorResults no_regions;
    const pattern_unit::PatternResults no_pattern;
    const Json images = save_visualization_images("sid", pair.ref, pair.sample, no_regions,
                                                  no_pattern, AnalysisSettings{}, dir);
    // The same id and name form both the address and the file name: heatmap under sid is stored as
    // sid_img_heatmap.png.
    EXPECT_EQ(images, Json({{"histograms", "/api/report_image/sid/histograms"},
                            {"heatmap", "/api/report_image/sid/heatmap"}}));
    EXPECT_TRUE(fs::exists(dir / "sid_img_heatmap.png"));
    EXPECT_TRUE(fs::exists(dir / "sid_img_histograms.png"));

    const color_unit::ColorResults color = color_unit::analyze_color(
        pair.ref, pair.sample, read_analysis_settings(Json{{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}}}));
    // A second id in the same folder keeps these files apart from the first set. The pattern
    // results are still empty, so only colour charts may join the list.
    const Json all = save_visualization_images("s2", pair.ref, pair.sample, color, no_pattern,
                                               AnalysisSettings{}, dir);
    std::vector<std::string> names;
    // The record keeps its keys in the order they were added, not alphabetically, so this
    // comparison checks the order as well as the names.
    for (auto it = all.begin(); it != all.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"spectral", "histograms", "heatmap", "lab_scatter",
                                               "lab_bars"}));
    fs::remove_all(dir);
}

// Pictures equal under several names are encoded once and their bytes let go after the last
// file: every name must still get a whole file of its own picture.
TEST(VisualizationImages, SharedPicturesReachEveryName) {
    const fs::path dir =
        fs::temp_directory_path() / ("tintora-shared-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto pair = test_support::make_weave_pair({96, 64});
    pattern_unit::PatternResults pattern;
    const cv::Mat other = pair.ref.clone();
    // Two clones have equal pixels in separate memory, so sharing has to be recognised by content
    // and not by address. The third picture differs and must not be mixed up with them.
    pattern.diff_images = {{"Structural SSIM", pair.sample.clone()},
                           {"Gradient Similarity", pair.sample.clone()},
                           {"Phase Correlation", other}};
    pattern_unit::BoundaryResult b;
    b.contoured = pair.sample.clone();  // red-green-blue: its own entry despite equal bytes
    b.filled = b.contoured.clone();
    // Assigning a cv::Mat copies only its header, so the gradient and phase boundaries refer to
    // the same pixels, while outlined and filled are separate copies.
    pattern.grad_boundary = b;
    pattern.phase_boundary = b;
    const Json images = save_visualization_images("sh", pair.ref, pair.sample, {}, pattern,
                                                  AnalysisSettings{}, dir);
    cv::Mat as_rgb;
    // Boundary pictures hold red first, but image files are written from blue-first data. The
    // expected file content is therefore the sample with its first and third channels swapped.
    cv::cvtColor(pair.sample, as_rgb, cv::COLOR_RGB2BGR);
    const std::pair<const char*, const cv::Mat*> want[] = {
        {"structural_ssim", &pair.sample}, {"gradient_similarity", &pair.sample},
        {"phase_correlation", &other},     {"gradient_boundary", &as_rgb},
        {"gradient_filled", &as_rgb},      {"phase_boundary", &as_rgb},
        {"phase_filled", &as_rgb}};
    for (const auto& [name, pixels] : want) {
        ASSERT_TRUE(images.contains(name)) << name;
        // IMREAD_UNCHANGED keeps the stored channels and depth. PNG is lossless, so the comparison
        // below can demand a largest difference of exactly 0.
        const cv::Mat back = cv::imread((dir / ("sh_img_" + std::string(name) + ".png")).string(),
                                        cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty()) << name;
        EXPECT_EQ(cv::norm(back, *pixels, cv::NORM_INF), 0) << name;
    }
    fs::remove_all(dir);
}

// The pattern unit's pictures handed over as they are made: each is on disk before the unit
// has finished (finish() not yet called), pictures equal to an earlier one get a whole copy of
// its file, and the record names them in the table's order.
TEST(VisualizationImages, HandedOverPicturesAreWrittenAsTheyAreMade) {
    const fs::path dir =
        fs::temp_directory_path() / ("tintora-handed-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto pair = test_support::make_weave_pair({96, 64});
    pattern_unit::PatternResults pattern;
    pattern.diff_images = {{"Structural SSIM", pair.sample.clone()},
                           {"Gradient Similarity", pair.sample.clone()},
                           {"Phase Correlation", pair.ref.clone()}};
    pattern_unit::BoundaryResult b;
    b.contoured = pair.sample.clone();
    b.filled = b.contoured.clone();
    pattern.grad_boundary = b;
    pattern.phase_boundary = b;
    // Replaces only the header in this copy, so the gradient's filled picture keeps the sample.
    // The new content equals the phase correlation picture, but its channels are read in red-first
    // order.
    pattern.phase_boundary->filled = pair.ref.clone();

    using Kind = pattern_unit::ResultPicture::Kind;
    ResultImages images("hd", dir);
    const auto sink = images.pattern_sink();
    // Lists names in the order of handing over, which differs from the record's: the gradient
    // boundaries come before phase correlation. The pointers refer into pattern, so its pictures
    // must stay in place until the last comparison.
    const std::pair<std::string, const cv::Mat*> handed[] = {
        {"structural_ssim", &pattern.diff_images[0].second},
        {"gradient_similarity", &pattern.diff_images[1].second},
        {"gradient_boundary", &pattern.grad_boundary->contoured},
        {"gradient_filled", &pattern.grad_boundary->filled},
        {"phase_correlation", &pattern.diff_images[2].second},
        {"phase_boundary", &pattern.phase_boundary->contoured},
        {"phase_filled", &pattern.phase_boundary->filled}};
    // The kind and method together choose the name: a Difference for kMethodSsim becomes
    // structural_ssim, an Outlined picture for kMethodGradient becomes gradient_boundary.
    sink({Kind::Difference, pattern_unit::kMethodSsim, pattern.diff_images[0].second});
    sink({Kind::Difference, pattern_unit::kMethodGradient, pattern.diff_images[1].second});
    sink({Kind::Outlined, pattern_unit::kMethodGradient, pattern.grad_boundary->contoured});
    sink({Kind::Filled, pattern_unit::kMethodGradient, pattern.grad_boundary->filled});
    sink({Kind::Difference, pattern_unit::kMethodPhase, pattern.diff_images[2].second});
    sink({Kind::Outlined, pattern_unit::kMethodPhase, pattern.phase_boundary->contoured});
    sink({Kind::Filled, pattern_unit::kMethodPhase, pattern.phase_boundary->filled});
    auto file = [&](const std::string& name) { return dir / ("hd_img_" + name + ".png"); };
    for (const auto& [name, pixels] : handed) {
        // Files may appear some time after the sink returns, so each name gets up to 2000 * 5 ms =
        // 10 seconds. Existence is all that is tested here; the content is read only after finish,
        // when a half-written file would be an error.
        for (int i = 0; i < 2000 && !fs::exists(file(name)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(fs::exists(file(name))) << name << " waits for the unit to finish";
    }
    // Called only after the wait above; an earlier call would hide pictures held back until the
    // end.
    const Json record = images.finish(pattern);
    std::vector<std::string> names;
    for (auto it = record.begin(); it != record.end(); ++it) names.push_back(it.key());
    const std::vector<std::string> table = {"structural_ssim", "gradient_similarity",
                                            "phase_correlation", "gradient_boundary",
                                            "gradient_filled", "phase_boundary", "phase_filled"};
    EXPECT_EQ(names, table);
    for (const auto& [name, pixels] : handed) {
        // Not const, because boundary pictures are converted back in place to the red-first order
        // in which they were handed over. The shared-picture test converts the expected picture
        // instead.
        cv::Mat back = cv::imread(file(name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty()) << name;
        // The boundary pictures are red-green-blue, written as blue-green-red files.
        if (name.find("_boundary") != std::string::npos || name.find("_filled") != std::string::npos)
            cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
        EXPECT_EQ(cv::norm(back, *pixels, cv::NORM_INF), 0) << name;
    }
    fs::remove_all(dir);
}
