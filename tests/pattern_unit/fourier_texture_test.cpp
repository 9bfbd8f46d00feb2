#include "pattern_unit/fourier_texture.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/ids.hpp"
#include "common/paths.hpp"
#include "fixtures.hpp"
#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {
namespace {

using testing::circular_crop;
using testing::same;
using testing::sinusoid_x;
using testing::weave;

// dft2 against cv::dft in doubles (relative to the largest magnitude), and a round trip.
constexpr double kDftAgreement = 1e-8;
constexpr double kRoundTripAgreement = 1e-9;

// An image of two sinusoids along x, `f1` and `f2` cycles across a width of 256.
cv::Mat two_tones(int f1, int f2) {
    cv::Mat img(64, 256, CV_8UC3);
    for (int x = 0; x < 256; ++x) {
        const double t = 2 * std::numbers::pi * x / 256.0;
        const auto g =
            cv::saturate_cast<uchar>(128 + 90 * std::sin(f1 * t) + 30 * std::sin(f2 * t));
        for (int y = 0; y < 64; ++y) img.at<cv::Vec3b>(y, x) = {g, g, g};
    }
    return img;
}

bool has_peak_at_radius(const FourierAnalysis& f, double radius) {
    for (const auto& p : f.peaks) {
        if (std::abs(p.radius - radius) < 1e-9) return true;
    }
    return false;
}

TEST(Fourier, SinusoidOfPeriodSixteen) {
    const FourierAnalysis f = fourier_domain_analysis(sinusoid_x(256, 256, 16));
    ASSERT_GE(f.peaks.size(), 2u);
    EXPECT_EQ(f.center, std::make_pair(128, 128));
    EXPECT_EQ(f.shape, std::make_pair(256, 256));
    std::set<int> cols;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.peaks[static_cast<std::size_t>(i)].py, 128);
        EXPECT_DOUBLE_EQ(f.peaks[static_cast<std::size_t>(i)].radius, 16.0);
        cols.insert(f.peaks[static_cast<std::size_t>(i)].px);
    }
    EXPECT_EQ(cols, (std::set<int>{112, 144}));
    // Angles 180° (left of centre) and 0° (right), never their negative-zero forms.
    for (int i = 0; i < 2; ++i) {
        const FourierPeak& p = f.peaks[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.angle, p.px < 128 ? 180.0 : 0.0);
        EXPECT_FALSE(std::signbit(p.angle));
    }
    EXPECT_DOUBLE_EQ(f.fundamental_period, 16.0);
    EXPECT_DOUBLE_EQ(f.dominant_orientation, f.peaks[0].angle);
    EXPECT_EQ(f.log_magnitude.type(), CV_64F);
    EXPECT_EQ(f.log_magnitude.size(), cv::Size(256, 256));
}

// Frequencies are measured per axis: a 4:3 picture of horizontal stripes ten rows apart has a
// period of ten rows, pointing straight up or down, and a square one gives the same numbers as
// the peak's own radius and angle.
TEST(Fourier, NonSquarePicturesAreMeasuredPerAxis) {
    cv::Mat img(300, 400, CV_8UC3);
    for (int y = 0; y < img.rows; ++y) img.row(y).setTo(cv::Scalar::all(y % 10 < 5 ? 220 : 40));
    const FourierAnalysis f = fourier_domain_analysis(img);
    ASSERT_FALSE(f.peaks.empty());
    EXPECT_NEAR(f.fundamental_period, 10.0, 0.5);
    EXPECT_NEAR(std::abs(f.dominant_orientation), 90.0, 1e-9);

    const FourierAnalysis square = fourier_domain_analysis(sinusoid_x(240, 240, 12));
    ASSERT_FALSE(square.peaks.empty());
    EXPECT_DOUBLE_EQ(square.fundamental_period, 240.0 / square.peaks[0].radius);
    EXPECT_EQ(square.dominant_orientation, square.peaks[0].angle);
}

TEST(Fourier, AUniformImageHasNoPeaks) {
    const FourierAnalysis f =
        fourier_domain_analysis(cv::Mat(64, 80, CV_8UC3, cv::Scalar(90, 90, 90)));
    EXPECT_TRUE(f.peaks.empty());
    EXPECT_EQ(f.fundamental_period, 0.0);
    EXPECT_EQ(f.dominant_orientation, 0.0);
    EXPECT_EQ(f.anisotropy, 1.0);
}

TEST(Fourier, SuppressionSquareGrowsWithTheRadius) {
    // Radius 10: half-size 3, so a tone 3 cells away is swallowed and one 4 away is found.
    EXPECT_FALSE(has_peak_at_radius(fourier_domain_analysis(two_tones(10, 13)), 13));
    EXPECT_TRUE(has_peak_at_radius(fourier_domain_analysis(two_tones(10, 14)), 14));
    // Radius 40: half-size 6.
    EXPECT_FALSE(has_peak_at_radius(fourier_domain_analysis(two_tones(40, 46)), 46));
    EXPECT_TRUE(has_peak_at_radius(fourier_domain_analysis(two_tones(40, 47)), 47));
}

TEST(Fourier, AnisotropyIsTheRatioOfPeakRadii) {
    // The two tones give the four strongest peaks; a fifth, weak one may come from rounding.
    const FourierAnalysis f = fourier_domain_analysis(two_tones(10, 30));
    ASSERT_GE(f.peaks.size(), 4u);
    EXPECT_DOUBLE_EQ(f.peaks[2].radius, 30.0);
    EXPECT_DOUBLE_EQ(f.peaks[3].radius, 30.0);
    EXPECT_GE(f.anisotropy, 3.0 - 1e-12);
    const FourierAnalysis one = fourier_domain_analysis(sinusoid_x(32, 32, 8));
    EXPECT_GE(one.peaks.size(), 2u);
}

TEST(Fourier, ACircularCropIsAnalysedOverBlack) {
    const cv::Mat crop = circular_crop(weave(60, 60));
    const cv::Mat copy = crop.clone();
    const FourierAnalysis a = fourier_domain_analysis(crop);
    (void)glcm_texture_analysis(crop);
    EXPECT_TRUE(same(crop, copy));
    const FourierAnalysis b = fourier_domain_analysis(composite_over_black(crop));
    EXPECT_TRUE(same(a.log_magnitude, b.log_magnitude));
    EXPECT_THROW(fourier_domain_analysis(cv::Mat(5, 5, CV_8U)), std::invalid_argument);
}

TEST(Dft2, ExactAtAwkwardSizes) {
    // 37 and 41 are primes above the direct limit (Bluestein); 48 × 30 goes the direct way.
    for (const cv::Size s : {cv::Size(41, 37), cv::Size(30, 48), cv::Size(1, 7)}) {
        cv::Mat x(s, CV_64F);
        cv::randu(x, 0, 255);
        cv::Mat expected;
        cv::dft(x, expected, cv::DFT_COMPLEX_OUTPUT);
        const cv::Mat got = dft2(x);
        EXPECT_LT(cv::norm(got, expected, cv::NORM_INF), kDftAgreement * cv::norm(expected, cv::NORM_INF))
            << s;
        cv::Mat back = dft2(got, true), planes[2];
        cv::split(back, planes);
        EXPECT_LT(cv::norm(planes[0], x, cv::NORM_INF), kRoundTripAgreement) << s;
        EXPECT_LT(cv::norm(planes[1], cv::NORM_INF), kRoundTripAgreement) << s;
    }
}

TEST(Glcm, LevelsAreGrayDividedByFour) {
    for (const auto& [gray, level] : {std::pair{255, 63}, std::pair{3, 0}, std::pair{4, 1}}) {
        const GlcmAnalysis g =
            glcm_texture_analysis(cv::Mat(8, 8, CV_8UC3, cv::Scalar(gray, gray, gray)));
        EXPECT_DOUBLE_EQ(g.glcm_matrix.at<double>(level, level), 1.0) << gray;
        // One gray level: no variance, correlation defined as 1.
        EXPECT_DOUBLE_EQ(g.properties.correlation, 1.0);
        EXPECT_DOUBLE_EQ(g.properties.contrast, 0.0);
        EXPECT_DOUBLE_EQ(g.properties.homogeneity, 1.0);
        EXPECT_DOUBLE_EQ(g.properties.energy, 1.0);
        EXPECT_DOUBLE_EQ(g.properties.ASM, 1.0);
    }
}

TEST(Glcm, FourByFourExampleWorkedOnPaper) {
    const int levels[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 2, 2, 2}, {2, 2, 3, 3}};
    cv::Mat img(4, 4, CV_8UC3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const auto g = static_cast<uchar>(levels[y][x] * 4 + 2);
            img.at<cv::Vec3b>(y, x) = {g, g, g};
        }
    const GlcmAnalysis g = glcm_texture_analysis(img);
    // Horizontal pairs counted both ways: [[4,2,1,0],[2,4,0,0],[1,0,6,1],[0,0,1,2]] / 24.
    const double expected[4][4] = {{4, 2, 1, 0}, {2, 4, 0, 0}, {1, 0, 6, 1}, {0, 0, 1, 2}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(g.glcm_matrix.at<double>(i, j), expected[i][j] / 24.0, 1e-15);
    EXPECT_NEAR(cv::sum(g.glcm_matrix)[0], 1.0, 1e-12);
    EXPECT_EQ(g.glcm_matrix.size(), cv::Size(64, 64));
}

TEST(Glcm, VerticalStripesAverageTheFourAngles) {
    // Columns alternate levels 0 and 1: horizontal and diagonal pairs differ, vertical pairs
    // match. Contrast (1 + 1 + 0 + 1) / 4; homogeneity (½ + ½ + 1 + ½) / 4.
    cv::Mat img(16, 16, CV_8UC3);
    for (int x = 0; x < 16; ++x) img.col(x).setTo(cv::Scalar::all(x % 2 ? 4 : 0));
    const GlcmProperties p = glcm_texture_analysis(img).properties;
    EXPECT_NEAR(p.contrast, 0.75, 1e-12);
    EXPECT_NEAR(p.dissimilarity, 0.75, 1e-12);
    EXPECT_NEAR(p.homogeneity, 0.625, 1e-12);
    // Horizontal pairs are perfectly anti-correlated, vertical ones perfectly correlated.
    EXPECT_NEAR(p.correlation, (-1 - 1 + 1 - 1) / 4.0, 1e-12);
}

class Charts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir() / ("pattern_charts_test_" + uuid_v4().substr(0, 8));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(Charts, AllThreeChartsWritePngs) {
    const FourierAnalysis f = fourier_domain_analysis(sinusoid_x(64, 64, 8));
    plot_fft_spectrum(f, dir_ / "fft.png");
    const GlcmAnalysis a = glcm_texture_analysis(weave(40, 40)),
                       b = glcm_texture_analysis(weave(40, 40, 5));
    const reports::Translator tr("tr");
    plot_glcm_comparison(a, b, dir_ / "cmp.png", &tr);
    plot_glcm_comparison(a, b, dir_ / "cmp_plain.png");
    plot_glcm_heatmaps(a.glcm_matrix, b.glcm_matrix, dir_ / "heat.png");
    const std::pair<const char*, cv::Size> expected[] = {
        {"fft.png", {1170, 900}}, {"cmp.png", {1440, 720}}, {"heat.png", {1800, 720}}};
    for (const auto& [name, full] : expected) {
        const cv::Mat png = cv::imread((dir_ / name).string());
        ASSERT_FALSE(png.empty()) << name;
        // A tight bounding box trims the canvas, never beyond a small pad.
        EXPECT_LE(png.cols, full.width + 40) << name;
        EXPECT_GT(png.cols, full.width / 2) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ / "cmp_plain.png"));
}

}  // namespace
}  // namespace tintora::pattern_unit
