/*
 * Each test here writes a real PDF report and then judges it by what can be read back: the text of
 * its pages, the picture streams or the rendered pixels. Most tests go through report() in the
 * fixture, which reads the settings, analyses two synthetic fabrics, writes the file and returns
 * one string per page. The tests at the end call the analysis, the summary and the writer
 * separately, so that they can alter the results or hand in other pictures in between.
 * Expectations are tied to page order: the first page carries the summary and the second opens the
 * pattern sections.
 */
#include "pattern_unit/pattern_report.hpp"

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/paths.hpp"
#include "fixtures.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "support/pdf_read.hpp"

namespace tintora::pattern_unit {
namespace {

namespace fs = std::filesystem;
using testing::weave;

// Text of the PDF, one string per page.
std::vector<std::string> pages(const fs::path& pdf) {
    return test_pdf::pdf_page_texts(pdf);
}

// An exact, case-sensitive byte search. A phrase that the extracted text breaks over two lines is
// not found, so the phrases looked for have to stay on one line of the page.
bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Pages are joined in order with nothing between them, so the last word of one page runs straight
// into the first word of the next.
std::string joined(const std::vector<std::string>& p) {
    std::string all;
    for (const auto& s : p) all += s;
    return all;
}

// Gives each test its own folder under the temporary directory, named with eight characters of a
// fresh identifier so that test processes running side by side do not share files. The reference
// is a clean weave and the sample is the same weave with one dark patch, so the two differ in a
// known place only.
class PatternReport : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir() / ("pattern_report_test_" + uuid_v4().substr(0, 8));
        fs::create_directories(dir_);
        ref_ = weave(120, 160);
        // The clone is needed because copying a cv::Mat shares its pixels: without it the
        // rectangle below would be drawn into the reference as well and the pair would be
        // identical.
        sample_ = ref_.clone();
        // The patch is 40 wide and 30 high, 1200 of the 19200 pixels, or 6.25 % of the picture.
        cv::rectangle(sample_, {50, 40, 40, 30}, cv::Scalar(30, 30, 30), cv::FILLED);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the unit with `settings` and returns the report's pages.
    std::vector<std::string> report(const Json& settings, bool combined = false,
                                    std::string id = "TNTR_261220_101500") {
        // The name is fixed, so a second call within one test replaces the first file. The
        // returned pages are copies of the text and stay valid.
        const fs::path pdf = dir_ / "p.pdf";
        const AnalysisSettings typed = read_analysis_settings(settings);
        // The same settings object feeds the analysis and the context, and the time is fixed
        // instead of taken from the clock, so the printed date and id can be compared as literal
        // text.
        analyze_and_generate(ref_, sample_, typed,
                             context_at(typed, LocalDateTime{2026, 12, 20, 10, 15, 0, 0}, id), pdf,
                             combined);
        return pages(pdf);
    }

    // Takes the settings by value, so the caller's object is unchanged. A "thresholds" entry
    // already present is replaced, not merged.
    static Json with_thresholds(Json s) {
        s["thresholds"] = default_thresholds();
        return s;
    }

    fs::path dir_;
    cv::Mat ref_, sample_;
};

TEST_F(PatternReport, TheFormsStartingSettingsPrintEverySection) {
    const auto p = report(with_thresholds(Json{{"sections", {{"glcm", true}}}}));
    // A fatal check, because the lines below index the pages directly.
    ASSERT_GE(p.size(), 4u);
    const std::string all = joined(p);
    EXPECT_TRUE(contains(p[0], "Pattern Analysis Report"));
    EXPECT_TRUE(contains(p[0], "Primary Illuminant: D65"));
    EXPECT_TRUE(contains(p[0], "2026-12-20 10:15:00"));
    EXPECT_TRUE(contains(p[0], "TNTR_261220_101500"));
    // No operator is posted, so the name on the page is the default one, and no placeholder may
    // take its place.
    EXPECT_TRUE(contains(p[0], "Operator"));
    EXPECT_FALSE(contains(p[0], "Unknown"));
    EXPECT_TRUE(contains(p[0], "Executive Summary: "));
    EXPECT_TRUE(contains(p[0], "Composite Score"));
    // The banner belongs to combined reports, and report() writes a standalone one unless told
    // otherwise.
    EXPECT_FALSE(contains(all, "PATTERN ANALYSIS SECTION"));
    for (const char* s :
         {"Input Images", "Structural SSIM", "Phase Correlation - Boundary Detection",
          "Gradient Similarity - Boundary Detection", "Binary Similarity",
          "Structural Difference Analysis", "Changed Pixels", "Fourier Domain Analysis",
          "Fourier Metrics", "GLCM Texture Analysis", "Homogeneity",
          "Key Findings & Recommendations"}) {
        EXPECT_TRUE(contains(all, s)) << s;
    }
}

TEST_F(PatternReport, TheBannerOpensThePatternPartWhenCombined) {
    // The operator name contains an ampersand and angle brackets to show that such characters
    // reach the page as typed and are not taken for markup.
    const auto p = report(with_thresholds(Json{{"operator", "Ayla & <Co>"}}), true);
    ASSERT_GE(p.size(), 2u);
    // Under the page header, before the first section.
    ASSERT_NE(p[1].find("PATTERN ANALYSIS SECTION"), std::string::npos);
    // Both values are offsets into the text of the second page, so the smaller one stands earlier
    // on it.
    EXPECT_LT(p[1].find("PATTERN ANALYSIS SECTION"), p[1].find("Input Images"));
    EXPECT_TRUE(contains(p[1], "Structural Similarity & Texture Analysis"));
    EXPECT_TRUE(contains(p[0], "Ayla & <Co>"));
    // Without sections the texture analysis stays off.
    EXPECT_FALSE(contains(joined(p), "GLCM Texture Analysis"));
}

// Switching a method's section off removes its own pages but not its line in the summary table.
// The first page is therefore checked for the name, and the remaining pages for its absence.
TEST_F(PatternReport, ASwitchedOffMethodKeepsItsSummaryRowOnly) {
    Json s = with_thresholds(Json::object());
    s["sections"] = {{"ssim", false}};
    const auto p = report(s);
    EXPECT_TRUE(contains(p[0], "Structural SSIM"));
    std::string rest;
    // Starts at 1 to leave out the first page, where the name is still expected.
    for (std::size_t i = 1; i < p.size(); ++i) rest += p[i];
    EXPECT_FALSE(contains(rest, "Structural SSIM"));
    EXPECT_TRUE(contains(p[1], "Input Images"));
    EXPECT_TRUE(contains(p[1], "Phase Correlation"));  // no page break left behind
}

TEST_F(PatternReport, TurkishKeepsMethodWordsAndVerdictsInEnglish) {
    Json s = with_thresholds(Json{{"report_lang", "tr"}});
    s["sections"] = {{"glcm", true}};
    const auto p = report(s, true);
    const std::string all = joined(p);
    EXPECT_TRUE(contains(p[0], "Desen Analizi Raporu"));
    EXPECT_TRUE(contains(p[0], "Bileşik Skor"));
    // The verdict depends on the scores of the synthetic pair, which this test does not fix, so
    // any of the three Turkish words is accepted.
    EXPECT_TRUE(std::regex_search(p[0], std::regex("Yönetici Özeti: (GEÇTİ|KOŞULLU|KALDI)")));
    // The line breaks on both sides demand a table cell holding the English word alone; a word
    // inside a sentence would not match.
    EXPECT_TRUE(std::regex_search(p[0], std::regex("\\n(PASS|FAIL|CONDITIONAL)\\n")));
    EXPECT_TRUE(contains(p[1], "DESEN ANALİZİ BÖLÜMÜ"));
    EXPECT_TRUE(contains(all, "Girdi Görüntüleri"));
    EXPECT_TRUE(contains(all, "Sınır Algılama"));
    EXPECT_TRUE(contains(all, "SONUÇ"));
    EXPECT_TRUE(std::regex_search(all, std::regex("(IDENTICAL|VERY SIMILAR|SIMILAR|DIFFERENT)")));
    EXPECT_TRUE(contains(all, "GLCM Doku Analizi"));
    EXPECT_TRUE(contains(all, "Temel Bulgular ve Öneriler"));
}

TEST_F(PatternReport, WithoutAnIdTheContextMakesOneFromItsTime) {
    const auto p = report(Json(), false, "");
    // The fixture's time 2026-12-20 10:15:00 becomes 261220 and 101500.
    EXPECT_TRUE(contains(p[0], "TNTR_261220_101500"));
}

TEST_F(PatternReport, AScoredMethodWithoutBoundsIsJudgedAgainstTheGlobalThreshold) {
    // Only SSIM has an entry (and only its pass bound): every other method falls back to the
    // global pattern threshold and 15 below it, as the reply does.
    const Json s = Json{{"thresholds", {{kMethodSsim, {{"pass", 85}}}}},
                        {"global_pattern_threshold", 0}};
    const std::string all = joined(report(s));
    // Makes sure a method without its own entry is still printed, so that the absence of FAIL
    // below says something about it.
    EXPECT_TRUE(contains(all, kMethodGradient));
    EXPECT_FALSE(contains(all, "FAIL"));  // nothing fails a bound of 0 (and -15)
}

TEST_F(PatternReport, StatusBarAndRecordsDrivenByTheResults) {
    const AnalysisSettings settings = read_analysis_settings(Json());
    // Not const: the fields are overwritten below to put the report into states that this pair of
    // pictures need not produce.
    PatternResults r = analyze_patterns(ref_, sample_, settings);
    // Drops the reference side of the Fourier results and leaves the sample side, which brings
    // about the one-column metrics table checked below.
    r.fourier_results->ref.reset();
    // Score and status are separate fields, so both are set by hand for each round.
    r.composite_score = 74.9;
    r.final_status = Status::Conditional;
    const fs::path pdf = dir_ / "r.pdf";
    // Captures by reference, so each call sees the current state of the results, summarises them
    // again and overwrites the same file.
    auto write = [&] {
        write_pattern_report(ref_, sample_, r, summarize_pattern(r, settings), pdf, settings,
                             context_now(settings, "X"), false);
    };
    write();
    const auto p = pages(pdf);
    EXPECT_TRUE(contains(p[0], "Executive Summary: CONDITIONAL"));
    EXPECT_TRUE(contains(p[0], "74.9"));
    const std::string all = joined(p);
    // The metrics table falls back to the sample's values alone.
    EXPECT_TRUE(std::regex_search(all, std::regex("Metric\\s+Value\\s+Fundamental Period")));

    r.composite_score = 59.9;
    r.final_status = Status::Fail;
    // Only the phase boundary is removed, so its section must vanish while the gradient one stays.
    r.phase_boundary.reset();
    write();
    const auto q = pages(pdf);
    EXPECT_TRUE(contains(q[0], "Executive Summary: FAIL"));
    EXPECT_FALSE(contains(joined(q), "Phase Correlation - Boundary Detection"));
    EXPECT_TRUE(contains(joined(q), "Gradient Similarity - Boundary Detection"));
}

TEST_F(PatternReport, InputPhotographsHandedInAreTheOnesPlaced) {
    const AnalysisSettings settings = read_analysis_settings(Json());
    // The results come from the small fixture pictures, while the writer gets the large ones
    // below. Only the placing of the photographs is under test, so the two need not match.
    const PatternResults r = analyze_patterns(ref_, sample_, settings);
    const PatternSummary summary = summarize_pattern(r, settings);
    // Large enough to be reduced for the page: 1600 x 1200 is placed at 640 x 480 (200 dpi).
    const cv::Mat ref = weave(1200, 1600), sample = weave(1200, 1600, 1.0);
    // Each variant gets its own file name, because the files are compared with one another
    // afterwards.
    auto write = [&](const std::string& name, const PlacedInputs& placed) {
        const fs::path pdf = dir_ / (name + ".pdf");
        write_pattern_report(ref, sample, r, summary, pdf, settings, context_now(settings, "X"),
                             false, placed);
        return pdf;
    };
    // Every picture stream of the file, in order.
    auto streams = [&](const fs::path& pdf) {
        const fs::path out = dir_ / (pdf.stem().string() + "_img");
        fs::create_directories(out);
        // With -all, pdfimages saves each picture in its embedded format, so the comparison is on
        // the stored bytes and not on decoded pixels.
        test_pdf::run("pdfimages -all " + test_pdf::quoted(pdf) + " " + test_pdf::quoted(out / "i"));
        std::vector<std::string> all;
        // A directory is listed in no guaranteed order. The set sorts the paths, and since
        // pdfimages pads its running numbers with zeros, sorting by name restores the order of the
        // streams.
        std::set<fs::path> files(fs::directory_iterator(out), fs::directory_iterator{});
        for (const fs::path& f : files) all.push_back(*read_file(f));
        return all;
    };
    const PlacedInputs placed{placed_input(ref), placed_input(sample)};
    ASSERT_TRUE(placed.ref && placed.sample);
    // 3.2 inches at 200 dpi are 640 pixels, and 2.4 inches are 480.
    EXPECT_NEAR(placed.ref->picture().cols, 640, 1);  // the page's rounding up
    EXPECT_NEAR(placed.ref->picture().rows, 480, 1);
    EXPECT_EQ(placed.ref->pixel_width(), 1600);  // the proportions stay those of the picture
    // With no copies handed in, the writer prepares the pictures itself, which gives the streams
    // to compare against.
    const auto own = streams(write("own", {}));
    EXPECT_EQ(streams(write("shared", placed)), own);  // the same streams, reduced once before
    // Handed-in copies are what the page shows, not the pictures.
    const cv::Mat red(1200, 1600, CV_8UC3, cv::Scalar(0, 0, 255));
    const fs::path other = write("red", {placed_input(red), placed_input(red)});
    int red_pixels = 0;
    // PDF pages are counted from 1, so the last page number is included.
    for (int page = 1; page <= test_pdf::pdf_pages(other); ++page)
        red_pixels += test_pdf::count_colour(test_pdf::render_page(other, page, 40), 255, 0, 0, 30);
    // At 40 dpi one picture covers about 128 x 96 = 12288 pixels and two cover 24576. The bound of
    // 15000 is more than one picture can reach, so both must be red, and it leaves room for
    // blended edges.
    EXPECT_GT(red_pixels, 2 * 100 * 75);  // two pictures of 3.2 x 2.4 inches at 40 dpi, nearly
    EXPECT_NE(streams(other), own);
}

}  // namespace
}  // namespace tintora::pattern_unit
