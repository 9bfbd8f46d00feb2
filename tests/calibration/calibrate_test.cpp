/*
 * Runs the chart calibration end to end on synthetic pictures: a rendered chart is tinted or shot
 * through a simulated camera, detected, fitted into a profile, and that profile is applied to
 * pixels or taken through JSON and back. The camera shoots the chart and a woven fabric with the
 * same settings, so a correction fitted on the chart can be judged on fabric whose true colours
 * are known. Tests that fit a detected chart first assert that the optional holds one. Pictures
 * store BGR while the model works on RGB triples in 0..1, hence the reversed channel indices.
 */
#include "calibration/calibrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "fixtures.hpp"
#include "support/colour_fixtures.hpp"
#include "support/weave.hpp"

namespace cal = tintora::calibration;
namespace ts = tintora::test_support;
using tintora::calibration::testing::mean_de00;
using tintora::calibration::testing::picture;

TEST(Calibration, ChartUnderACastIsFoundAndFitted) {
    const cv::Mat scene = ts::apply_cast(ts::chart_scene(), {});
    const auto chart = cal::detect_chart(scene);
    ASSERT_TRUE(chart.has_value());
    const cal::CalibrationProfile p = cal::fit_profile(*chart, "cabinet", "2026-01-02 03:04:05");
    EXPECT_LT(p.mean_de00, 1.5);
    EXPECT_GT(p.uncorrected_mean_de00, 2 * p.mean_de00);
    EXPECT_FALSE(p.poor);
    // The patches are measured in chart order: white is brighter than black.
    EXPECT_GT(p.patches[18].measured_lab[0], p.patches[23].measured_lab[0] + 50);

    // The stored record reads back to the same correction, and pictures get it pixel by pixel.
    const cal::CalibrationProfile back = cal::profile_from_json(cal::profile_to_json(p));
    EXPECT_EQ(back.name, "cabinet");
    // The record may shorten the residual figures, within 1e-4, but the matrix has to come back
    // exactly, because a changed coefficient would shift the corrected colours.
    EXPECT_NEAR(back.mean_de00, p.mean_de00, 1e-4);
    EXPECT_EQ(cv::norm(cv::Mat(back.model.matrix), cv::Mat(p.model.matrix), cv::NORM_INF), 0.0);
    cv::Mat img = scene.clone();
    // This overload overwrites the picture in place, so the untouched `scene` supplies the inputs
    // for the single-colour overload it is compared with below.
    cal::apply_model(back.model, img);
    for (cv::Point at : {cv::Point(10, 10), cv::Point(scene.cols / 2, scene.rows / 2)}) {
        const cv::Vec3b s = scene.at<cv::Vec3b>(at), d = img.at<cv::Vec3b>(at);
        const cal::Triple want = cal::apply_model(back.model, {s[2] / 255.0, s[1] / 255.0, s[0] / 255.0});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[2 - c], want[static_cast<size_t>(c)] * 255, 1.0);
    }
}

/// A camera under a booth's light: linear light times `gain`, veiling glare `flare` added, the
/// camera's curve (gamma, or the sRGB curve when 0), noise, and JPEG at `jpeg_quality` (0: none).
struct Camera {
    // Held as red, green, blue although pixels are BGR, so shoot reads it as gain_rgb[2 - c]:
    // channel 0, blue, takes the third gain.
    cv::Vec3d gain_rgb{1.0, 1.0, 1.0};
    double gamma = 0.0;
    double flare = 0.0;
    double noise_sigma = 1.5;
    int jpeg_quality = 0;
};

cv::Mat shoot(const cv::Mat& scene, const Camera& cam) {
    cv::Mat out(scene.size(), CV_8UC3);
    // The fixed seed makes each call draw the same noise sequence, so the limits in the tests do
    // not depend on chance.
    cv::RNG rng(11);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                double lin = cal::srgb_decode(scene.at<cv::Vec3b>(y, x)[c] / 255.0) * cam.gain_rgb[2 - c];
                // Glare is mixed in while the light is still linear: with flare 0.08, black rises
                // from 0 to 0.08, about level 80 after the sRGB curve, while full white stays at
                // 1.0. The clamp then cuts off what a gain above 1 pushed past white.
                lin = std::clamp(lin * (1.0 - cam.flare) + cam.flare, 0.0, 1.0);
                const double v = cam.gamma > 0 ? std::pow(lin, 1.0 / cam.gamma) : cal::srgb_encode(lin);
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(v * 255.0 + rng.gaussian(cam.noise_sigma));
            }
    if (cam.jpeg_quality == 0) return out;
    std::vector<uchar> jpg;
    cv::imencode(".jpg", out, jpg, {cv::IMWRITE_JPEG_QUALITY, cam.jpeg_quality});
    return cv::imdecode(jpg, cv::IMREAD_COLOR);
}

TEST(Calibration, ACorrectionIsKeptOnlyWhereItMakesTheFabricBetter) {
    const cv::Mat fabric = picture();
    struct Case {
        const char* what;
        Camera cam;
        double limit;  // fabric mean ΔE00 after the correction; < 0: uncorrected + 0.05
    };
    const Case cases[] = {
        {"sRGB-correct camera", {}, -1},
        {"noisy JPEG camera", {{1, 1, 1}, 0.0, 0.0, 3.0, 70}, -1},
        {"warm booth, gamma 2.0", {{1.08, 1.0, 0.78}, 2.0, 0.0, 1.5, 0}, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chart = cal::detect_chart(shoot(ts::chart_scene(), c.cam));
        ASSERT_TRUE(chart.has_value());
        const cal::CalibrationProfile p = cal::fit_profile(*chart, "booth", "");
        // The fabric goes through the same camera as the chart, which is what lets the fitted
        // model apply to it; `fabric` itself stays as the ground truth for both distances.
        const cv::Mat shot = shoot(fabric, c.cam);
        cv::Mat corrected = shot.clone();
        cal::apply_model(p.model, corrected);
        const double before = mean_de00(fabric, shot), after = mean_de00(fabric, corrected);
        // With a negative limit the fitted model may cost at most 0.05 ΔE over leaving the shot
        // alone. The warm booth must instead end at 0.6 or less, however far off the shot was.
        EXPECT_LE(after, c.limit < 0 ? before + 0.05 : c.limit)
            << "before " << before << ", model " << cal::model_description(p.model);
        // The choice is judged on patches each fit has not seen, and recorded.
        EXPECT_LE(p.cv_mean_de00, p.uncorrected_mean_de00 + 1e-9);
        EXPECT_FALSE(p.poor) << p.quality;
        const cal::CalibrationProfile back = cal::profile_from_json(cal::profile_to_json(p));
        EXPECT_EQ(back.model.type, p.model.type);
        EXPECT_EQ(back.quality, p.quality);
        EXPECT_NEAR(back.cv_mean_de00, p.cv_mean_de00, 1e-4);
    }
}

TEST(Calibration, HazeAndClippingMarkTheProfilePoorWithTheirReason) {
    struct Case {
        const char* what;
        Camera cam;
        const char* reason;
    };
    // Each row distorts the light in one way. With a gain of 1.3, linear values above 1 / 1.3 =
    // 0.77, roughly level 227, reach the clamp in shoot and become white.
    const Case cases[] = {
        {"hazy booth", {{1, 1, 1}, 0.0, 0.08, 1.5, 0}, "flare"},
        {"over-exposed", {{1.3, 1.3, 1.3}, 0.0, 0.0, 1.5, 0}, "clipped_white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chart = cal::detect_chart(shoot(ts::chart_scene(), c.cam));
        ASSERT_TRUE(chart.has_value());
        const cal::CalibrationProfile p = cal::fit_profile(*chart, "booth", "");
        EXPECT_TRUE(p.poor);
        EXPECT_EQ(p.quality, "poor");
        EXPECT_NE(std::find(p.quality_reasons.begin(), p.quality_reasons.end(), c.reason),
                  p.quality_reasons.end());
        const tintora::Json j = cal::profile_to_json(p);
        EXPECT_EQ(j["quality"], "poor");
        EXPECT_NE(j["quality_reasons"].dump().find(c.reason), std::string::npos);
    }
}

TEST(Calibration, AVersionOneProfileLoadsAndCorrectsAsBefore) {
    // A stored gamma + 3 × 3 profile, as the first version wrote it.
    const tintora::Json old = tintora::Json::parse(R"({"format": "tintora-calibration-profile", "version": 1,
        "name": "Old cabinet", "created": "2026-01-02 03:04:05",
        "model": {"type": "3x3", "linearization": "gamma", "gamma": 1.9,
                  "matrix": [[0.9, 0.05, 0.0], [0.1, 1.0, 0.02], [0.0, -0.05, 1.1]]},
        "mean_de00": 1.2, "max_de00": 3.0, "uncorrected_mean_de00": 4.0, "poor": false})");
    const cal::CalibrationProfile p = cal::profile_from_json(old);
    EXPECT_EQ(p.model.type, "3x3");
    EXPECT_EQ(p.quality, "good");
    cv::Mat img(4, 4, CV_8UC3, cv::Scalar(40, 120, 200));
    cal::apply_model(p.model, img);
    // lin = v^1.9, out = sRGB(lin · matrix), rounded down as the 8-bit table does.
    const double r = std::pow(200 / 255.0, 1.9), g = std::pow(120 / 255.0, 1.9), b = std::pow(40 / 255.0, 1.9);
    // Red, green and blue form a row vector, so each output takes one matrix column. Here r is
    // about 0.630, g 0.239 and b 0.030, so red is 0.630 · 0.9 + 0.239 · 0.1 = 0.591, which the
    // sRGB curve turns into about 202.
    const double want_r = cal::srgb_encode(r * 0.9 + g * 0.1 + b * 0.0) * 255.0;
    const double want_g = cal::srgb_encode(r * 0.05 + g * 1.0 - b * 0.05) * 255.0;
    const double want_b = cal::srgb_encode(r * 0.0 + g * 0.02 + b * 1.1) * 255.0;
    const cv::Vec3b got = img.at<cv::Vec3b>(1, 1);
    EXPECT_NEAR(got[2], want_r, 1.0);
    EXPECT_NEAR(got[1], want_g, 1.0);
    EXPECT_NEAR(got[0], want_b, 1.0);
    // Saved again, it is a version 2 record of the same model.
    EXPECT_EQ(cal::profile_to_json(p)["version"], 2);
    EXPECT_EQ(cal::profile_from_json(cal::profile_to_json(p)).model.matrix, p.model.matrix);
}

TEST(Calibration, AFitThatCannotMatchTheChartIsMarkedPoor) {
    // Patches in the wrong places: no colour correction brings them to the reference.
    cal::ChartDetection chart;
    chart.image_size = {600, 400};
    // Multiplying by 7 shuffles the patches without repeats as long as the count has no factor 7.
    // With 24 patches, 0 gets colour 3, 1 gets 10 and 3 gets 0, and none keeps its own.
    for (int i = 0; i < cal::kPatchCount; ++i)
        chart.patch_rgb[static_cast<size_t>(i)] = cal::reference_srgb((i * 7 + 3) % cal::kPatchCount);
    const cal::CalibrationProfile p = cal::fit_profile(chart, "scrambled", "");
    EXPECT_GT(p.mean_de00, cal::kPoorResidual);
    EXPECT_TRUE(p.poor);
    EXPECT_TRUE(cal::profile_to_json(p)["poor"].get<bool>());
}

TEST(Calibration, APhotoWithoutAChartFindsNone) {
    EXPECT_FALSE(cal::detect_chart(ts::make_weave({400, 300})).has_value());
    EXPECT_FALSE(cal::detect_chart(ts::make_uniform({300, 200}, {128, 128, 128})).has_value());
}

TEST(Calibration, DamagedProfileRecordsAreRefused) {
    const auto chart = cal::detect_chart(ts::chart_scene());
    ASSERT_TRUE(chart.has_value());
    const tintora::Json good = cal::profile_to_json(cal::fit_profile(*chart, "x", ""));
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // four would have four different types and the braced list could not be deduced.
    for (auto damage : {+[](tintora::Json& j) { j["version"] = 99; },
                        +[](tintora::Json& j) { j["format"] = "other"; },
                        +[](tintora::Json& j) { j["model"]["matrix"] = {1, 2}; },
                        +[](tintora::Json& j) { j["model"]["gamma"] = -1; }}) {
        tintora::Json j = good;
        damage(j);
        EXPECT_THROW(cal::profile_from_json(j), std::runtime_error) << j["model"].dump();
    }
}
