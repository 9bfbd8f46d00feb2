// The settings receipt, read back from its PDF.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/version.hpp"
#include "reports/page_kit.hpp"
#include "reports/receipt.hpp"
#include "support/folder_test.hpp"
#include "support/pdf_read.hpp"

namespace fs = std::filesystem;
using namespace tintora;
using namespace tintora::reports;
using namespace tintora::test_pdf;

namespace {

// Writes receipts into the folder supplied by FolderTest and returns their text, so that the tests
// compare printed lines instead of layout blocks.
class ReceiptTest : public tintora::testing_support::FolderTest {
  protected:
    ReceiptTest() : FolderTest("tintora_receipt_") {}

    // A two-image receipt that the tests copy and alter. The scores exercise rounding to one
    // decimal: 87.46 prints as 87.5 and 79.95 as 80.0. The overall score is not the mean of the
    // other two (79.885, which would print as 79.9), so the test also shows that it is printed as
    // given.
    ReceiptData dual_data() const {
        ReceiptData d;
        d.processed_images = {
            {"Reference",
             bgr_to_pdf_image(cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 255)), 200, 200)},
            {"Sample",
             bgr_to_pdf_image(cv::Mat(60, 60, CV_8UC3, cv::Scalar(255, 0, 0)), 200, 200)}};
        d.color_score = 87.46;
        d.pattern_score = 72.31;
        d.overall_score = 79.95;
        d.decision = Decision::Accept;
        return d;
    }
    // The analysis's identity the header and footer print.
    static AnalysisContext identity() {
        AnalysisContext c;
        c.report_id = "TNTR_250301_140509";
        // The angle brackets must come out literally; read as paragraph markup they would vanish
        // from the text.
        c.operator_name = "Mehmet <i>";
        c.report_date = "2025-03-01";
        c.report_time = "14:05:09";
        return c;
    }
    // Every call writes the same r.pdf, so a check on the file itself sees the latest receipt and
    // has to run before the next call. A receipt must fit on one page whatever its settings.
    std::string receipt_text(const Json& settings, const ReceiptData& d) {
        const fs::path pdf = dir_ / "r.pdf";
        generate_receipt(pdf, settings, identity(), d);
        EXPECT_EQ(pdf_pages(pdf), 1);
        return pdf_text(pdf);
    }
};

bool has(const std::string& text, const std::string& want) {
    return text.find(want) != std::string::npos;
}

}  // namespace

// Integers print without decimals and floating-point numbers keep at least one. This is why a
// default threshold reads "2.0" below while a posted 4 stays "4".
TEST(ReceiptValue, PrintsNumbersAsTheSettingsCarryThem) {
    EXPECT_EQ(receipt_value(5), "5");
    EXPECT_EQ(receipt_value(2.0), "2.0");
    EXPECT_EQ(receipt_value(0.1), "0.1");
    EXPECT_EQ(receipt_value(-2.5), "-2.5");
    EXPECT_EQ(receipt_value("D65"), "D65");
}

TEST_F(ReceiptTest, DualReceiptWithDefaults) {
    const std::string text = receipt_text({}, dual_data());
    for (const std::string& want : std::vector<std::string>{
             "CORVANTA", "Configuration Receipt", "Operator: Mehmet <i>", "ID: TNTR_250301_140509",
             "Date: 2025-03-01 14:05:09", std::string("Version: ") + kVersion,
             "[ General Settings ]", "Primary Illuminant: D65", "Timezone Offset: UTC+3",
             "Report Language: English", "[ COLOR UNIT SETTINGS ]",
             "Color Scoring Method: Delta E 2000", "Pass Threshold: 2.0", "Cond Threshold: 5.0",
             "Global Thresh: 5.0", "Sampling Mode: random", "Sampling Count: 5", "CSI Good: 90.0",
             "CSI Warn: 70.0", "[ PATTERN UNIT SETTINGS ]", "Pattern Scoring Method: All (Average)",
             // No bounds posted: the analysis judges every method
             // against the global threshold and 15 below it.
             "SSIM Pass: 75.0%", "Structural Cond: 60.0%", "Pattern Global Threshold: 75.0%",
             "REPORT SECTIONS", "Color Unit", "Pattern Unit", "PROCESSED IMAGES LOG", "Reference",
             "Sample", "Analysis Results", "DECISION", "ACCEPT", "87.5", "72.3", "80.0",
             "Page 1 | Report ID: TNTR_250301_140509"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    // With no test illuminants posted the whole line is left out, not printed empty.
    EXPECT_FALSE(has(text, "Test Illuminants"));
    EXPECT_EQ(count_of(text, "☑"), 24);  // every section of both units is on
    EXPECT_EQ(count_of(text, "☐"), 0);
    // The two thumbnails sit in the processed-images row: 32 mm wide, proportions kept, at
    // print resolution (200 dpi: 252 pixels).
    const std::string list = run("pdfimages -list " + quoted(dir_ / "r.pdf"));
    // The columns are width, height, colour space, components, bits and encoding. The 400 x 200
    // reference becomes 252 x 126: 32 mm is 1.26 inch, times 200 dpi.
    EXPECT_TRUE(std::regex_search(list, std::regex("\\s252\\s+126\\s+rgb\\s+3\\s+8\\s+jpeg")))
        << list;
}

TEST_F(ReceiptTest, ThumbnailsComeFromReducedCopiesInThePicturesProportions) {
    // Blocks whose pictures were reduced for another document (640 x 160 of 4000 x 1000 and
    // 300 x 300 of 3000 x 3000): the thumbnails are made from those copies.
    ReceiptData d = dual_data();
    // shrink_to_embedded() replaces the picture by the copy that its box needs at 200 dpi: 230.4
    // pt / 72 * 200 = 640 pixels, and 108 pt gives 300.
    auto reduced = [](int w, int h, double box) {
        auto b = bgr_to_pdf_image(cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 255)), box, box);
        b->shrink_to_embedded();
        return b;
    };
    auto wide = reduced(4000, 1000, 230.4), square = reduced(3000, 3000, 108);
    // Guards the premise of the test: if the blocks still held their full pictures, the sizes
    // checked below would say nothing about reduced copies.
    ASSERT_EQ(wide->picture().cols, 640);
    ASSERT_EQ(square->picture().cols, 300);
    d.processed_images = {{"Reference", wide}, {"Sample", square}};
    receipt_text({}, d);
    const std::string list = run("pdfimages -list " + quoted(dir_ / "r.pdf"));
    // 640 x 160 is 4:1, so a width of 252 gives a height of 63; the square one stays 252 x 252.
    EXPECT_TRUE(std::regex_search(list, std::regex("\\s252\\s+63\\s+rgb\\s+3\\s+8\\s+jpeg"))) << list;
    EXPECT_TRUE(std::regex_search(list, std::regex("\\s252\\s+252\\s+rgb\\s+3\\s+8\\s+jpeg"))) << list;
}

TEST_F(ReceiptTest, SettingsArePrintedBack) {
    // The thresholds overlap on purpose. A method's own entry wins: SSIM passes at 90, not at the
    // 99 of ssim_pass. A missing bound comes from the global threshold: SSIM Cond is 80 - 15 = 65,
    // not 90 - 15, and Grad Pass is 80. The colour unit reads global_threshold_de instead. In the
    // sections, both false and 0 switch an entry off.
    const Json settings = {{"timezone_offset", -2.5},
                           {"test_illuminants", {"D65", "TL84"}},
                           {"color_scoring_method", "csi2000"},
                           {"pattern_scoring_method", "phase"},
                           {"sampling_mode", "grid"},
                           {"thresholds",
                            {{"pass", 1.5},
                             {"conditional", 4},
                             {"Structural SSIM", {{"pass", 90}}},
                             {"Phase Correlation", {{"pass", 88.5}, {"conditional", 61}}}}},
                           {"ssim_pass", 99},
                           {"global_threshold", 80},
                           {"global_threshold_de", 4.5},
                           {"sections", {{"csi_under_heatmap", false}, {"glcm", 0}}}};
    ReceiptData d = dual_data();
    d.decision = Decision::Conditional;
    const std::string text = receipt_text(settings, d);
    for (const char* want :
         {"Timezone Offset: UTC-2.5", "Test Illuminants: D65, TL84", "Pass Threshold: 1.5",
          "Cond Threshold: 4", "Color Scoring Method: CSI2000 (Average of CSI & ΔE2000)",
          "Pattern Scoring Method: Phase Correlation", "Sampling Mode: grid", "SSIM Pass: 90%",
          "SSIM Cond: 65.0%", "Phase Pass: 88.5%", "Phase Cond: 61%", "Grad Pass: 80%",
          "Global Thresh: 4.5", "Pattern Global Threshold: 80%", "☐ CSI under Heatmap",
          "☐ GLCM Texture", "CONDITIONAL"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    // Exactly the two sections switched off; those not mentioned in the settings stay on.
    EXPECT_EQ(count_of(text, "☐"), 2);
    // The conditional decision must show in orange. This has to come before the next receipt_text
    // call, which overwrites r.pdf.
    EXPECT_GT(count_colour(render_page(dir_ / "r.pdf", 1, 150), 0xFF, 0xA5, 0x00, 10), 100);

    // The global pattern threshold the analysis used: global_pattern_threshold first.
    const std::string both = receipt_text(
        {{"global_pattern_threshold", 50}, {"global_threshold", 80}, {"pattern_settings", 1}}, d);
    // 50 wins over the 80 of global_threshold, and the pattern_settings value, a number here, does
    // not stop the receipt.
    EXPECT_TRUE(has(both, "Pattern Global Threshold: 50%")) << both;
    // The methods without bounds of their own follow the same winner.
    EXPECT_TRUE(has(both, "SSIM Pass: 50%"));
    // global_threshold belongs to the pattern unit, so the colour unit keeps its default of 5.0.
    EXPECT_TRUE(has(both, "Global Thresh: 5.0"));
    // A zero offset still carries a plus sign.
    EXPECT_TRUE(has(receipt_text({{"timezone_offset", 0}}, d), "UTC+0"));
}

TEST_F(ReceiptTest, TurkishSingleImageReceipt) {
    ReceiptData d = dual_data();
    d.mode = "single";
    // The new entry is built from the second block of the old list before the assignment replaces
    // that list.
    d.processed_images = {{"Sample", d.processed_images[1].block}};
    // Without a decision the receipt prints a status, "TAMAMLANDI", in place of the verdict.
    d.decision = std::nullopt;
    const std::string text = receipt_text({{"report_lang", "tr"}, {"test_illuminants", {"A"}}}, d);
    for (const std::string& want : std::vector<std::string>{
             "Yapılandırma Belgesi", "Operatör: Mehmet <i>", "Kimlik: TNTR_250301_140509",
             "Tarih: 2025-03-01 14:05:09", std::string("Sürüm: ") + kVersion, "Rapor Dili: Türkçe",
             "[ TEK GÖRÜNTÜ BİRİMİ AYARLARI ]", "Örnekleme Modu: rastgele", "Tek Görüntü Birimi",
             "İŞLENEN GÖRÜNTÜLER KAYDI", "Sample", "DURUM", "TAMAMLANDI",
             "Sayfa 1 | Rapor Kimliği: TNTR_250301_140509"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    EXPECT_FALSE(has(text, "DESEN BİRİMİ"));
    EXPECT_FALSE(has(text, "Test Aydınlatmaları"));  // dual mode only
    // Only the sections of the single-image unit are listed, against 24 for the two units of a
    // dual receipt.
    EXPECT_EQ(count_of(text, "☑"), 9);
}

TEST_F(ReceiptTest, NoImagesAndMalformedSettings) {
    ReceiptData d = dual_data();
    // An entry without a block counts as no image, so the list, though not empty, yields the
    // placeholder text.
    d.processed_images = {{"Reference", nullptr}};
    EXPECT_TRUE(has(receipt_text({}, d), "No images recorded."));
    const fs::path pdf = dir_ / "bad.pdf";
    // Settings of the wrong type are refused, not converted: the text "3" is no offset, and one
    // number among the illuminant names rejects the whole list.
    EXPECT_THROW(generate_receipt(pdf, {{"timezone_offset", "3"}}, identity(), d), std::invalid_argument);
    EXPECT_THROW(generate_receipt(pdf, {{"test_illuminants", {"D65", 5}}}, identity(), d),
                 std::invalid_argument);
    // The folder "no" does not exist and is not created. The settings are valid here, so the
    // failure to write is reported as a runtime_error, distinct from the invalid_argument of bad
    // settings.
    EXPECT_THROW(generate_receipt(dir_ / "no" / "x.pdf", Json::object(), identity(), d), std::runtime_error);
}
