/*
 * Generates real PDF reports from small woven test pictures and checks them by extracted text,
 * page count, rendered colours and the files left on disk. Tests take one of two routes. The full
 * route runs analysis and report together through analyze_and_generate. The headless route feeds
 * prepared ColorResults to write_color_report, so verdicts and section switches can be tested with
 * chosen numbers. The fixture gives each test its own folder and picture pair, and settings()
 * supplies the JSON that the tests alter before read_analysis_settings turns it into typed
 * settings.
 */
#include "color_unit/color_report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/color_summary.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/illuminants.hpp"
#include "common/cli_args.hpp"
#include "common/ids.hpp"
#include "support/pdf_read.hpp"
#include "support/weave.hpp"

namespace fs = std::filesystem;
using namespace tintora;
using namespace tintora::color_unit;
using namespace tintora::test_pdf;

namespace {

// The unit with a context made now, as for one analysis.
ColorAnalysis analyze(const cv::Mat& ref, const cv::Mat& sample, const AnalysisSettings& settings,
                      const fs::path& out) {
    // The context is taken at call time, so its date and id differ between runs. A test that
    // compares those texts must use context_at with a fixed time instead.
    return analyze_and_generate(ref, sample, settings, context_now(settings), out);
}

// Blue comes first, as in OpenCV pixels: kRed is red 0xE7, green 0x4C, blue 0x3C. Swapping the
// order would make the pixel counts look for other colours.
const cv::Vec3b kGreen{0x60, 0xAE, 0x27}, kOrange{0x12, 0x9C, 0xF3}, kRed{0x3C, 0x4C, 0xE7};

// Plain case-sensitive substring search: a key also matches inside a longer text, so an absence
// check needs a key that no other block contains.
bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Holds the picture pair and scratch folder for one test. GoogleTest builds a new fixture object
// per test, so changes to the members do not carry over.
class ColorReport : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random part of the name keeps tests that run at the same time in separate folders,
        // since TearDown deletes the whole tree.
        dir_ = fs::temp_directory_path() / ("tintora_color_report_test_" + uuid_v4());
        fs::create_directories(dir_);
        test_support::WeaveOptions ref_opt;
        ref_ = test_support::make_weave({320, 240}, ref_opt);
        test_support::WeaveOptions sam_opt = ref_opt;
        // The sample copies the reference options and changes just the cast and the seed, so the
        // pair differs slightly in colour and noise but not in size.
        sam_opt.cast_bgr = {4, -3, 6};
        sam_opt.seed = 2;
        sample_ = test_support::make_weave({320, 240}, sam_opt);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Base configuration for most tests. An empty sections object leaves every section at its
    // default, which the default report test expects to be on. The operator name mixes a non-ASCII
    // letter with markup characters, so a report that interpreted or dropped them would fail the
    // text check.
    Json settings(Json sections = Json::object(), std::string lang = "en") const {
        return Json{{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
                    {"region_count", 4},
                    {"operator", "Ayşe <b>&"},
                    {"report_lang", lang},
                    {"test_illuminants", {"D65", "D50", "TL84"}},
                    {"sections", std::move(sections)}};
    }

    // A hand-made result with fixed numbers (for verdicts and colours).
    ColorResults fixed_results(double mean_de00, double csi, const std::string& status,
                               int regions = 2) const {
        // Analysing the reference against itself yields a fully filled result; only the fields
        // under test are then overwritten. Anything not set below still describes two identical
        // pictures.
        ColorResults res = analyze_color(ref_, ref_, read_analysis_settings(settings()));
        // The min only ever shortens the list. settings() asks for 4 regions, so the default
        // argument keeps 2 of them.
        res.reg_stats.resize(std::min<size_t>(res.reg_stats.size(), regions));
        for (auto& r : res.reg_stats) {
            r.de00 = mean_de00;
            r.status = parse_status(status).value();
        }
        if (regions == 0) res.points.clear();
        res.mean_de00 = mean_de00;
        res.csi_value = csi;
        res.overall_status = parse_status(status).value();
        return res;
    }

    // Writes a report from given results without running the analysis again. The chart folder
    // belongs to the caller and stays after the call, which lets tests check which charts were
    // drawn. Both the PDF and the folder are named after `name`, so use a different one for each
    // call within a test, or charts from an earlier call would still be found.
    fs::path headless(const ColorResults& res, const Json& cfg, const std::string& name) {
        const fs::path charts = dir_ / (name + "_charts");
        fs::create_directories(charts);
        const AnalysisSettings typed = read_analysis_settings(cfg);
        // The summary is recomputed from the same results and settings, so overwritten numbers and
        // a changed scoring method reach the verdict.
        return write_color_report(ref_, res.modified_sample, res, summarize_color(res, typed),
                                  dir_ / (name + ".pdf"), typed, context_now(typed, "TNTR_TEST"),
                                  charts);
    }

    fs::path dir_;
    // Copies of a cv::Mat share their pixels, so drawing into one of these in place would alter
    // the picture for the rest of the test.
    cv::Mat ref_, sample_;
};

// Sets every switch explicitly, so a test can turn on or off just the ones it names without
// relying on defaults.
Json all_sections(bool on) {
    Json s = Json::object();
    for (const char* k :
         {"color_spaces", "rgb", "lab", "xyz", "cmyk", "diff_metrics", "illuminant_analysis",
          "visualizations", "spectral", "histograms", "visual_diff", "recommendations_color"})
        s[k] = on;
    return s;
}

}  // namespace

TEST_F(ColorReport, DefaultReportHasEveryBlockAndCleansItsChartFolder) {
    // A private temporary root shows whether the chart folder is removed afterwards.
    const fs::path tmp_root = dir_ / "tmp";
    fs::create_directories(tmp_root);
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_root.c_str(), 1);
    const fs::path out = dir_ / "report.pdf";
    const AnalysisSettings typed = read_analysis_settings(settings());
    // A fixed time makes the printed texts predictable: 2025-03-14 09:30:12 must appear as written
    // and also within the id TNTR_250314_093012.
    auto [path, res, summary] = analyze_and_generate(
        ref_, sample_, typed, context_at(typed, LocalDateTime{2025, 3, 14, 9, 30, 12}), out);
    // The variable is put back before the first assertion, because a failing ASSERT returns from
    // the test at once and later tests would inherit the private folder.
    if (old_tmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_tmp.c_str(), 1);

    EXPECT_EQ(path, out);
    EXPECT_EQ(res.reg_stats.size(), 4u);
    // The PDF itself goes to dir_, outside this root, so anything found here is a leftover of the
    // chart drawing.
    EXPECT_TRUE(fs::is_empty(tmp_root)) << "chart folder left behind";
    ASSERT_TRUE(fs::exists(out));
    const std::string text = pdf_raw_text(out);
    for (const char* block : {"Color Analysis Report",
                              "Corvanta",
                              "Professional Quality Control Solutions",
                              "Primary Illuminant: D65",
                              "TNTR_250314_093012",
                              "2025-03-14 09:30:12",
                              "Ayşe <b>&",
                              "Executive Summary:",
                              "ΔE2000 Score:",
                              "Visual Comparison",
                              "Color Metrics",
                              "RGB Values",
                              "Detailed Lab* Color Space Analysis",
                              "Quality Assessment (Lab* thresholds)",
                              "Lab* Recommendations",
                              "Lab* Visualizations",
                              "XYZ Values",
                              "CMYK Values",
                              "Difference Metrics",
                              "ΔE Summary Statistics",
                              "Decision Metric: ΔE2000",
                              "Illuminant Analysis",
                              "TL84",
                              "Visualizations",
                              "Spectral Analysis (Spectral Proxy)",
                              "Histograms (RGB)",
                              "Visual Difference Analysis",
                              "Key Findings & Recommendations",
                              "Mean ΔE2000",
                              "Conclusion & Decision",
                              "Professional Color Analysis Solutions"})
        EXPECT_TRUE(has(text, block)) << block;
    EXPECT_GE(pdf_pages(out), 5);
}

TEST_F(ColorReport, EverySectionOffLeavesCoverAndVisualComparison) {
    const fs::path out = dir_ / "off.pdf";
    analyze(ref_, sample_, read_analysis_settings(settings(all_sections(false))), out);
    const std::string text = pdf_raw_text(out);
    EXPECT_TRUE(has(text, "Visual Comparison"));
    for (const char* absent : {"Color Metrics", "Difference Metrics", "Illuminant Analysis",
                               "Visualizations", "Histograms", "Key Findings"})
        EXPECT_FALSE(has(text, absent)) << absent;
    // One page for the cover and one for the visual comparison; a switched-off section must not
    // leave an empty page behind.
    EXPECT_EQ(pdf_pages(out), 2);
}

TEST_F(ColorReport, ToggledBlocksAndTheirChartFiles) {
    // One analysis serves all three cases, since they differ only in the report's section
    // switches.
    const ColorResults res = analyze_color(ref_, sample_, read_analysis_settings(settings()));
    {
        // Visualizations on, its three sub-blocks off: the heading stands alone, and the Lab
        // charts still come with the Lab block.
        Json s = all_sections(true);
        s["spectral"] = s["histograms"] = s["visual_diff"] = false;
        const fs::path out = headless(res, settings(s), "vis_alone");
        const std::string text = pdf_raw_text(out);
        EXPECT_TRUE(has(text, "Visualizations"));
        EXPECT_TRUE(has(text, "Lab* Visualizations"));
        EXPECT_FALSE(has(text, "Spectral Analysis"));
        EXPECT_FALSE(has(text, "Histograms (RGB)"));
        EXPECT_TRUE(fs::exists(dir_ / "vis_alone_charts" / "lab_scatter.png"));
        EXPECT_FALSE(fs::exists(dir_ / "vis_alone_charts" / "hm.png"));
    }
    {
        // Lab off: no Lab charts anywhere; the other charts are drawn.
        Json s = all_sections(true);
        s["lab"] = false;
        const fs::path out = headless(res, settings(s), "no_lab");
        const std::string text = pdf_raw_text(out);
        EXPECT_FALSE(has(text, "Lab* Visualizations"));
        EXPECT_FALSE(has(text, "Detailed Lab*"));
        EXPECT_TRUE(has(text, "RGB Values"));
        const fs::path charts = dir_ / "no_lab_charts";
        EXPECT_FALSE(fs::exists(charts / "lab_scatter.png"));
        EXPECT_FALSE(fs::exists(charts / "lab_bars.png"));
        for (const char* f : {"spec.png", "hist_dual.png", "hm.png"})
            EXPECT_TRUE(fs::exists(charts / f)) << f;
    }
    {
        // Colour spaces on but each table off: no "Color Metrics" heading either.
        Json s = all_sections(true);
        // The parent switch color_spaces stays on, so this shows that the heading depends on at
        // least one table being shown, not on the parent alone.
        s["rgb"] = s["lab"] = s["xyz"] = s["cmyk"] = false;
        const std::string text = pdf_raw_text(headless(res, settings(s), "no_tables"));
        EXPECT_FALSE(has(text, "Color Metrics"));
        EXPECT_TRUE(has(text, "Difference Metrics"));
    }
}

TEST_F(ColorReport, NoRegions) {
    Json cfg = settings();
    cfg["sampling_mode"] = "manual";  // and no operator points: nothing is measured
    const fs::path out = dir_ / "none.pdf";
    auto [path, res, summary] = analyze(ref_, sample_, read_analysis_settings(cfg), out);
    ASSERT_TRUE(res.reg_stats.empty());
    const std::string text = pdf_raw_text(out);
    // These blocks need only the two pictures or the verdict, so they remain without regions. The
    // blocks in the absent list below are built from region measurements and must vanish with
    // their headings. Having no measurement counts as FAIL, never as a pass.
    for (const char* present :
         {"Visual Comparison", "Histograms (RGB)", "Visual Difference Analysis",
          "Key Findings & Recommendations", "Executive Summary: FAIL", "Nothing could be measured"})
        EXPECT_TRUE(has(text, present)) << present;
    for (const char* absent :
         {"Color Metrics", "Difference Metrics", "Illuminant Analysis", "Spectral Analysis"})
        EXPECT_FALSE(has(text, absent)) << absent;
    EXPECT_TRUE(has(text, "-\n")) << "cover statistics show '-'";
}

TEST_F(ColorReport, TurkishTexts) {
    const fs::path out = dir_ / "tr.pdf";
    analyze(ref_, sample_, read_analysis_settings(settings(Json::object(), "tr")), out);
    const std::string text = pdf_raw_text(out);
    for (const char* tr : {"Renk Analizi Raporu",
                           "Profesyonel Kalite Kontrol Çözümleri",
                           "Birincil Aydınlatma",
                           "Yönetici Özeti",
                           "Görsel Karşılaştırma",
                           "Renk Metrikleri",
                           "RGB Değerleri",
                           "Detaylı Lab* Renk Uzayı Analizi",
                           "Fark Metrikleri",
                           "Aydınlatma Analizi",
                           "Görselleştirmeler",
                           "Histogramlar (RGB)",
                           "Temel Bulgular ve Öneriler",
                           "Sonuç ve Karar",
                           "Profesyonel Renk Analizi Çözümleri",
                           "Sayfa",
                           "Numune",
                           "Referans",
                           "Ortalama ΔE2000",
                           "RBE Skoru",
                           "L* (Parlaklık)",
                           "b* (sarı/mavi)",
                           "Referansa göre numune"})
        EXPECT_TRUE(has(text, tr)) << tr;
    // Composed labels never nest one gloss inside another.
    EXPECT_FALSE(has(text, "))")) << "doubled parentheses";
    // These stay in English in both languages.
    for (const char* en : {"Metric", "Mean ΔE2000", "Score"}) EXPECT_TRUE(has(text, en)) << en;
    // Absent English headings prove that the Turkish text replaced them and was not printed beside
    // them.
    EXPECT_FALSE(has(text, "Visual Comparison"));
    EXPECT_FALSE(has(text, "Key Findings"));
}

TEST_F(ColorReport, VerdictsAndStatusColours) {
    struct Case {
        double mean, csi;
        const char* status;
        const char* method;
        const char* verdict;
        cv::Vec3b line_colour;
    };
    // With the bounds 2.0 and 5.0 from settings(), a mean of 0.4 passes, 3.0 falls between them
    // and 8.0 fails. The CSI stays at 96 in those rows so that only ΔE decides. The last two rows
    // keep the stored status at PASS but expect CONDITIONAL, which shows that the verdict follows
    // the chosen method and not that status.
    const Case cases[] = {
        {0.4, 96.0, "PASS", "delta_e", "PASS", kGreen},
        {3.0, 96.0, "CONDITIONAL", "delta_e", "CONDITIONAL", kOrange},
        {8.0, 96.0, "FAIL", "delta_e", "FAIL", kRed},
        // The CSI method judges the CSI: 75 with 90/70 is CONDITIONAL although ΔE passes.
        {0.4, 75.0, "PASS", "csi", "CONDITIONAL", kOrange},
        // CSI2000: (60 + (100 − 10·0.4)) / 2 = 78 → CONDITIONAL.
        {0.4, 60.0, "PASS", "csi2000", "CONDITIONAL", kOrange},
    };
    for (const Case& c : cases) {
        Json cfg = settings(all_sections(false));
        cfg["color_scoring_method"] = c.method;
        // Method, status and whole CSI together are unique per row, giving for example
        // csi_PASS_75, so no case overwrites another's PDF.
        const std::string name =
            std::string(c.method) + "_" + c.status + "_" + std::to_string(static_cast<int>(c.csi));
        const fs::path out = headless(fixed_results(c.mean, c.csi, c.status), cfg, name);
        const std::string text = pdf_raw_text(out);
        EXPECT_TRUE(has(text, std::string("Executive Summary: ") + c.verdict)) << name;
        const cv::Mat page = render_page(out, 1, 100, dir_);
        ASSERT_FALSE(page.empty());
        // The summary bar, the score line (and, for ΔE, the status cell) take the verdict's
        // colour: only a pass shows a green bar.
        EXPECT_GT(count_colour(page, c.line_colour, 2), 2000) << name;
        // Only the first row meets both conditions. The two CSI rows also carry the status PASS
        // but expect an orange line, so they must not enter this check.
        if (std::string(c.status) == "PASS" && c.line_colour == kGreen) {
            EXPECT_EQ(count_colour(page, kRed, 2), 0) << name;
            EXPECT_EQ(count_colour(page, kOrange, 2), 0) << name;
        }
    }
}

// The colour unit's illuminant rows of hand-made results under `cfg`.
std::vector<IlluminantRow> rows_of(const ColorResults& res, const Json& cfg, const cv::Mat& ref) {
    const AnalysisSettings s = read_analysis_settings(cfg);
    // The rows are computed from the settings passed in, not looked up later by the report. After
    // changing the illuminants in the configuration, a test must call this again and store the
    // result in res.illuminants.
    return illuminant_rows(res, ref, res.modified_sample, s.report.primary_illuminant.value,
                           s.report.test_illuminants.value);
}

TEST_F(ColorReport, IlluminantRows) {
    Json cfg = settings(all_sections(false));
    cfg["sections"]["illuminant_analysis"] = true;
    cfg["primary_illuminant"] = "D50";
    // The list covers the awkward entries: a name with blanks around it that must still be
    // recognised, a name that must be left out of the report, and the primary illuminant repeated.
    cfg["test_illuminants"] = {"D65", " TL84 ", "F11", "D50"};
    ColorResults res = fixed_results(1.23, 88.8, "PASS");
    res.illuminants = rows_of(res, cfg, ref_);
    const std::string text = pdf_raw_text(headless(res, cfg, "illum"));
    EXPECT_TRUE(has(text, "TL84"));
    EXPECT_FALSE(has(text, "F11"));
    // The primary row carries the measured numbers; the others are recomputed.
    EXPECT_TRUE(has(text, "1.23"));
    // Numbers are printed with two decimals, so 88.8 appears as 88.80.
    EXPECT_TRUE(has(text, "88.80"));

    cfg["test_illuminants"] = "D50";  // one text counts as a list of one
    res.illuminants = rows_of(res, cfg, ref_);
    const std::string one = pdf_raw_text(headless(res, cfg, "illum_one"));
    EXPECT_TRUE(has(one, "D50"));
    EXPECT_FALSE(has(one, "TL84"));
}

TEST_F(ColorReport, InvalidInputsWriteNothing) {
    const fs::path out = dir_ / "never.pdf";
    try {
        analyze(ref_, cv::Mat(), read_analysis_settings(settings()), out);
        FAIL() << "expected an exception";
    } catch (const std::invalid_argument& e) {
        // The exact message is compared, so rewording it in the colour unit breaks this test.
        EXPECT_STREQ(e.what(), "Invalid image inputs");
    }
    EXPECT_FALSE(fs::exists(out));
    // A failing write (after every chart was drawn) leaves no partial file and no chart folder.
    const fs::path tmp_root = dir_ / "tmp";
    fs::create_directories(tmp_root);
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_root.c_str(), 1);
    // The parent folder does not exist, so the write fails only at the end, when the temporary
    // charts are already there to be cleaned up.
    EXPECT_THROW(analyze(ref_, sample_, read_analysis_settings(settings()), dir_ / "missing" / "x.pdf"),
                 std::runtime_error);
    if (old_tmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_tmp.c_str(), 1);
    // The report writer must not create the missing parent folder on its own.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(fs::is_empty(tmp_root)) << "chart folder left behind after a failure";
}

TEST_F(ColorReport, CircularCropWithAlphaAndOffsets) {
    // A circle crop as the service makes it: four channels, transparent outside, points in
    // full-image pixels with the crop's offsets.
    cv::Mat mask(ref_.size(), CV_8U, cv::Scalar(0));
    cv::circle(mask, {160, 120}, 110, cv::Scalar(255), -1);
    // Builds a new four-channel picture and leaves the fixture's own untouched. The mask becomes
    // the alpha channel, and the colour channels are set to 0 outside the circle, so those pixels
    // are both black and transparent.
    auto with_alpha = [&](const cv::Mat& bgr) {
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        std::vector<cv::Mat> ch;
        cv::split(bgra, ch);
        ch[3] = mask;
        for (int i = 0; i < 3; ++i) ch[i].setTo(0, mask == 0);
        cv::merge(ch, bgra);
        return bgra;
    };
    Json cfg = settings();
    cfg["crop_offset_x"] = 1000;
    cfg["crop_offset_y"] = 500;
    cfg["original_width"] = 4000;
    cfg["original_height"] = 3000;
    cfg["sampling_mode"] = "manual";
    cfg["region_count"] = 2;
    // Covers both accepted point forms, an object with x and y and a plain pair. Less the offsets
    // 1000 and 500 they become (160, 120), the circle's centre, and (100, 60), about 85 pixels
    // from it. Both lie inside the radius of 110, so two regions are expected.
    cfg["sampling_points"] = Json::array({{{"x", 1160}, {"y", 620}}, {1100, 560}});
    const fs::path out = dir_ / "alpha.pdf";
    auto [path, res, summary] = analyze(with_alpha(ref_), with_alpha(sample_), read_analysis_settings(cfg), out);
    ASSERT_EQ(res.reg_stats.size(), 2u);
    const std::string text = pdf_raw_text(out);
    // The report shows the point in full-image pixels, as it was given, not as the crop position
    // (160, 120).
    EXPECT_TRUE(has(text, "(1160, 620)"));
    EXPECT_TRUE(has(text, "Visual Difference Analysis"));
    EXPECT_GE(pdf_pages(out), 5);
}

TEST_F(ColorReport, LabThresholdsAreInclusive) {
    ColorResults res = fixed_results(1.0, 95.0, "PASS", 1);
    // Binary floating point holds these values exactly, so 51.0 − 50.0 is exactly 1.0 and really
    // tests the boundary. Values such as 50.1 could miss it through rounding.
    res.reg_stats[0].ref.lab = {50.0, 10.0, 5.0};
    res.reg_stats[0].sam.lab = {51.0, 10.0, 6.5};  // ΔL* exactly 1.0, Δb* 1.5
    Json cfg = settings(all_sections(false));
    cfg["sections"]["color_spaces"] = cfg["sections"]["lab"] = true;
    const fs::path out = headless(res, cfg, "lab_thr");
    const std::string layout = pdf_text(out);
    // Returns the whole layout line around the first match, so a label and its verdict can be
    // checked together. The two blanks after a key pick the table row, where padding follows the
    // label, rather than running text such as "Δb* (1.50".
    auto line_with = [&](const std::string& key) {
        const auto pos = layout.find(key);
        if (pos == std::string::npos) return std::string();
        // If no line break precedes the match, rfind gives npos, and adding 1 wraps it to 0, the
        // start of the text.
        const auto start = layout.rfind('\n', pos) + 1;
        return layout.substr(start, layout.find('\n', pos) - start);
    };
    EXPECT_TRUE(has(line_with("ΔL*  "), "PASS")) << line_with("ΔL*  ");
    EXPECT_TRUE(has(line_with("Δb*  "), "FAIL")) << line_with("Δb*  ");
    EXPECT_TRUE(has(line_with("L* (Lightness)"), "+1.00"));
    const std::string text = pdf_raw_text(out);
    EXPECT_TRUE(has(text, "The following parameters exceeded their thresholds: Δb* (1.50 > 1.0)."));
    // A difference equal to its threshold must not be listed among the exceeded ones either.
    EXPECT_FALSE(has(text, "ΔL* (1.00"));
}

TEST_F(ColorReport, BoundsAloneUseTheUnitDefaults) {
    const fs::path out = dir_ / "defaults.pdf";
    auto [path, res, summary] =
        analyze(ref_, sample_, read_analysis_settings({{"thresholds", default_thresholds()}}), out);
    // settings() asks for 4 regions, so 5 can only come from the unit's own default.
    EXPECT_EQ(res.reg_stats.size(), 5u);
    const std::string text = pdf_raw_text(out);
    EXPECT_FALSE(has(text, "Unknown"));  // the operator default is "Operator" everywhere
    EXPECT_TRUE(has(text, "Key Findings & Recommendations"));
}
