// The unified cover, read back from its PDF.
#include <gtest/gtest.h>

#include <filesystem>

#include "reports/colour_management.hpp"
#include "reports/cover.hpp"
#include "reports/page_kit.hpp"
#include "support/folder_test.hpp"
#include "support/pdf_read.hpp"

namespace fs = std::filesystem;
using namespace tintora;
using namespace tintora::reports;
using namespace tintora::test_pdf;

namespace {

// Generates report covers as PDFs from posted settings, an analysis context and up to two scores,
// colour first and pattern second, then reads back their text, colours and pictures. The posted
// JSON goes through read_analysis_settings, and the context is made from those settings with
// either this fixed time or the current one. The overall decision comes from combining the two
// statuses, which is also checked alone, as are the rows on profiles and calibration. Tests that
// expect an exact report number or date need the fixed time.
const LocalDateTime kStamp{2025, 3, 1, 14, 5, 9, 0};

CoverScore unit(double score, Status status, const std::string& label) {
    return {score, status, label};
}

// Sends the JSON through the real reader, so whatever a test does not post, up to a null value, is
// filled in as it would be for a request.
AnalysisSettings settings(const Json& posted) {
    return read_analysis_settings(posted);
}

class CoverTest : public tintora::testing_support::FolderTest {
  protected:
    CoverTest() : FolderTest("tintora_cover_") {}
};

}  // namespace

// The worse status wins, in the order Fail, Conditional, Pass, and the side it comes from does not
// matter. With one status missing the other is taken as it is; with neither there is nothing to
// decide, and the call throws.
TEST(CoverStatus, CombinesTheTwoStatusesOrTakesTheOnePresent) {
    struct Case {
        std::optional<Status> color, pattern;
        Status want;
    };
    const Case cases[] = {
        {Status::Pass, Status::Pass, Status::Pass},
        {Status::Pass, Status::Conditional, Status::Conditional},
        {Status::Conditional, Status::Fail, Status::Fail},
        {Status::Fail, Status::Pass, Status::Fail},
        {Status::Conditional, Status::Conditional, Status::Conditional},
        {Status::Pass, std::nullopt, Status::Pass},
        {std::nullopt, Status::Fail, Status::Fail},
    };
    for (const Case& c : cases) EXPECT_EQ(cover_status(c.color, c.pattern), c.want);
    EXPECT_THROW(cover_status(std::nullopt, std::nullopt), std::invalid_argument);
}

TEST_F(CoverTest, EnglishCoverStatesDecisionScoresAndDetails) {
    const fs::path pdf = dir_ / "cover.pdf";
    // The operator's name holds markup characters that must be printed as typed, not read as a
    // bold tag.
    const AnalysisSettings s = settings({{"operator", "Ayşe <b>&"}, {"primary_illuminant", "D50"}});
    // Pass with Conditional makes the decision CONDITIONAL. Scores are printed with one decimal,
    // so 99.95 becomes "100.0". The fixed time gives both "TNTR_250301_140509" and "2025-03-01
    // 14:05:09", with the single digits padded.
    generate_unified_cover(pdf, s, context_at(s, kStamp), unit(99.95, Status::Pass, "CSI2000"),
                           unit(71.0, Status::Conditional, "Composite (All)"));
    ASSERT_EQ(pdf_pages(pdf), 1);
    const std::string text = pdf_text(pdf);
    for (const char* want :
         {"Color & Pattern Analysis Report", "Professional Quality Control Solutions",
          "Primary Illuminant: D50", "Executive Summary: CONDITIONAL", "Pattern Score",
          "Color Score", "100.0", "71.0", "CSI2000", "Composite (All)", "Ayşe <b>&",
          "TNTR_250301_140509", "2025-03-01 14:05:09", "Software Version", kVersion, "Page 1"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // Pattern card left of the colour card.
    EXPECT_LT(text.find("Pattern Score"), text.find("Color Score"));
    // The bar is orange for a conditional decision; logos are present.
    const cv::Mat page = render_page(pdf);
    // At 72 dpi a pixel is one point square, so 10000 pixels are an area of, say, 500 by 20 pt: a
    // filled bar, not coloured lettering.
    EXPECT_GT(count_colour(page, 0xF3, 0x9C, 0x12), 10000);
    // This is the red of the failing cover. A single matching pixel would fail the check, hence
    // the tolerance of 3 instead of the default 6.
    EXPECT_EQ(count_colour(page, 0xE7, 0x4C, 0x3C, 3), 0);
    EXPECT_EQ(pdf_image_count(pdf), 2);  // cover logo and footer logo
}

TEST_F(CoverTest, TurkishFailingCover) {
    const fs::path pdf = dir_ / "cover_tr.pdf";
    const AnalysisSettings s = settings({{"report_lang", "tr"}});
    // The third argument of context_at replaces the report number otherwise made from the time. A
    // score of 0 is a real result and must print as "0.0", and Conditional with Fail gives KALDI.
    generate_unified_cover(pdf, s, context_at(s, kStamp, "TNTR_X"), unit(0, Status::Conditional, "CSI"),
                           unit(40, Status::Fail, "Structural SSIM"));
    const std::string text = pdf_text(pdf);
    // Only the language was posted, so D65 is the illuminant used when none is given.
    for (const char* want : {"Renk ve Desen Analiz Raporu", "Yönetici Özeti: KALDI", "Sayfa 1",
                             "Profesyonel Kalite Kontrol Çözümleri", "Birincil Aydınlatma: D65",
                             "Operatör", "Operator", "0.0", "KOŞULLU", "Desen Puanı", "TNTR_X"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_GT(count_colour(render_page(pdf), 0xE7, 0x4C, 0x3C), 10000);  // red bar
}

TEST_F(CoverTest, SingleRecordCoverUsesItsTitleAndStatus) {
    const fs::path pdf = dir_ / "colour_only.pdf";
    // A null value instead of an object must still give usable settings.
    const AnalysisSettings s = settings(nullptr);
    generate_unified_cover(pdf, s, context_now(s), unit(91.2, Status::Pass, "DeltaEP2000%"),
                           std::nullopt);
    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("Color Analysis Report"), std::string::npos);
    EXPECT_NE(text.find("Executive Summary: PASS"), std::string::npos);
    // A missing score leaves out its whole card and does not show as an empty one or as zero.
    EXPECT_EQ(text.find("Pattern Score"), std::string::npos);
    // The current time is used here, so only the form of the number can be checked: six digits for
    // the date and six for the time.
    EXPECT_TRUE(std::regex_search(text, std::regex("TNTR_\\d{6}_\\d{6}")));

    // Writes over the same file, this time with the pattern score alone, so the title has to
    // change with the record that is present.
    generate_unified_cover(pdf, s, context_now(s), std::nullopt,
                           unit(50, Status::Fail, "Phase Correlation"));
    EXPECT_NE(pdf_text(pdf).find("Pattern Analysis Report"), std::string::npos);
}

// Having no score at all is an error of the caller and gives invalid_argument; a folder that does
// not exist is a failure of the output and gives runtime_error.
TEST_F(CoverTest, BadInputRaises) {
    const fs::path pdf = dir_ / "bad.pdf";
    const AnalysisSettings s = settings(Json());
    EXPECT_THROW(generate_unified_cover(pdf, s, context_now(s), std::nullopt, std::nullopt),
                 std::invalid_argument);
    EXPECT_THROW(generate_unified_cover(dir_ / "no" / "dir.pdf", s, context_now(s),
                                        unit(1, Status::Pass, "CSI"), std::nullopt),
                 std::runtime_error);
}

TEST_F(CoverTest, PrintsTheContextsColourManagementStandardAndPictureNamesNotPostedOnes) {
    // What the analysis works out is its context's; the same keys posted are not read.
    const Json posted = {{"customer", "Acme"},
                         {"color_management", {{"sample_profile", "Posted P3"}}},
                         {"picture_names", {{"reference", "posted_ref.png"}, {"sample", "posted.png"}}}};
    const AnalysisSettings s = settings(posted);
    AnalysisContext context = context_at(s, kStamp);
    const fs::path plain = dir_ / "plain.pdf";
    generate_unified_cover(plain, s, context, unit(90, Status::Pass, "CSI"), std::nullopt);
    const std::string without = pdf_text(plain);
    for (const char* absent : {"Posted P3", "posted_ref.png", "posted.png", "Draft standard"})
        EXPECT_EQ(without.find(absent), std::string::npos) << absent;
    EXPECT_NE(without.find("Acme"), std::string::npos);

    // The same settings are used again, and only the context changes, so whatever is new on the
    // second cover comes from the context. The version is 2 with the state "draft", which brings
    // the line about shipment.
    context.color_management = {{"sample_profile", "Adobe RGB (1998)"}};
    context.picture_names = {{"reference", "ref_a.png"}, {"sample", "sample_b.png"}};
    context.standard = {{"code", "STD-7"}, {"version", 2}, {"state", "draft"}};
    const fs::path given = dir_ / "given.pdf";
    generate_unified_cover(given, s, context, unit(90, Status::Pass, "CSI"), std::nullopt);
    const std::string with = pdf_text(given);
    for (const char* want : {"Sample: Adobe RGB (1998)", "ref_a.png", "sample_b.png", "STD-7",
                             "Draft standard – not for shipment"})
        EXPECT_NE(with.find(want), std::string::npos) << want << "\n" << with;
}

// The profile row comes before the calibration row, and the residual is rounded to two decimals,
// 0.876 to 0.88. The labels follow the language, while names such as "Cabinet 1" stay as recorded.
TEST(ColourManagementRows, ProfilesAndCalibrationInBothLanguages) {
    const Json record = {{"ref_profile", "sRGB"},
                         {"sample_profile", "Display P3"},
                         {"calibration", {{"name", "Cabinet 1"}, {"mean_de00", 0.876}}}};
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(colour_management_rows(record, "en"),
              (Rows{{"Colour profile", "Reference: sRGB; Sample: Display P3"},
                    {"Camera calibration", "Cabinet 1 (mean residual ΔE00 0.88)"}}));
    EXPECT_EQ(colour_management_rows(record, "tr"),
              (Rows{{"Renk profili", "Referans: sRGB; Numune: Display P3"},
                    {"Kamera kalibrasyonu", "Cabinet 1 (ortalama artık ΔE00 0.88)"}}));
    // Only the sample's profile known: no reference part; no record: no rows.
    const Json sample_only = {{"sample_profile", "Display P3"}};
    // "de" has no wording of its own here and gets the English labels. The separator disappears
    // along with the missing reference part.
    EXPECT_EQ(colour_management_rows(sample_only, "de"),
              (Rows{{"Colour profile", "Sample: Display P3"}}));
    // A null record and an empty object are treated alike, so a caller need not tell them apart.
    EXPECT_TRUE(colour_management_rows(Json(), "en").empty());
    EXPECT_TRUE(colour_management_rows(Json::object(), "en").empty());
}
