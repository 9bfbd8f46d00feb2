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

const LocalDateTime kStamp{2025, 3, 1, 14, 5, 9, 0};

CoverScore unit(double score, Status status, const std::string& label) {
    return {score, status, label};
}

AnalysisSettings settings(const Json& posted) {
    return read_analysis_settings(posted);
}

class CoverTest : public tintora::testing_support::FolderTest {
  protected:
    CoverTest() : FolderTest("tintora_cover_") {}
};

}  // namespace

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
    generate_unified_cover(pdf, settings({{"operator", "Ayşe <b>&"}, {"primary_illuminant", "D50"}}),
                           unit(99.95, Status::Pass, "CSI2000"),
                           unit(71.0, Status::Conditional, "Composite (All)"), std::nullopt, kStamp);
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
    EXPECT_GT(count_colour(page, 0xF3, 0x9C, 0x12), 10000);
    EXPECT_EQ(count_colour(page, 0xE7, 0x4C, 0x3C, 3), 0);
    EXPECT_EQ(pdf_image_count(pdf), 2);  // cover logo and footer logo
}

TEST_F(CoverTest, TurkishFailingCover) {
    const fs::path pdf = dir_ / "cover_tr.pdf";
    generate_unified_cover(pdf, settings({{"report_lang", "tr"}}), unit(0, Status::Conditional, "CSI"),
                           unit(40, Status::Fail, "Structural SSIM"), "TNTR_X", kStamp);
    const std::string text = pdf_text(pdf);
    for (const char* want : {"Renk ve Desen Analiz Raporu", "Yönetici Özeti: KALDI", "Sayfa 1",
                             "Profesyonel Kalite Kontrol Çözümleri", "Birincil Aydınlatma: D65",
                             "Operatör", "Operator", "0.0", "KOŞULLU", "Desen Puanı", "TNTR_X"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_GT(count_colour(render_page(pdf), 0xE7, 0x4C, 0x3C), 10000);  // red bar
}

TEST_F(CoverTest, SingleRecordCoverUsesItsTitleAndStatus) {
    const fs::path pdf = dir_ / "colour_only.pdf";
    generate_unified_cover(pdf, settings(nullptr), unit(91.2, Status::Pass, "DeltaEP2000%"),
                           std::nullopt);
    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("Color Analysis Report"), std::string::npos);
    EXPECT_NE(text.find("Executive Summary: PASS"), std::string::npos);
    EXPECT_EQ(text.find("Pattern Score"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("TNTR_\\d{6}_\\d{6}")));

    generate_unified_cover(pdf, settings(Json()), std::nullopt,
                           unit(50, Status::Fail, "Phase Correlation"));
    EXPECT_NE(pdf_text(pdf).find("Pattern Analysis Report"), std::string::npos);
}

TEST_F(CoverTest, BadInputRaises) {
    const fs::path pdf = dir_ / "bad.pdf";
    EXPECT_THROW(generate_unified_cover(pdf, settings(Json()), std::nullopt, std::nullopt),
                 std::invalid_argument);
    EXPECT_THROW(generate_unified_cover(dir_ / "no" / "dir.pdf", settings(Json()),
                                        unit(1, Status::Pass, "CSI"), std::nullopt),
                 std::runtime_error);
}

TEST(ColourManagementRows, ProfilesAndCalibrationInBothLanguages) {
    const Json settings = {{"color_management",
                            {{"ref_profile", "sRGB"},
                             {"sample_profile", "Display P3"},
                             {"calibration", {{"name", "Cabinet 1"}, {"mean_de00", 0.876}}}}}};
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(colour_management_rows(settings, "en"),
              (Rows{{"Colour profile", "Reference: sRGB; Sample: Display P3"},
                    {"Camera calibration", "Cabinet 1 (mean residual ΔE00 0.88)"}}));
    EXPECT_EQ(colour_management_rows(settings, "tr"),
              (Rows{{"Renk profili", "Referans: sRGB; Numune: Display P3"},
                    {"Kamera kalibrasyonu", "Cabinet 1 (ortalama artık ΔE00 0.88)"}}));
    // Only the sample's profile known: no reference part; nothing posted: no rows.
    const Json sample_only = {{"color_management", {{"sample_profile", "Display P3"}}}};
    EXPECT_EQ(colour_management_rows(sample_only, "de"),
              (Rows{{"Colour profile", "Sample: Display P3"}}));
    EXPECT_TRUE(colour_management_rows(Json::object(), "en").empty());
}
