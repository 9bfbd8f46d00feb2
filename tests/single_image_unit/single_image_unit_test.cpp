// Single-image mode: points, measurements, the report read back with poppler, the result images
// and the reply.
#include "single_image_unit/single_image_unit.hpp"
#include "common/version.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "color_unit/sampling.hpp"
#include "common/analysis_settings.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "pdf/pdf.hpp"
#include "single_image_unit/deferred_block.hpp"
#include "support/pdf_read.hpp"
#include "support/weave.hpp"

namespace fs = std::filesystem;
namespace si = tintora::single_image_unit;
using tintora::Json;
using tintora::LocalDateTime;

namespace {

// Turns posted JSON into the typed settings, so the tests can write their settings in the form a
// client sends them.
tintora::AnalysisSettings resolved(const Json& posted) { return tintora::read_analysis_settings(posted); }

// Allowance for Lab values that should agree but may differ by floating-point rounding. It also
// serves for the K of CMYK.
constexpr double kLabTol = 1e-6;

// A fixed moment, so the date and time printed in the report and returned in the reply can be
// compared with literals such as "14:05:09".
const LocalDateTime kStamp{2026, 12, 20, 14, 5, 9, 0};

// The context of one analysis at kStamp with report ID `id`, its files in `folder` under
// session `sid` (a fresh one when empty).
tintora::AnalysisContext stamped(const tintora::AnalysisSettings& s, const std::string& id,
                                 const std::filesystem::path& folder = {}, const std::string& sid = "") {
    tintora::AnalysisContext c = tintora::context_at(s, kStamp, id, folder);
    if (!sid.empty()) {
        c.session_id = sid;
        // The file paths are built from the session ID, so they have to be worked out again once
        // it is replaced. Otherwise the context would name one session and point at the files of
        // another.
        c.files = tintora::analysis_files(folder, sid);
    }
    return c;
}

// The unit's entry point for one analysis at kStamp.
si::SingleImageResult single_report(const cv::Mat& sample, const tintora::AnalysisSettings& s,
                                    const std::filesystem::path& pdf, const std::string& id,
                                    si::SharedCharts* charts = nullptr) {
    // The context is stamped without a folder or session, because the report's path is handed over
    // separately as `pdf`.
    return si::analyze_and_generate(sample, s, stamped(s, id), pdf, charts);
}

// A folder of its own per test, removed afterwards.
class SingleImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fresh UUID keeps tests that run at the same time, or a folder left by an earlier
        // failure, from mixing their files. Several tests count the entries of this folder.
        dir_ = fs::path(TINTORA_BINARY_DIR) / "single_image_test" / tintora::uuid_v4();
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // After a failure the folder stays, so the PDFs and pictures that caused it can be looked
        // at.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

using tintora::test_pdf::pdf_pages;
using tintora::test_pdf::pdf_text;

// Compares bytes and folds no white space, so `part` must stand unbroken on one line of the
// extracted text.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

cv::Mat fabric(int w = 320, int h = 240) {
    return tintora::test_support::make_weave({w, h});
}

// A circular crop: BGRA with alpha 0 and black outside the inscribed circle.
cv::Mat circular_crop(const cv::Mat& bgr) {
    // The conversion gives each pixel alpha 255. Only pixels under the filled circle are copied to
    // `out`, so the rest keep zero in all four channels.
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat mask(bgr.size(), CV_8UC1, cv::Scalar(0));
    // The radius is half the shorter side: a 200 × 160 picture gets a circle of radius 80 around
    // (100, 80), with transparent strips to its left and right.
    cv::circle(mask, {bgr.cols / 2, bgr.rows / 2}, std::min(bgr.cols, bgr.rows) / 2, 255, -1);
    cv::Mat out(bgr.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    bgra.copyTo(out, mask);
    return out;
}

}  // namespace

TEST(SingleImagePoints, GivenPointsFirstThenRandomInAnyMode) {
    // Points may be given as objects with x and y or as plain pairs. The third has x = 999 in a
    // picture 200 wide, so it is dropped and its place is filled by a drawn point.
    const Json settings = {
        {"sampling_mode", "manual"},
        {"region_count", 5},
        {"sampling_points", Json::array({Json{{"x", 10}, {"y", 20}}, Json::array({30, 40}),
                                         Json{{"x", 999}, {"y", 5}}})}};
    const auto pts = si::choose_points(resolved(settings), 200, 100);
    ASSERT_EQ(pts.size(), 5u);  // 2 valid given (one is outside), 3 random, even in "manual"
    EXPECT_EQ(pts[0], (si::SamplingPoint{10, 20, true}));
    EXPECT_EQ(pts[1], (si::SamplingPoint{30, 40, true}));
    // The drawn points follow the given ones, carry `is_manual` false and must lie inside the 200
    // × 100 picture.
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(pts[i].is_manual);
        EXPECT_TRUE(si::is_point_valid(pts[i].x, pts[i].y, Json(), 200, 100));
    }
}

TEST(SingleImagePoints, MoreGivenThanWantedAndCountEdgeCases) {
    // Three valid points are given but two are wanted: the first two are kept in their order and
    // nothing is drawn.
    Json settings = {{"region_count", 2},
                     {"sampling_points", Json::array({Json::array({1, 1}), Json::array({2, 2}),
                                                      Json::array({3, 3})})}};
    const auto pts = si::choose_points(resolved(settings), 50, 50);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1], (si::SamplingPoint{2, 2, true}));

    // A count of zero wins over given points: the three from above are still in the settings, yet
    // the result is empty.
    settings["region_count"] = 0;
    EXPECT_TRUE(si::choose_points(resolved(settings), 50, 50).empty());
    settings["region_count"] = "3";  // integer text converts
    EXPECT_EQ(si::choose_points(resolved(settings), 50, 50).size(), 3u);
    settings["region_count"] = "many";
    EXPECT_THROW(si::choose_points(resolved(settings), 50, 50), std::invalid_argument);
    // A rectangle region: points stay inside it (edges inclusive).
    const Json rect = {
        {"region_count", 6},
        {"region_geometry", {{"type", "rect"}, {"x", 10}, {"y", 10}, {"w", 5}, {"h", 5}}}};
    // x = 10 with w = 5 allows 10 to 15, both ends included, and the same holds for y. The draw is
    // random, so the test checks bounds and not exact places.
    for (const auto& p : si::choose_points(resolved(rect), 100, 100)) {
        EXPECT_GE(p.x, 10);
        EXPECT_LE(p.x, 15);
        EXPECT_GE(p.y, 10);
        EXPECT_LE(p.y, 15);
    }
}

// `region_count` is one entry of the settings table read two ways: the colour unit takes an
// integral number only, the single-image unit converts.
TEST(SingleImageSettings, RegionCountConvertsAndFailsAsBefore) {
    // A row with an empty `error` expects `count` points, and any other row expects an exception
    // with exactly that text. Numbers are cut toward zero (2.9 gives 2), whereas text must be a
    // whole integer, so "2.5" is refused although the number 2.9 is taken.
    struct Case {
        Json posted;  // null: the key is absent
        long long count;
        std::string error;
    } cases[] = {
        {nullptr, 5, ""},
        {3, 3, ""},
        {2.9, 2, ""},
        {-2.5, 0, ""},  // −2 asked: nothing drawn
        {true, 1, ""},
        {false, 0, ""},
        {"  4 ", 4, ""},
        {"+2", 2, ""},
        {"many", 0, "region_count must be an integer"},
        {"2.5", 0, "region_count must be an integer"},
        {Json::array({3}), 0, "region_count must be an integer"},
        {1e30, 0, "region_count is out of range"},
    };
    for (const Case& c : cases) {
        Json record = Json::object();
        // A null row leaves the key out altogether, which tests the default of 5 and not a posted
        // null.
        if (!c.posted.is_null()) record["region_count"] = c.posted;
        // Reading the settings is outside the `try` below, so it has to accept even the bad
        // values. The conversion error belongs to `choose_points`.
        const tintora::AnalysisSettings typed = tintora::read_analysis_settings(record);
        if (c.error.empty()) {
            EXPECT_EQ(static_cast<long long>(si::choose_points(typed, 400, 300).size()),
                      std::max(0LL, c.count))
                << record.dump();
            continue;
        }
        try {
            si::choose_points(typed, 400, 300);
            // Reached only when the call above did not throw. Without this line a bad value that
            // was accepted would pass unnoticed.
            ADD_FAILURE() << record.dump() << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << record.dump();
        }
    }
    // The same entry stays strict for the colour unit.
    const auto typed = tintora::read_analysis_settings({{"region_count", 2.9}});
    // 2.9 is read into the record without complaint and gives two points in the single-image unit,
    // but the colour unit's `choose_points` refuses it. Changing how this entry is read affects
    // both units.
    EXPECT_THROW(tintora::color_unit::choose_points(typed.sampling, 400, 300),
                 std::invalid_argument);
    EXPECT_EQ(tintora::find_setting("region_count")->strictness, tintora::Strictness::Mixed);
}

// What the unit reads from the typed record: its defaults when nothing was posted, the
// lenient readings of text settings, the strict crop offsets, and the seed of the points.
TEST(SingleImageSettings, DefaultsLenientAndStrictReadsAndTheSeed) {
    // Pure white has known results: its XYZ is the white point itself, so a wrong illuminant shows
    // at once.
    const cv::Mat white(64, 64, CV_8UC3, cv::Scalar::all(255));
    const tintora::AnalysisSettings none;  // nothing posted
    EXPECT_EQ(si::choose_points(none, 64, 64).size(), 5u);
    const auto d65 = si::measure_points(white, {{32, 32, true}}, none);
    EXPECT_NEAR(d65[0].xyz[0], 95.047, 1e-3);  // relative to D65
    // The named report does not exist, and the reply must still be built. This lets the test look
    // at defaults without writing a PDF.
    const Json reply = si::build_single_reply(stamped(none, "TNTR_D"), none, "missing.pdf", {});
    EXPECT_EQ(reply["operator"], "Operator");
    // The letter T follows the report ID without a separator, so the ID "TNTR_D" gives
    // "TNTR_DT_EN.pdf".
    EXPECT_EQ(reply["fn_full"], "TNTR_DT_EN.pdf");

    // Texts that are not text are read in their JSON form: an operator 42 prints "42", a list
    // as language is not "tr", an illuminant 7 is no white point (D65 then).
    const auto odd = tintora::read_analysis_settings(
        {{"operator", 42}, {"report_lang", Json::array({"tr"})}, {"primary_illuminant", 7}});
    const Json odd_reply = si::build_single_reply(stamped(odd, "TNTR_D"), odd, "missing.pdf", {});
    EXPECT_EQ(odd_reply["operator"], "42");
    EXPECT_EQ(odd_reply["fn_receipt"], "TNTR_D_AYARLAR_EN.pdf");
    const auto seven = si::measure_points(white, {{32, 32, true}}, odd);
    // Exact equality is meant here: any adaptation step, even one from D65 to D65, could change
    // the last bits of the result.
    EXPECT_EQ(seven[0].xyz, tintora::color_unit::srgb_to_xyz({1, 1, 1}));  // not adapted
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seven[0].lab[c], d65[0].lab[c], kLabTol);

    // The crop offsets are read strictly.
    try {
        // Reading and measuring are both inside the `try`, so the test fixes the message and not
        // which of the two steps raises it.
        si::measure_points(white, {{1, 1, true}}, resolved({{"crop_offset_x", "a"}}));
        ADD_FAILURE() << "a text offset was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "setting 'crop_offset_x' must be a number, got \"a\"");
    }

    // The typed record's seed draws the points: the same seed, the same points.
    tintora::AnalysisSettings seeded = tintora::read_analysis_settings({{"region_count", 6}});
    // The seed is set on the typed record itself, after the posted settings have been read.
    seeded.sampling.draw_seed = 20261221;
    const auto a = si::choose_points(seeded, 400, 300);
    EXPECT_EQ(a, si::choose_points(seeded, 400, 300));
    seeded.sampling.draw_seed = 20261222;
    // Shows that the seed really reaches the draw. It holds for these two seeds, as different
    // seeds do not in general guarantee different points.
    EXPECT_NE(a, si::choose_points(seeded, 400, 300));
}

// Near the border the measuring disk keeps its centre and loses the pixels outside the picture;
// the mean is taken over those that are left.
TEST(SingleImageMeasure, BorderPointMeasuresTheCutDiskAroundItself) {
    // White for x <= 3, black beyond: a disk of r 12 centred on x = 3 (cut by the left edge)
    // has 94 white pixels; a disk moved inward to x = 12 would have none at the rim only.
    cv::Mat img(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
    // `colRange` excludes its end, so columns 0 to 3 become white.
    img.colRange(0, 4).setTo(cv::Scalar(255, 255, 255));
    int inside = 0, white = 0;
    for (int dy = -12; dy <= 12; ++dy)
        for (int dx = -12; dx <= 12; ++dx)
            if (dx * dx + dy * dy <= 144 && 3 + dx >= 0) {
                // Counts the pixels a cut disk has by the same rule, distance ≤ 12 and x ≥ 0. This
                // gives 302 pixels inside, 94 of them white. With y = 150 in a picture 300 high,
                // only the left edge cuts.
                ++inside;
                if (3 + dx <= 3) ++white;
            }
    const auto m = si::measure_points(img, {{3, 150, true}}, resolved(Json::object()));
    ASSERT_EQ(m.size(), 1u);
    // 255 × 94 / 302 is about 79.37, the plain mean of the remaining pixels. Dividing by the full
    // disk's area would give a lower value.
    EXPECT_NEAR(m[0].rgb[0], 255.0 * white / inside, 1e-9);
    EXPECT_EQ(m[0].pos, (std::array<int, 2>{3, 150}));
    // Crop offsets move the point into the crop before measuring.
    const auto shifted = si::measure_points(img, {{103, 250, true}},
                                            resolved({{"crop_offset_x", 100}, {"crop_offset_y", 100}}));
    EXPECT_NEAR(shifted[0].rgb[0], m[0].rgb[0], 1e-9);
    // (103, 250) less the offsets (100, 100) is (3, 150), the point measured above, but the
    // reported position stays as it was given.
    EXPECT_EQ(shifted[0].pos, (std::array<int, 2>{103, 250}));
}

TEST(SingleImageMeasure, TransparentDiskTakesTheCentrePixel) {
    cv::Mat img(100, 100, CV_8UC4, cv::Scalar(200, 200, 200, 0));
    // The centre differs from its surroundings, which tells "take the centre pixel" apart from a
    // mean over the transparent disk.
    img.at<cv::Vec4b>(50, 50) = cv::Vec4b(10, 20, 30, 0);
    const auto m = si::measure_points(img, {{50, 50, false}}, resolved(Json::object()));
    // The picture stores blue, green, red, so the bytes 10, 20, 30 come back as red 30, green 20,
    // blue 10.
    EXPECT_EQ(m[0].rgb, (si::Triple{30, 20, 10}));
    const cv::Mat crop = circular_crop(fabric(120, 120));
    // The circle has radius 60, so its edge is about 25 pixels from the corner and a disk of
    // radius 12 there meets transparent pixels alone. The corner pixel is black, hence zeros
    // throughout.
    const auto corner = si::measure_points(crop, {{0, 0, false}}, resolved(Json::object()));
    EXPECT_EQ(corner[0].rgb, (si::Triple{0, 0, 0}));
    EXPECT_EQ(corner[0].lab, (si::Triple{0, 0, 0}));
}

TEST(SingleImageMeasure, WhiteUnderEveryIlluminant) {
    const cv::Mat white(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    // White must come out as L* = 100 with a* and b* near 0 under each illuminant of the table,
    // because XYZ is adapted to the same white that CIELAB is then measured against.
    for (const auto& wp : tintora::color_unit::WHITE_POINTS) {
        const auto m = si::measure_points(white, {{32, 32, true}},
                                          resolved({{"primary_illuminant", std::string(wp.name)}}));
        EXPECT_NEAR(m[0].lab[0], 100, 1e-4) << wp.name;
        EXPECT_NEAR(m[0].lab[1], 0, 1e-3) << wp.name;
        EXPECT_NEAR(m[0].lab[2], 0, 1e-3) << wp.name;
        // The table holds its white points on a scale where Y is 1, while measured XYZ uses 100,
        // hence the factor.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[0].xyz[c], wp.xyz[c] * 100, 1e-2) << wp.name;
        EXPECT_NEAR(m[0].cmyk[3], 0, kLabTol);
    }
    // An unknown illuminant keeps D65: XYZ unadapted, CIELAB against the D65 white.
    const auto f11 = si::measure_points(white, {{32, 32, true}}, resolved({{"primary_illuminant", "F11"}}));
    const auto d65 = si::measure_points(white, {{32, 32, true}}, resolved({{"primary_illuminant", "D65"}}));
    const auto d65_xyz = tintora::color_unit::srgb_to_xyz({1, 1, 1});
    for (int c = 0; c < 3; ++c) {
        // Compared exactly, to show that XYZ under an unknown illuminant is the unadapted sRGB
        // conversion. Lab on the next line gets a tolerance.
        EXPECT_EQ(f11[0].xyz[c], d65_xyz[c]);
        EXPECT_NEAR(f11[0].lab[c], d65[0].lab[c], kLabTol);
    }
}

TEST(SingleImageMeasure, RejectsUnsupportedPictures) {
    // The list of points is empty here, so the picture has to be checked even when there is
    // nothing to measure. The cases are no pixels at all, a single channel and, through the
    // report's entry point, 16-bit channels.
    EXPECT_THROW(si::measure_points(cv::Mat(), {}, resolved(Json::object())), std::invalid_argument);
    EXPECT_THROW(si::measure_points(cv::Mat(4, 4, CV_8UC1), {}, resolved(Json::object())),
                 std::invalid_argument);
    EXPECT_THROW(
        single_report(cv::Mat(4, 4, CV_16UC3), resolved(Json::object()), "x.pdf", "ID"),
        std::invalid_argument);
}

TEST_F(SingleImage, ReportHasEveryBlockAndLeavesNoChartFiles) {
    const fs::path pdf = dir_ / "a_report.pdf";
    const Json settings = {
        {"operator", "Ayşe <QC>"}, {"region_count", 3}, {"primary_illuminant", "D50"}};
    const cv::Mat sample = fabric();
    // Copying a `cv::Mat` shares its pixels, so only a deep copy can reveal that the analysis
    // wrote into its input.
    const cv::Mat untouched = sample.clone();
    const auto result =
        single_report(sample, resolved(settings), pdf, "TNTR_261220_140509");
    EXPECT_EQ(cv::norm(sample, untouched, cv::NORM_INF), 0.0);  // the input stays as it was
    EXPECT_EQ(result.output_path, pdf);
    EXPECT_EQ(result.points.size(), 3u);
    ASSERT_TRUE(fs::exists(pdf));
    const std::string text = pdf_text(pdf);
    // The operator's name has angle brackets and a non-ASCII letter: it must be printed as typed
    // and not be taken for markup.
    for (const char* part : {"Single Image Analysis Report",
                             "Corvanta",
                             "Primary Illuminant: D50",
                             "2026-12-20 14:05:09",
                             "Ayşe <QC>",
                             "TNTR_261220_140509",
                             tintora::kVersion,
                             "Color Metrics",
                             "RGB Values",
                             "Position",
                             "Lab* Values (D50)",
                             "Detailed Lab* Color Space Analysis",
                             "L* (Lightness)",
                             "Lab* Visualizations",
                             "XYZ Values (D50)",
                             "CMYK Values",
                             "Visualizations",
                             "Sample Image with Analysis Points",
                             "Spectral Analysis (Spectral Proxy)",
                             "Histograms (RGB)",
                             "Fourier Domain Analysis",
                             "Fourier Metrics",
                             "Analysis Summary & Recommendations"})
        EXPECT_TRUE(has(text, part)) << part;
    // Only the report stays in the folder: the charts and their run folders are gone.
    int entries = 0;
    // The loop only counts, and the cast to void keeps the compiler from warning about the unused
    // `e`.
    for (const auto& e : fs::directory_iterator(dir_)) ++entries, (void)e;
    EXPECT_EQ(entries, 1);
}

TEST_F(SingleImage, NoMeasurementsStillGivesCoverSampleHistogramAndFourier) {
    const fs::path pdf = dir_ / "b_report.pdf";
    // With no points there is nothing to list, chart or sum up, so the colour tables, the spectral
    // part and the summary must vanish. What is computed from the picture itself stays.
    single_report(fabric(), resolved({{"region_count", 0}}), pdf, "TNTR_X");
    const std::string text = pdf_text(pdf);
    EXPECT_TRUE(has(text, "Single Image Analysis Report"));
    EXPECT_TRUE(has(text, "Visualizations"));
    EXPECT_TRUE(has(text, "Histograms (RGB)"));
    EXPECT_TRUE(has(text, "Fourier Domain Analysis"));
    EXPECT_FALSE(has(text, "Color Metrics"));
    EXPECT_FALSE(has(text, "Spectral Analysis"));
    EXPECT_FALSE(has(text, "Analysis Summary"));
}

TEST_F(SingleImage, LanguageAndSectionVariants) {
    // For each set of settings, the texts the report must contain and those it must not. The
    // absent ones matter as much, since a section that is switched off must not leave its heading
    // behind.
    struct Case {
        Json settings;
        std::vector<std::string> present, absent;
    } cases[] = {
        // Any language but "tr" is English; the position column is then headed "Point".
        {{{"report_lang", "de"}},
         {"RGB Values", "Point", "Lab* Values (D65)"},
         {"Position", "Nokta"}},
        {{{"report_lang", "tr"}},
         {"Tek Görüntü Analiz Raporu", "Nokta", "Lab* Değerleri (D65)", "XYZ Değerleri (D65)",
          "CMYK Değerleri", "Analiz Noktaları ile Numune Görüntüsü", "Analiz Özeti ve Öneriler",
          "Single Image Analysis Report"},  // the page header stays English
         {"Position"}},
        // A list is not a record: every section counts as on.
        {{{"sections", Json::array({"rgb"})}},
         {"RGB Values", "CMYK Values", "Lab* Visualizations"},
         {}},
        // Without visualizations the Lab chart goes, the heading stays for the other pictures.
        {{{"sections", {{"visualizations", false}}}},
         {"Visualizations", "Sample Image with Analysis Points", "Spectral Analysis"},
         {"Lab* Visualizations"}},
        {{{"sections",
           {{"rgb", false},
            {"lab", false},
            {"xyz", false},
            {"cmyk", false},
            {"spectral", false},
            {"histograms", false},
            {"fourier", false},
            {"recommendations_color", false}}}},
         {"Visualizations", "Sample Image with Analysis Points"},
         {"Color Metrics", "RGB Values", "Histograms", "Fourier", "Spectral", "Analysis Summary"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case writes its own file (v0.pdf, v1.pdf and so on), so a run that wrote nothing
        // cannot be mistaken for the report of the case before it.
        const fs::path pdf = dir_ / ("v" + std::to_string(n++) + ".pdf");
        single_report(fabric(), resolved(c.settings), pdf, "TNTR_V");
        const std::string text = pdf_text(pdf);
        for (const auto& p : c.present) EXPECT_TRUE(has(text, p)) << c.settings.dump() << ": " << p;
        for (const auto& p : c.absent) EXPECT_FALSE(has(text, p)) << c.settings.dump() << ": " << p;
    }
}

TEST_F(SingleImage, FlatSampleHasNoPeaksTable) {
    const fs::path pdf = dir_ / "flat.pdf";
    // A picture of one colour has no frequencies apart from its constant part, so there are no
    // peaks to list. The spectrum and the metrics must still be there, without an empty table.
    single_report(cv::Mat(96, 96, CV_8UC3, cv::Scalar(90, 120, 160)), resolved(Json::object()),
                             pdf, "TNTR_F");
    const std::string text = pdf_text(pdf);
    EXPECT_TRUE(has(text, "Fourier Metrics"));
    EXPECT_TRUE(has(text, "2D FFT Power Spectrum"));
    EXPECT_FALSE(has(text, "Frequency Peaks"));
}

TEST_F(SingleImage, CircularCropMarksInColourOutsideBlack) {
    const fs::path pdf = dir_ / "circle.pdf";
    const cv::Mat crop = circular_crop(fabric(240, 240));
    // Two points are wanted and one is given at the centre, so the picture gets one mark of each
    // kind.
    single_report(
        crop, resolved({{"region_count", 2}, {"sampling_points", Json::array({Json::array({120, 120})})}}),
        pdf, "TNTR_C");
    ASSERT_GE(pdf_pages(pdf), 3);
    // The page with the marked sample: find the green (given) and orange (random) marks.
    int found_page = 0;
    // Starts after the cover and stops at the first page that shows both colours.
    for (int page = 2; page <= pdf_pages(pdf) && !found_page; ++page) {
        const cv::Mat img = tintora::test_pdf::render_page(pdf, page, 60, dir_);
        cv::Mat green, orange;
        // Bounds in blue, green, red order, 20 either side of (94, 197, 34) for green and of (22,
        // 115, 249) for orange, whose red is capped at 255. The margin allows for colours that
        // blend at the edges when the page is rendered.
        cv::inRange(img, cv::Scalar(74, 177, 14), cv::Scalar(114, 217, 54), green);
        cv::inRange(img, cv::Scalar(2, 95, 229), cv::Scalar(42, 135, 255), orange);
        // More than five pixels of each colour are asked for, so a few stray pixels of a similar
        // shade do not count as a mark.
        if (cv::countNonZero(green) > 5 && cv::countNonZero(orange) > 5) found_page = page;
    }
    EXPECT_GT(found_page, 0);
}

// Two reports are built at once with the same ID and time stamp, so neither of these can keep the
// runs' temporary chart files apart.
TEST_F(SingleImage, TwoRunsWithOneReportIdInTheSameSecond) {
    const std::string id = "TNTR_261220_140509";
    // Only the output path depends on `k`; everything else is the same for both runs.
    auto one = [&](int k) {
        const fs::path pdf = dir_ / ("run" + std::to_string(k) + "_report.pdf");
        single_report(fabric(), resolved({{"region_count", 4}}), pdf, id);
        return pdf;
    };
    auto a = std::async(std::launch::async, one, 1);
    auto b = std::async(std::launch::async, one, 2);
    // Both `get()` calls finish before the loop body starts, so neither PDF is read while a run is
    // still going. An exception thrown in a run is raised again here.
    for (const fs::path& pdf : {a.get(), b.get()}) {
        const std::string text = pdf_text(pdf);
        EXPECT_TRUE(has(text, "Spectral Analysis (Spectral Proxy)")) << pdf;
        EXPECT_TRUE(has(text, "Lab* Visualizations")) << pdf;
        EXPECT_TRUE(has(text, "Analysis Summary")) << pdf;
    }
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir_)) ++entries, (void)e;
    // Just the two reports remain: neither run may leave chart files behind.
    EXPECT_EQ(entries, 2);
}

TEST_F(SingleImage, ResultImagesReceiptAndReply) {
    const std::string sid = tintora::uuid_v4();
    const cv::Mat sample = circular_crop(fabric(200, 160));
    const Json settings = {{"report_lang", "tr"}, {"operator", "Mehmet"}};
    const Json images = si::save_single_image_visualizations(sid, sample, resolved(settings), dir_);
    // Fatal because `names` has three entries and the loop below indexes it by position.
    ASSERT_EQ(images.size(), 3u);
    // The order matters: the images must come out in this sequence, which is not alphabetical, so
    // a JSON type that sorts its keys would fail here.
    const char* names[] = {"histogram_single", "spectral_single", "fourier_single"};
    int i = 0;
    for (auto it = images.begin(); it != images.end(); ++it, ++i) {
        EXPECT_EQ(it.key(), names[i]);
        EXPECT_EQ(it.value(), "/api/report_image/" + sid + "/" + names[i]);
        // The URL ends in the session ID and the image name, while the file on disk joins the two
        // with "_img_". Both must keep using the same name.
        EXPECT_FALSE(cv::imread((dir_ / (sid + "_img_" + names[i] + ".png")).string()).empty());
    }
    const fs::path receipt = dir_ / (sid + "_receipt.pdf");
    si::generate_single_receipt(receipt, resolved(settings), stamped(resolved(settings), "TNTR_R"), sample);
    EXPECT_GE(pdf_pages(receipt), 1);

    const fs::path report = dir_ / (sid + "_report.pdf");
    single_report(sample, resolved(settings), report, "TNTR_R");
    // The report is written before the reply is built, because `report_size` is taken from the
    // file. The images object is passed in and must come back unchanged.
    const Json reply = si::build_single_reply(stamped(resolved(settings), "TNTR_R", dir_, sid), resolved(settings), report, images);
    EXPECT_EQ(reply["success"], true);
    // There is no second picture to compare with, so the reply says COMPLETE and not an accept or
    // reject, and the colour score is 0.
    EXPECT_EQ(reply["decision"], "COMPLETE");
    EXPECT_EQ(reply["color_score"], 0);
    EXPECT_EQ(reply["single_image_mode"], true);
    EXPECT_EQ(reply["pdf_url"], "/api/download_report/merged/" + sid);
    EXPECT_EQ(reply["receipt_url"], "/api/download_receipt/" + sid);
    EXPECT_EQ(reply["report_date"], "2026-12-20");
    EXPECT_EQ(reply["report_time"], "14:05:09");
    EXPECT_EQ(reply["operator"], "Mehmet");
    EXPECT_EQ(reply["fn_full"], "TNTR_RT_TR.pdf");
    EXPECT_EQ(reply["fn_receipt"], "TNTR_R_AYARLAR_TR.pdf");
    EXPECT_EQ(reply["images"], images);
    const std::string size = reply["report_size"];
    EXPECT_EQ(size.substr(size.size() - 3), " MB");
    // Two decimals are shown, so a missing or nearly empty report would read "0.00 MB".
    EXPECT_NE(size, "0.00 MB");

    // A broken picture loses its images, never the call.
    const Json none = si::save_single_image_visualizations(sid, cv::Mat(), resolved(settings), dir_);
    EXPECT_TRUE(none.empty());
}

TEST_F(SingleImage, WholeModeWritesReportReceiptImagesAndReply) {
    const std::string sid = tintora::uuid_v4();
    // The whole mode in one call. It gets no output paths as such: they come from the context,
    // which is why that is stamped with the folder and the session ID.
    const Json reply =
        si::run_single_image_mode(fabric(), resolved({{"operator", "Ali"}}),
                                  stamped(resolved({{"operator", "Ali"}}), "TNTR_W", dir_, sid));
    EXPECT_EQ(reply["decision"], "COMPLETE");
    EXPECT_EQ(reply["images"].size(), 3u);
    EXPECT_EQ(reply["fn_full"], "TNTR_WT_EN.pdf");
    // The file is looked up by its expected name, so this also checks that the report was written
    // under the session's path.
    EXPECT_GE(pdf_pages(dir_ / (sid + "_report.pdf")), 3);
    EXPECT_TRUE(has(pdf_text(dir_ / (sid + "_receipt.pdf")), "TNTR_W"));
}

TEST(SingleImageChart, SpectralProxyFile) {
    // This chart goes to a gallery folder in the build tree and not to a per-test folder, so it
    // stays after the run.
    const fs::path path = fs::path(TINTORA_BINARY_DIR) / "chart_gallery" / "single_spectral.png";
    fs::create_directories(path.parent_path());
    si::plot_single_spectral_proxy({0.8, 0.5, 0.2}, path);
    const cv::Mat img = cv::imread(path.string());
    ASSERT_FALSE(img.empty());
    // The width may be at most 7 × 300 + 2 = 2102 pixels.
    EXPECT_LE(img.cols, 7 * 300 + 2);
}

// A deferred part of a story lays out exactly as its blocks would have in its place, and a
// part that comes out empty leaves no trace (same words at the same places, same pages).
TEST_F(SingleImage, DeferredBlocksLayOutAsTheirBlocksInPlace) {
    namespace pdf = tintora::pdf;
    auto para = [](const std::string& text) {
        return pdf::text_paragraph(text, pdf::default_styles().body_text);
    };
    // Forty numbered lines come first, so the deferred part starts well below the top of the story
    // and its place depends on what was laid out before it.
    auto filler = [&] {
        std::vector<pdf::BlockPtr> blocks;
        for (int i = 0; i < 40; ++i) blocks.push_back(para("Line " + std::to_string(i)));
        return blocks;
    };
    // Builds the story as a PDF and returns its words with their coordinates, page by page.
    // Comparing two such texts compares wording, position and page breaks at once.
    auto layout = [&](const std::vector<pdf::BlockPtr>& story, const std::string& name) {
        const fs::path file = dir_ / (name + ".pdf");
        pdf::Document doc;
        doc.build(file, story);
        // The words and their boxes; the head holds the creation time.
        const std::string out =
            tintora::test_pdf::run("pdftotext -bbox " + tintora::test_pdf::quoted(file) + " -");
        // If there is no <doc> the output is returned as it is, so the comparison still has
        // something to show.
        const auto body = out.find("<doc>");
        return body == std::string::npos ? out : out.substr(body);
    };
    // A function and not a list, since `DeferredBlocks` takes a callable that makes the blocks. It
    // mixes a page break, a group that must stay together and a loose paragraph, which all act on
    // the page flow.
    auto inner = [&] {
        return std::vector<pdf::BlockPtr>{
            pdf::page_break(),
            pdf::keep_together({para("Deferred heading"), pdf::spacer(20), para("Deferred body")}),
            para("Deferred tail")};
    };
    // `filler` is called once per story, so the two layouts work on separate blocks and cannot
    // affect each other through shared ones.
    std::vector<pdf::BlockPtr> plain = filler(), deferred = filler();
    for (auto& b : inner()) plain.push_back(b);
    deferred.push_back(std::make_shared<si::DeferredBlocks>(inner));
    // The closing paragraph shows where the part before it ended: any extra or lost space would
    // move its box.
    plain.push_back(para("After"));
    deferred.push_back(para("After"));
    EXPECT_EQ(layout(deferred, "deferred"), layout(plain, "plain"));

    std::vector<pdf::BlockPtr> without = filler(), empty = filler();
    without.push_back(para("After"));
    // The callable returns no blocks at all. If the deferred part still took up space or started a
    // page, "After" would land elsewhere than in the story without it.
    empty.push_back(std::make_shared<si::DeferredBlocks>([] { return std::vector<pdf::BlockPtr>{}; }));
    empty.push_back(para("After"));
    EXPECT_EQ(layout(empty, "empty"), layout(without, "without"));
}

// The result images drawn beside the report (shared charts) are the very pictures drawn alone:
// in English (the report's charts reused), in Turkish (drawn again under English titles) and
// for a circular crop (its own Fourier analysis of the colour channels).
TEST_F(SingleImage, SharedChartsGiveTheImagesDrawnAlone) {
    // The last case switches the Fourier and histogram sections off, so the report has no need of
    // those charts, yet all three result images must still be produced and be the same.
    struct Case {
        const char* name;
        cv::Mat sample;
        Json settings;
    } cases[] = {
        {"en", fabric(200, 150), Json::object()},
        {"tr", fabric(200, 150), {{"report_lang", "tr"}}},
        {"circle", circular_crop(fabric(160, 160)), Json::object()},
        {"no report charts", fabric(120, 90), {{"sections", {{"fourier", false}, {"histograms", false}}}}},
    };
    for (const Case& c : cases) {
        const auto typed = tintora::read_analysis_settings(c.settings);
        // Both runs use the session name "s" and so the same file names. Separate folders keep the
        // second run from overwriting the first.
        const fs::path alone = dir_ / (std::string("alone_") + c.name);
        const fs::path shared = dir_ / (std::string("shared_") + c.name);
        fs::create_directories(alone);
        fs::create_directories(shared);
        const Json a = si::save_single_image_visualizations("s", c.sample, typed, alone);
        Json b;
        {
            // The inner block limits the life of `charts`: it outlives both calls that hold a
            // pointer to it and is gone before the files are compared.
            si::SharedCharts charts(c.sample, typed, true);
            // The report runs first with the shared charts, and the result images then draw on the
            // same object.
            single_report(c.sample, typed, shared / "r.pdf", "TNTR_S", &charts);
            b = si::save_single_image_visualizations("s", c.sample, typed, shared, &charts);
        }
        // Names and URLs must agree as well as pixels. They can be compared directly because both
        // runs use the same session name.
        EXPECT_EQ(a, b) << c.name;
        for (const char* name : {"histogram_single", "spectral_single", "fourier_single"}) {
            const std::string file = std::string("s_img_") + name + ".png";
            const auto bytes_a = tintora::read_file(alone / file), bytes_b = tintora::read_file(shared / file);
            // Fatal because the next line dereferences both results, which hold nothing if a file
            // could not be read.
            ASSERT_TRUE(bytes_a && bytes_b) << c.name << " " << name;
            // The files are compared byte for byte. EXPECT_TRUE is used in place of EXPECT_EQ so
            // that a mismatch does not print whole PNG files into the log.
            EXPECT_TRUE(*bytes_a == *bytes_b) << c.name << " " << name;
        }
    }
}
