// The colour measurement over real HTTP: flat colours whose CIELAB is known, measured with
// `lab_precision` "exact" and "8bit", and under a primary illuminant other than D65.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "support/service_suite.hpp"

using namespace tintora;
using namespace tintora::test_support;
using namespace tintora::color_unit;

namespace {

using Rgb = std::array<int, 3>;

// Reference and sample colours (R, G, B): dark, near-neutral and saturated pairs. The first one
// reads ΔE00 1.90 (PASS) through the 8-bit conversion; its exact figure is 2.52 (CONDITIONAL).
const std::pair<Rgb, Rgb> kPairs[] = {
    {{240, 240, 235}, {238, 240, 240}}, {{5, 5, 5}, {8, 6, 5}},
    {{20, 12, 10}, {18, 14, 10}},       {{30, 30, 34}, {28, 31, 33}},
    {{12, 25, 40}, {14, 24, 42}},       {{128, 128, 128}, {129, 127, 128}},
    {{200, 200, 200}, {198, 201, 199}}, {{250, 250, 250}, {247, 249, 252}},
    {{90, 92, 88}, {91, 90, 92}},       {{160, 158, 162}, {158, 160, 161}},
    {{255, 0, 0}, {250, 10, 5}},        {{0, 255, 0}, {10, 245, 20}},
    {{0, 0, 255}, {15, 5, 240}},        {{255, 255, 0}, {250, 245, 20}},
    {{255, 0, 255}, {240, 10, 250}},    {{0, 255, 255}, {10, 250, 240}},
    {{200, 30, 60}, {205, 35, 55}},     {{30, 120, 200}, {35, 118, 195}},
    {{240, 160, 20}, {236, 165, 25}},   {{100, 40, 140}, {104, 42, 136}},
    {{60, 140, 60}, {62, 136, 64}},     {{180, 120, 90}, {178, 124, 88}},
    {{220, 200, 170}, {222, 198, 172}}, {{70, 50, 40}, {72, 48, 42}},
    {{10, 60, 30}, {12, 58, 33}},       {{245, 235, 240}, {243, 237, 238}},
    {{140, 10, 20}, {136, 14, 22}},     {{2, 2, 30}, {4, 3, 26}},
    {{250, 128, 114}, {247, 130, 118}}, {{64, 224, 208}, {60, 228, 204}},
};
// The 30 pairs fill six columns and five rows. Both mosaic and tile_centres derive positions from
// these two numbers, so a change here moves the painted tiles and the measured points together.
constexpr int kCols = 6, kTile = 100;
// Allowed error per L*, a*, b* or ΔE figure in the "exact" tests. It is far below the 0.62 ΔE00
// gap between the two readings of the first pair, so an 8-bit reading cannot pass there as an
// exact one.
constexpr double kLabTolerance = 0.01;

// One flat tile per pair, six to a row: 600 × 500 pixels, sampling radius 20.
cv::Mat mosaic(bool sample) {
    // Fills tile i at column i % 6, row i / 6, so the pair at index 7 lands at x = 100, y = 100.
    // The row count is rounded up: 30 pairs give (30 + 5) / 6 = 5 rows, and a 31st would open a
    // sixth. The matrix starts uninitialised, so tiles beyond the last pair would hold arbitrary
    // pixels.
    const int n = static_cast<int>(std::size(kPairs));
    cv::Mat img(((n + kCols - 1) / kCols) * kTile, kCols * kTile, CV_8UC3);
    for (int i = 0; i < n; ++i) {
        const Rgb& c = sample ? kPairs[i].second : kPairs[i].first;
        // The table holds R, G, B while OpenCV pictures hold B, G, R, hence the reversed indices
        // in the fill colour.
        img(cv::Rect((i % kCols) * kTile, (i / kCols) * kTile, kTile, kTile))
            .setTo(cv::Scalar(c[2], c[1], c[0]));
    }
    return img;
}

// Walks the pairs in the same order as mosaic, which is what lets the tests treat reply region i
// as pair i. Index 7 gives (150, 150); a radius of 20 around it stays within 130 to 170, well
// inside the tile that spans 100 to 199, so no neighbouring colour is mixed in.
Json tile_centres() {
    Json pts = Json::array();
    for (int i = 0; i < static_cast<int>(std::size(kPairs)); ++i)
        pts.push_back({(i % kCols) * kTile + kTile / 2, (i / kCols) * kTile + kTile / 2});
    return pts;
}

// The expected CIELAB, worked out directly from the table colour without a picture or a server:
// channels scaled to 0..1, converted to XYZ, adapted to the illuminant, then related to that same
// illuminant's white. Adaptation and white point must name the same illuminant, or a neutral grey
// would not come out with a* and b* near zero. The name has to be one that find_white_point knows.
Triple exact_lab(const Rgb& c, const char* illuminant = "D65") {
    const Triple xyz = srgb_to_xyz({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
    return xyz_to_lab(adapt_to_illuminant(xyz, illuminant), *find_white_point(illuminant));
}

// Sends one pixel through OpenCV's 8-bit conversion and undoes its packing, where L* is stretched
// from 0..100 to 0..255 and a* and b* are shifted by 128. A stored (128, 128, 128) reads as L*
// 50.2, a* 0, b* 0. One stored step is about 0.39 in L* and a whole unit in a* and b*, which is
// why close pairs can read differently from the exact path.
Triple eight_bit_lab(const Rgb& c) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(c[2], c[1], c[0])), lab;
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    const cv::Vec3b v = lab.at<cv::Vec3b>(0, 0);
    return {v[0] * 100.0 / 255.0, v[1] - 128.0, v[2] - 128.0};
}

// The component index is appended to the message, so a failure in a* of the third pair ends in
// "pair 3 component 1".
void expect_lab(const Json& got, const Triple& want, double tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k].get<double>(), want[k], tolerance) << what << k;
}

// A reply without what names the analysis (and the seed itself): nothing measured differs.
Json without_identity(Json reply) {
    // Works on its own copy, so a caller can still follow the URLs in the reply it passed. Erasing
    // a key that is absent does nothing, which lets one list serve replies with different sets of
    // reports. A new field that differs from run to run has to be added here, or the tests that
    // compare whole replies will fail.
    for (const char* key : {"session_id", "report_id", "report_date", "report_time", "pdf_url",
                            "receipt_url", "color_report_url", "pattern_report_url", "images",
                            "fn_full", "fn_color", "fn_pattern", "fn_receipt", "sampling_seed",
                            "report_size", "color_report_size", "pattern_report_size"})
        reply.erase(key);
    return reply;
}

// One running service and one encoded mosaic pair are shared by the whole suite, so the tests must
// leave all three unchanged. Each test sends its own settings with its request.
class Measurement : public PairServiceSuite<Measurement> {
  protected:
    // The tiles are encoded as PNG because it is lossless: the expected values come straight from
    // kPairs, so the server has to decode exactly those colours.
    static void SetUpTestSuite() {
        start({64, 64});
        mosaic_ref_ = new std::string(png_bytes(mosaic(false)));
        mosaic_sample_ = new std::string(png_bytes(mosaic(true)));
    }
    static void TearDownTestSuite() {
        stop();
        delete mosaic_ref_;
        delete mosaic_sample_;
    }

    // The mosaic pair measured at every tile centre with `extra` settings on top.
    static Json analyze_mosaic(const Json& extra) {
        // Settings are layered: the defaults, then manual sampling with one point per pair, then
        // the caller's keys last so that they win. region_count and the number of points come from
        // the same table and stay equal.
        Json settings = with_keys(Json::parse(default_settings()),
                                  {{"sampling_mode", "manual"},
                                   {"region_count", static_cast<int>(std::size(kPairs))},
                                   {"sampling_points", tile_centres()}});
        settings = with_keys(settings, extra);
        auto res = service_->client().Post(
            "/api/analyze", pair_analysis_form(*mosaic_ref_, *mosaic_sample_, settings.dump()));
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns Json. The early return keeps a failed connection from
        // being dereferenced.
        EXPECT_TRUE(res);
        if (!res) return Json::object();
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }

    static inline std::string* mosaic_ref_ = nullptr;
    static inline std::string* mosaic_sample_ = nullptr;
};

}  // namespace

// Checks each figure of the reply against the colour functions applied directly to the table
// colours: both Lab triples, the three difference formulas, the mean, and then the wording in the
// two PDFs.
TEST_F(Measurement, ExactLabAndDifferencesOfFlatColours) {
    const Json reply = analyze_mosaic({{"lab_precision", "exact"}});
    const Json& regions = reply["color_regions"];
    // This has to stop the test on a mismatch, since the loop below indexes the regions by pair
    // number.
    ASSERT_EQ(regions.size(), std::size(kPairs));
    double sum = 0.0;
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        const Triple ref = exact_lab(kPairs[i].first), sam = exact_lab(kPairs[i].second);
        const std::string what = "pair " + std::to_string(i + 1) + " component ";
        expect_lab(regions[i]["ref_lab"], ref, kLabTolerance, what);
        expect_lab(regions[i]["sam_lab"], sam, kLabTolerance, what);
        EXPECT_NEAR(regions[i]["de76"].get<double>(), deltaE76(ref, sam), kLabTolerance) << what;
        EXPECT_NEAR(regions[i]["de94"].get<double>(), deltaE94(ref, sam), kLabTolerance) << what;
        EXPECT_NEAR(regions[i]["de00"].get<double>(), deltaE2000(ref, sam), kLabTolerance) << what;
        // The mean is built from the unrounded differences, so it does not inherit any rounding of
        // the per-region figures in the reply.
        sum += deltaE2000(ref, sam);
    }
    EXPECT_NEAR(reply["mean_de00"].get<double>(), sum / std::size(kPairs), kLabTolerance);
    // The first pair is pinned to a literal number as well, so the test does not rest only on the
    // functions that supply the other expected values. With its 8-bit reading of 1.90 it falls on
    // the other side of the PASS bound, so the status also shows which conversion was used.
    EXPECT_NEAR(regions[0]["de00"].get<double>(), 2.52, 0.005);
    EXPECT_EQ(regions[0]["status"], "CONDITIONAL");

    // The receipt and the colour report say how the colour was measured.
    const std::string receipt =
        downloaded_pdf_text(*service_, reply["receipt_url"].get<std::string>(), "exact_receipt");
    EXPECT_NE(receipt.find("Lab: exact"), std::string::npos);
    const std::string report = downloaded_pdf_text(
        *service_, reply["color_report_url"].get<std::string>(), "exact_color");
    EXPECT_NE(report.find("exact"), std::string::npos);
}

// Expects the server's readings to match OpenCV's own conversion pixel for pixel, then compares a
// whole reply with one whose settings leave lab_precision out.
TEST_F(Measurement, EightBitReadsOpenCvsConversionAndSaysSo) {
    const Json reply = analyze_mosaic({{"lab_precision", "8bit"}});
    const Json& regions = reply["color_regions"];
    ASSERT_EQ(regions.size(), std::size(kPairs));
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        const std::string what = "pair " + std::to_string(i + 1) + " component ";
        // Half a hundredth leaves room for values rounded to two decimals: a stored L* of 240 is
        // 94.1176 and would still match as 94.12.
        expect_lab(regions[i]["ref_lab"], eight_bit_lab(kPairs[i].first), 0.005, what);
        expect_lab(regions[i]["sam_lab"], eight_bit_lab(kPairs[i].second), 0.005, what);
    }
    EXPECT_NEAR(regions[0]["de00"].get<double>(), 1.90, 0.005);
    EXPECT_EQ(regions[0]["status"], "PASS");
    // "8bit" is the reading of an analysis that does not ask: the same reply.
    EXPECT_EQ(without_identity(reply), without_identity(analyze_mosaic(Json::object())));
    const std::string receipt =
        downloaded_pdf_text(*service_, reply["receipt_url"].get<std::string>(), "eight_receipt");
    EXPECT_NE(receipt.find("Lab: 8-bit, compatible"), std::string::npos);
}

// Both illuminants are tested while D50 is the primary one. Regions and the overall mean must
// follow D50, while the D65 row must keep its own figures.
TEST_F(Measurement, APrimaryIlluminantJudgesUnderItsOwnWhite) {
    const Json reply = analyze_mosaic({{"lab_precision", "exact"},
                                       {"primary_illuminant", "D50"},
                                       {"test_illuminants", {"D65", "D50"}}});
    const Json& regions = reply["color_regions"];
    ASSERT_EQ(regions.size(), std::size(kPairs));
    // Two sums over the same pairs, one per illuminant. The first is expected both in the D50 row
    // and as the reply's overall mean, the second only in the D65 row.
    double d50 = 0.0, d65 = 0.0;
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        const Triple ref = exact_lab(kPairs[i].first, "D50"), sam = exact_lab(kPairs[i].second, "D50");
        expect_lab(regions[i]["ref_lab"], ref, kLabTolerance, "D50 ref " + std::to_string(i + 1));
        EXPECT_NEAR(regions[i]["de00"].get<double>(), deltaE2000(ref, sam), kLabTolerance);
        d50 += deltaE2000(ref, sam);
        d65 += deltaE2000(exact_lab(kPairs[i].first), exact_lab(kPairs[i].second));
    }
    const double n = static_cast<double>(std::size(kPairs));
    ASSERT_EQ(reply["illuminant_data"].size(), 2u);
    // Rows are read by position, in the order in which test_illuminants named them: D65 first, D50
    // second. The check on row50's name stops the test if that order changes, before any figures
    // are compared against the wrong illuminant.
    const Json& row65 = reply["illuminant_data"][0];
    const Json& row50 = reply["illuminant_data"][1];
    ASSERT_EQ(row50["illuminant"], "D50");
    EXPECT_NEAR(row50["mean_de00"].get<double>(), d50 / n, kLabTolerance);
    EXPECT_NEAR(reply["mean_de00"].get<double>(), d50 / n, kLabTolerance);
    EXPECT_NEAR(row65["mean_de00"].get<double>(), d65 / n, kLabTolerance);
    // The D50 row's CSI is the pictures' CSI under D50, not the unit's D65 index.
    EXPECT_NE(row50["csi"], reply["csi_value"]);
}

// Grid sampling takes its regions from the division into cells, so the seed must have no influence
// on any measured value. The first seed's reply becomes the reference and the other four must
// equal it in full.
TEST_F(Measurement, GridRepliesAreTheSameAtEverySeed) {
    const std::filesystem::path ready = std::filesystem::path(TINTORA_SOURCE_DIR) / "static" /
                                        "READYTOTEST";
    const std::string ref = read_file(ready / "1.png").value();
    const std::string sample = read_file(ready / "2.png").value();
    Json first;
    for (int seed : {1, 2, 3, 1000, 987654321}) {
        const Json settings = with_keys(Json::parse(default_settings()),
                                        {{"sampling_mode", "grid"},
                                         {"region_count", 16},
                                         {"lab_precision", "exact"},
                                         {"sampling_seed", seed}});
        auto res = service_->client().Post("/api/analyze",
                                           pair_analysis_form(ref, sample, settings.dump()));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        // The identity fields include the seed itself, so without this step no two replies could
        // be equal.
        const Json reply = without_identity(Json::parse(res->body));
        // A default-constructed Json is null, which marks the first pass. The checks on the grid's
        // contents run only then, because equality carries them over to the later replies.
        if (first.is_null()) {
            first = reply;
            ASSERT_EQ(first["color_regions"].size(), 16u);
            ASSERT_TRUE(first["color_regions"][0].contains("cell"));
            const Json& rep = first["repeatability"];
            EXPECT_EQ(rep["cells"], 16);
            // ci95_de00 holds the lower bound first and the upper second, and the mean has to lie
            // between them, ends included.
            EXPECT_LE(rep["ci95_de00"][0].get<double>(), first["mean_de00"].get<double>());
            EXPECT_GE(rep["ci95_de00"][1].get<double>(), first["mean_de00"].get<double>());
        } else {
            EXPECT_EQ(reply, first) << "seed " << seed;
            EXPECT_EQ(reply["decision"], first["decision"]) << "seed " << seed;
        }
    }
}

// Each case pairs a bad value with the way the message must print it: strings keep their quotes,
// while a number and null appear bare. "Exact" shows that the choice is case-sensitive, and null
// shows that an explicit null is refused rather than read as a missing setting.
TEST_F(Measurement, ALabPrecisionOutsideItsChoicesIsRefusedBeforeAnyWork) {
    const std::pair<Json, std::string> cases[] = {
        {"float", "\"float\""}, {"Exact", "\"Exact\""}, {8, "8"}, {nullptr, "null"}};
    for (const auto& [value, shown] : cases) {
        Json settings = Json::parse(default_settings());
        settings["lab_precision"] = value;
        auto res = service_->client().Post(
            "/api/analyze", pair_analysis_form(*mosaic_ref_, *mosaic_sample_, settings.dump()));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << shown;
        // Comparing the whole body also requires that the error is its only field.
        EXPECT_EQ(Json::parse(res->body),
                  Json({{"error", "setting 'lab_precision' must be \"8bit\" or \"exact\", got " +
                                      shown}}))
            << shown;
    }
}

// Recomputes each status from the numbers in the same reply, so the test fails if regions or
// illuminant rows are judged by some other rule than the CSI bounds sent with the request.
TEST_F(Measurement, UnderTheCsiMethodsRegionsAndIlluminantsFollowTheCsiBounds) {
    // Both bounds are inclusive. With 95 and 80, a region at ΔE00 0.5 scores 95 and passes, one at
    // 2.0 scores 80 and is conditional, and one at 2.1 scores 79 and fails.
    const auto word = [](double score, double good, double warn) {
        return score >= good ? "PASS" : score >= warn ? "CONDITIONAL" : "FAIL";
    };
    for (const char* method : {"csi", "csi2000"}) {
        SCOPED_TRACE(method);
        const double good = 95.0, warn = 80.0;
        const Json reply = analyze_mosaic({{"lab_precision", "exact"},
                                           {"color_scoring_method", method},
                                           {"csi_good", good},
                                           {"csi_warn", warn}});
        // A region's CSI is 100 − 10 · its ΔE00, judged by the verdict's bounds.
        for (const Json& reg : reply["color_regions"]) {
            // The clamp matters for large differences: at ΔE00 12 the formula gives -20, which
            // counts as 0.
            const double csi = std::clamp(100.0 - 10.0 * reg["de00"].get<double>(), 0.0, 100.0);
            EXPECT_EQ(reg["status"], word(csi, good, warn)) << reg["id"];
        }
        for (const Json& row : reply["illuminant_data"]) {
            const double csi = row["csi"].get<double>();
            const double de = std::clamp(100.0 - 10.0 * row["mean_de00"].get<double>(), 0.0, 100.0);
            // "csi" judges a row by its CSI alone, "csi2000" by the average of CSI and the ΔE
            // score. A CSI of 90 with a mean ΔE00 of 1.5 gives (90 + 85) / 2 = 87.5, which is
            // conditional.
            const double score = std::string(method) == "csi" ? csi : (csi + de) / 2.0;
            EXPECT_EQ(row["status"], word(score, good, warn)) << row["illuminant"];
        }
        // The conclusion field carries the same word as color_status in lower case, so the two may
        // not disagree.
        std::string conclusion = reply["color_status"];
        for (char& ch : conclusion) ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(reply["color_conclusion_status"], conclusion);
        const std::string report = downloaded_pdf_text(
            *service_, reply["color_report_url"].get<std::string>(), std::string(method) + "_color");
        EXPECT_NE(report.find(std::string("Decision Metric: ") +
                              (std::string(method) == "csi" ? "CSI" : "CSI2000")),
                  std::string::npos);
    }
}

// Sends only a sample picture with single_image_mode set, once per sampling mode, and reads the
// measured values back from the PDF text.
TEST_F(Measurement, SingleImageModeMeasuresGridCellsAndTheSixteenBitColour) {
    // A 16-bit flat colour between two 8-bit steps: exact CIELAB reads it, not its 8-bit copy.
    const cv::Scalar bgr16(20000, 40000, 50000);
    // Scaled to eight bits, red would be 50000 / 257 = 194.55, which has to be rounded to a whole
    // step. The expected value divides by 65535 instead and lists the channels in R, G, B order.
    cv::Mat fine(120, 160, CV_16UC3, bgr16);
    std::vector<uchar> png;
    cv::imencode(".png", fine, png);
    const std::string bytes(png.begin(), png.end());
    const Triple want = xyz_to_lab(srgb_to_xyz(Triple{50000 / 65535.0, 40000 / 65535.0, 20000 / 65535.0}),
                                   *find_white_point("D65"));
    for (const char* mode : {"grid", "random"}) {
        SCOPED_TRACE(mode);
        const Json settings = with_keys(Json::parse(default_settings()),
                                        {{"sampling_mode", mode},
                                         {"region_count", 6},
                                         {"lab_precision", "exact"},
                                         {"sampling_seed", 7}});
        auto res = service_->client().Post(
            "/api/analyze",
            httplib::MultipartFormDataItems{file_part("sample_image", bytes, "fine.png"),
                                            text_part("settings", settings.dump()),
                                            text_part("single_image_mode", "true")});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json reply = Json::parse(res->body);
        // Text taken from a PDF can break anywhere between table columns, so every run of
        // whitespace becomes one space before the row is searched for.
        const std::string report = std::regex_replace(
            downloaded_pdf_text(*service_, reply["pdf_url"].get<std::string>(),
                                std::string(mode) + "_single"),
            std::regex("\\s+"), " ");
        EXPECT_NE(report.find("Lab exact"), std::string::npos);
        // Every point's L* a* b* row carries the 16-bit colour's exact CIELAB.
        char row[64];
        std::snprintf(row, sizeof row, "%.2f %.2f %.2f", want[0], want[1], want[2]);
        std::size_t rows = 0;
        // Counts occurrences of the formatted triple. The picture is one flat colour, so all six
        // points must print the same row; "at least" leaves room for the same numbers elsewhere in
        // the report.
        for (std::size_t at = report.find(row); at != std::string::npos; at = report.find(row, at + 1))
            ++rows;
        EXPECT_GE(rows, 6u) << row << report;
    }
}

// Because each quadrant is flat and coincides with one cell, the cell values and their statistics
// can be computed by hand from four colours and compared with the JSON and the PDF.
TEST_F(Measurement, SingleImageGridRepliesListTheCellsAndHowWellTheyAgree) {
    // Four flat quadrants: a 160 × 120 picture in four cells is cut into exactly these.
    const cv::Vec3b quadrant[4] = {{40, 90, 200}, {60, 95, 190}, {45, 80, 210}, {50, 100, 185}};
    cv::Mat picture(120, 160, CV_8UC3);
    // Quadrants run left to right, then down: q = 1 starts at (80, 0) and q = 2 at (0, 60). The
    // reply's cells are expected in this same order.
    for (int q = 0; q < 4; ++q)
        picture(cv::Rect(80 * (q % 2), 60 * (q / 2), 80, 60)).setTo(cv::Scalar(quadrant[q]));
    std::vector<uchar> png;
    cv::imencode(".png", picture, png);
    const std::string bytes(png.begin(), png.end());
    auto post = [&](const Json& keys) {
        const Json settings = with_keys(Json::parse(default_settings()), keys);
        auto res = service_->client().Post(
            "/api/analyze",
            httplib::MultipartFormDataItems{file_part("sample_image", bytes, "quadrants.png"),
                                            text_part("settings", settings.dump()),
                                            text_part("single_image_mode", "true")});
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    };
    // What the cells should give: their exact CIELAB, its mean, each ΔE2000 from the mean.
    std::vector<Triple> lab;
    // The average is taken over Lab values, not over pixel colours. The conversion is not linear,
    // so averaging the colours first would give another centre and other differences.
    Triple mean{0, 0, 0};
    for (const cv::Vec3b& c : quadrant) {
        lab.push_back(xyz_to_lab(srgb_to_xyz({c[2] / 255.0, c[1] / 255.0, c[0] / 255.0}),
                                 *find_white_point("D65")));
        for (int k = 0; k < 3; ++k) mean[k] += lab.back()[k] / 4.0;
    }
    std::vector<double> de;
    for (const Triple& l : lab) de.push_back(deltaE2000(mean, l));
    const double de_mean = (de[0] + de[1] + de[2] + de[3]) / 4.0;
    // Squared deviations are divided by n - 1 = 3 for the sample standard deviation. The half
    // width is t · sd / √n with √4 = 2, so an sd of 0.4 gives about 0.64 on either side of the
    // mean.
    double ss = 0.0;
    for (double d : de) ss += (d - de_mean) * (d - de_mean);
    const double sd = std::sqrt(ss / 3.0), half = 3.182446305284263 * sd / 2.0;  // t(0.975, 3)

    for (const char* lang : {"en", "tr"}) {
        SCOPED_TRACE(lang);
        const Json reply = post({{"sampling_mode", "grid"}, {"region_count", 4},
                                 {"lab_precision", "exact"}, {"report_lang", lang}});
        ASSERT_EQ(reply["grid_cells"].size(), 4u);
        for (int q = 0; q < 4; ++q) {
            const Json& cell = reply["grid_cells"][q];
            // The pixel count is the full 80 × 60, so every pixel of the cell must be counted.
            EXPECT_EQ(cell["cell"], Json({{"x", 80 * (q % 2)}, {"y", 60 * (q / 2)}, {"w", 80},
                                          {"h", 60}, {"pixels", 4800}}));
            expect_lab(cell["lab"], lab[q], kLabTolerance, "cell " + std::to_string(q + 1));
            // This tolerance is much tighter than the one for Lab: a ΔE rounded to two decimals
            // could be off by up to 0.005 and would fail.
            EXPECT_NEAR(cell["de00"].get<double>(), de[q], 1e-4);
        }
        const Json& rep = reply["repeatability"];
        EXPECT_EQ(rep["cells"], 4);
        EXPECT_NEAR(rep["mean_de00"].get<double>(), de_mean, 1e-4);
        EXPECT_NEAR(rep["sd_de00"].get<double>(), sd, 1e-4);
        EXPECT_NEAR(rep["ci95_de00"][0].get<double>(), de_mean - half, 1e-4);
        EXPECT_NEAR(rep["ci95_de00"][1].get<double>(), de_mean + half, 1e-4);
        expect_lab(rep["mean_lab"], mean, kLabTolerance, "mean");
        // Each component has its own interval, lower bound first. The comparisons are strict
        // because the four colours differ, which gives every interval a width above zero.
        for (int k = 0; k < 3; ++k) {
            EXPECT_LT(rep["ci95_lab"][k][0].get<double>(), mean[k]);
            EXPECT_GT(rep["ci95_lab"][k][1].get<double>(), mean[k]);
        }
        const std::string report = std::regex_replace(
            downloaded_pdf_text(*service_, reply["pdf_url"].get<std::string>(),
                                std::string("grid_cells_") + lang),
            std::regex("\\s+"), " ");
        // The report language changes the headings only; the numbers above must be the same in
        // both passes.
        const bool en = std::string(lang) == "en";
        EXPECT_NE(report.find(en ? "Repeatability of the grid" : "Izgaranın tekrarlanabilirliği"),
                  std::string::npos);
        EXPECT_NE(report.find(en ? "Grid cells" : "Izgara hücreleri"), std::string::npos);
        EXPECT_NE(report.find("(80, 60, 80 × 60) 4800"), std::string::npos) << report;
    }
    // Points instead of cells: the reply has neither.
    const Json random = post({{"sampling_mode", "random"}, {"region_count", 4}});
    EXPECT_FALSE(random.contains("grid_cells"));
    EXPECT_FALSE(random.contains("repeatability"));
}
