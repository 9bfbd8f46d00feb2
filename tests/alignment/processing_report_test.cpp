/*
 * Checks the alignment report from its small text helpers up to whole PDF files. The first tests
 * pin how metrics, times, parameters and names become text, the fixture-based ones read single
 * pixels of annotated previews, and the last ones write PDFs and search their page count and
 * extracted text. The PDF tests share one per-process folder, so each report needs its own stem.
 * Metrics reach the report as JSON, either hand-written or converted from real alignment results.
 */
#include "alignment/processing_report.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "fixtures.hpp"
#include "service/alignment_reply.hpp"
#include "support/pdf_read.hpp"

namespace tintora::alignment {
namespace {

namespace fs = std::filesystem;
using test_pdf::pdf_pages;
using test_pdf::pdf_raw_text;

// A PDF in a private temporary folder, removed with the folder when the test program ends.
struct PdfFolder {
    // The process id keeps test programs running at the same time out of each other's folder,
    // which matters because the destructor deletes the whole tree.
    fs::path dir =
        fs::temp_directory_path() / ("tintora_alignment_tests_" + std::to_string(::getpid()));
    PdfFolder() { fs::create_directories(dir); }
    ~PdfFolder() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

fs::path out_pdf(const std::string& stem) {
    // Built on the first call and destroyed at normal program exit, so PDFs from earlier tests
    // stay readable until then. Reusing a stem would point two tests at the same file.
    static PdfFolder folder;
    return folder.dir / (stem + ".pdf");
}

TEST(CalibrationTexts, KeyMetric) {
    struct Case {
        const char* metrics;
        const char* text;
    };
    // The rows cover absent, refused and applied records. Shifts of 0.05 and rotations of 0.01 are
    // too small to show and leave just "Applied". Where both a correlation coefficient and a
    // quality are given, only cc is expected. 3.25 prints as 3.2 because it is an exact binary
    // tie, which rounds to the even digit.
    const Case cases[] = {
        {"{}", "-"},
        {"null", "-"},
        {R"({"applied": false})", "-"},
        {R"({"applied": false, "reason": "No matching region found"})", "No matching region found"},
        {R"({"applied": true})", "Applied"},
        {R"({"applied": true, "translation_x": 0.05, "rotation_deg": 0.01})", "Applied"},
        {R"({"applied": true, "rotation_deg": 1.234, "translation_x": -20, "translation_y": -10,
             "alignment_quality": 0.98765})",
         "rot=1.23°, shift=(-20.0,-10.0), q=0.9877"},
        {R"({"applied": true, "translation_x": 0.0, "translation_y": 3.25,
             "correlation_coefficient": 0.912345, "alignment_quality": 0.5})",
         "shift=(0.0,3.2), cc=0.9123"},
        {R"({"applied": true, "similarity": 87.3, "area_percent": 25.0})", "sim=87.3%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_metric_text(Json::parse(c.metrics)), c.text) << c.metrics;
    // A text where a number is formatted is a malformed record.
    EXPECT_THROW(key_metric_text(Json::parse(R"({"applied": true, "rotation_deg": "x"})")),
                 std::invalid_argument);
}

TEST(CalibrationTexts, TimesParametersAndNames) {
    // The switch to seconds happens at exactly 1000: 999 stays in milliseconds, while 1534 becomes
    // 1.534 and prints as 1.53s.
    EXPECT_EQ(format_processing_time(999), "999ms");
    EXPECT_EQ(format_processing_time(1000), "1.00s");
    EXPECT_EQ(format_processing_time(1534), "1.53s");
    EXPECT_EQ(format_processing_time(12.5), "12.5ms");

    // Fractions below one in size keep four decimals and larger ones two, while integers print
    // bare.
    EXPECT_EQ(format_parameter_value(0.12345), "0.1235");
    EXPECT_EQ(format_parameter_value(4.003), "4.00");
    EXPECT_EQ(format_parameter_value(-0.5), "-0.5000");
    EXPECT_EQ(format_parameter_value(3), "3");
    EXPECT_EQ(format_parameter_value(true), "True");
    EXPECT_EQ(format_parameter_value("feature"), "feature");
    // Members keep the order of the JSON text, x before w, not alphabetical order, and 2.5 is not
    // padded to two decimals here.
    EXPECT_EQ(format_parameter_value(Json::parse(R"({"x": 1, "w": 2.5})")), "x=1, w=2.5");

    EXPECT_EQ(technique_display_name("direct", "tr"), "Doğrudan Piksel");
    EXPECT_EQ(technique_display_name("custom", "en"), "custom");
    // Thirty characters are cut to the first 22 plus three dots, 25 in total.
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(technique_short_name(thirty, "en"), "abcdefghijklmnopqrstuv...");
    EXPECT_EQ(technique_short_name("AI SmartMatch", "en"), "AI SmartMatch");
}

class Annotation : public ::testing::Test {
  protected:
    // Rows come first, so this is 300 high and 400 wide, and the centre below is x 200, y 150. The
    // uniform grey makes every drawn pixel stand out.
    const cv::Mat gray{300, 400, CV_8UC3, cv::Scalar::all(128)};
    const cv::Point centre{200, 150};
    // Channel 0 holds red, so the previews are compared as RGB and not in OpenCV's usual BGR
    // order.
    static cv::Vec3b rgb(int r, int g, int b) {
        return cv::Vec3b(static_cast<uchar>(r), static_cast<uchar>(g), static_cast<uchar>(b));
    }
    cv::Mat annotate(const char* metrics) const {
        return annotate_aligned_preview(gray, Json::parse(metrics), "en");
    }
    // The infinity norm is the largest difference in any channel, so zero means that not one pixel
    // was touched.
    bool unchanged(const cv::Mat& m) const { return cv::norm(m, gray, cv::NORM_INF) == 0; }
};

TEST_F(Annotation, NothingDrawnWhenNotApplied) {
    EXPECT_TRUE(unchanged(annotate(R"({"applied": false, "translation_x": 40})")));
    EXPECT_TRUE(unchanged(annotate(R"({"applied": true, "rotation_deg": 0.04})")));
    EXPECT_TRUE(unchanged(annotate(R"({"applied": true, "crop_size": "200x150",
                                       "area_percent": 100})")));
    // Text in a numeric field leaves the picture as it was, whereas key_metric_text throws on such
    // a record.
    EXPECT_TRUE(unchanged(annotate(R"({"applied": true, "translation_x": "far"})")));
}

TEST_F(Annotation, ShiftRotationAndCropSitWhereTheyBelong) {
    // Shift to the right: the arrow runs from the centre along +x.
    const cv::Mat shift = annotate(R"({"applied": true, "translation_x": 30, "translation_y": 0})");
    // Mat::at takes the row first, hence y before x. The mirrored pixel on the left must stay
    // grey, which proves the arrow's direction.
    EXPECT_EQ(shift.at<cv::Vec3b>(centre.y, centre.x + 30), rgb(255, 180, 0));
    EXPECT_EQ(shift.at<cv::Vec3b>(centre.y, centre.x - 30), rgb(128, 128, 128));

    // 60° asks for a 120° arc, clamped to 90°: the end dot lies straight below the centre.
    const cv::Mat rot = annotate(R"({"applied": true, "rotation_deg": 60})");
    // The arc radius is 0.18 of the shorter side, 54 pixels here, so the dot is read at row 204,
    // column 200.
    const int rho = static_cast<int>(0.18 * 300);
    EXPECT_EQ(rot.at<cv::Vec3b>(centre.y + rho, centre.x), rgb(50, 100, 255));
    EXPECT_EQ(rot.at<cv::Vec3b>(centre.y - rho, centre.x), rgb(128, 128, 128));

    // Crop below 100 %: a frame 4 px inside the border (inset max(3, 1.5 % of 300)).
    const cv::Mat crop = annotate(R"({"applied": true, "crop_size": "200x150",
                                      "area_percent": 25.3})");
    // 1.5 % of 300 is 4.5, cut to 4. The left and top edges are probed, then the centre, which the
    // frame must not fill.
    EXPECT_EQ(crop.at<cv::Vec3b>(150, 4), rgb(50, 200, 50));
    EXPECT_EQ(crop.at<cv::Vec3b>(4, 200), rgb(50, 200, 50));
    EXPECT_EQ(crop.at<cv::Vec3b>(150, 200), rgb(128, 128, 128));
    // Its label sits on a dark box in the lower right corner: 0.6 · 30 + 0.4 · 128.
    const int y = 300 - static_cast<int>(18 * 0.375) - 4;
    EXPECT_NEAR(crop.at<cv::Vec3b>(y, 394)[0], 69, 1);
    EXPECT_EQ(crop.at<cv::Vec3b>(10, 380), rgb(128, 128, 128));
}

TEST(CalibrationReport, DirectOnlyNotApplied) {
    const fs::path pdf = out_pdf("direct_only");
    // Empty images give a real "not applied" result, so the record has the same shape as the
    // service's own output.
    const Json tested = {{"direct", service::alignment_metrics_json(align_direct(cv::Mat(), cv::Mat()).metrics)}};
    EXPECT_EQ(generate_processing_report(pdf, tested), pdf);
    // One cover and one technique page. With a single technique and no images or previews, the
    // optional sections checked below must be absent.
    EXPECT_EQ(pdf_pages(pdf), 2);
    const std::string text = pdf_raw_text(pdf);
    EXPECT_NE(text.find("Image Processing & Calibration Report"), std::string::npos);
    EXPECT_NE(text.find("Not Applied - No correction needed"), std::string::npos);
    EXPECT_NE(text.find("CAL_"), std::string::npos);
    EXPECT_NE(text.find(std::string("Tintora v") + tintora::kVersion), std::string::npos);
    EXPECT_EQ(text.find("Processed Result"), std::string::npos);
    EXPECT_EQ(text.find("Parameters"), std::string::npos);
    EXPECT_EQ(text.find("Summary"), std::string::npos);
    EXPECT_EQ(text.find("Input Images"), std::string::npos);
}

TEST(CalibrationReport, AllModesWithPreviewsTimesAndUnknownTechnique) {
    const cv::Mat ref = testing::texture({200, 150}, 40);
    cv::Mat sample;
    // Turning the reference by 3° about its centre gives the aligners a known misalignment;
    // reflection fills the corners with texture instead of black.
    cv::warpAffine(ref, sample, cv::getRotationMatrix2D({100, 75}, 3.0, 1.0), ref.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    Json tested = Json::object(), previews = Json::object();
    // Handed out in loop order, so direct gets 999, ai_smart_match 1000 and bestch 1534; their
    // formatted forms are searched for in the PDF.
    const int times[] = {999, 1000, 1534};
    int i = 0;
    for (const char* mode : {"direct", "ai_smart_match", "bestch"}) {
        const AlignmentResult r = apply_alignment(ref, sample, mode);
        const Json p = service::preview_images_json(preview_images(ref, r));
        tested[mode] = service::alignment_metrics_json(r.metrics);
        tested[mode]["processing_time_ms"] = times[i++];
        // The aligned picture is stored under the plain mode name and the cropped reference under
        // the name plus a suffix, which is added only when the result has one.
        previews[mode] = p["aligned"];
        if (p.contains("ref_cropped"))
            previews[std::string(mode) + "_ref_cropped"] = p["ref_cropped"];
    }
    // At 28 characters this id is long enough to be shortened, and both its full and its cut form
    // are expected in the text.
    const std::string odd = "my_experimental_technique_42";
    tested[odd] = {{"applied", false}, {"reason", "not built"}};

    const fs::path pdf = out_pdf("all_modes");
    generate_processing_report(pdf, tested, "ai_smart_match", ref, sample, nullptr, "en", 3.0,
                               previews);
    // Cover, three technique pages (none for the unknown id), summary.
    EXPECT_EQ(pdf_pages(pdf), 5);
    const std::string text = pdf_raw_text(pdf);
    for (const char* s : {"999ms", "1.00s", "1.53s", "[>] AI SmartMatch", "Processed Result",
                          "Cropped Ref.", "Aligned Sample", "Parameters", "Summary",
                          "Selected technique: AI SmartMatch", "my_experimental_technique_42",
                          "my_experimental_techni...", "not built", "Input Images"}) {
        EXPECT_NE(text.find(s), std::string::npos) << s;
    }
    // The measured values depend on the alignment run, so the expected text is computed from the
    // same record instead of being written out.
    EXPECT_NE(text.find(key_metric_text(tested["bestch"])), std::string::npos);

    const fs::path pdf_tr = out_pdf("all_modes_tr");
    generate_processing_report(pdf_tr, tested, "bestch", ref, sample, nullptr, "tr", 3.0, previews);
    const std::string tr = pdf_raw_text(pdf_tr);
    for (const char* s : {"Görüntü İşleme ve Kalibrasyon Raporu", "Kalibrasyon Raporu",
                          "Seçilen teknik: BESTCH", "Doğrudan Piksel", "Kırpılmış Ref.", "Sayfa"}) {
        EXPECT_NE(tr.find(s), std::string::npos) << s;
    }
}

TEST(CalibrationReport, UndecodablePreviewIsSkippedAndBadMetricsFail) {
    const Json tested = {{"ai_smart_match", {{"applied", true}, {"alignment_quality", 0.9}}}};
    // Spaces and the exclamation mark are outside the base64 alphabet, so decoding fails, yet the
    // report must still come out with its cover and technique page.
    const Json previews = {{"ai_smart_match", "not base64 at all!"}};
    const fs::path pdf = out_pdf("bad_preview");
    generate_processing_report(pdf, tested, "direct", {}, {}, nullptr, "en", 3.0, previews);
    EXPECT_EQ(pdf_pages(pdf), 2);

    // Unlike a broken preview, a metric of the wrong type stops the report with the same exception
    // that key_metric_text throws.
    const Json bad = {{"ai_smart_match", {{"applied", true}, {"rotation_deg", "left"}}}};
    EXPECT_THROW(generate_processing_report(out_pdf("bad_metrics"), bad), std::invalid_argument);
}

}  // namespace
}  // namespace tintora::alignment
