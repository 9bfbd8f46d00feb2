// The report page kit: image blocks, table style, badge, header and footer, logo search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>

#include "reports/page_kit.hpp"
#include "support/folder_test.hpp"
#include "support/pdf_read.hpp"

namespace fs = std::filesystem;
using namespace tintora;
using namespace tintora::reports;
using namespace tintora::test_pdf;

namespace {

class PageKitTest : public tintora::testing_support::FolderTest {
  protected:
    PageKitTest() : FolderTest("tintora_kit_") {}
};

// Builds a kit page with `callback` and a line of body text.
fs::path kit_page(const fs::path& path, pdf::PageCallback callback) {
    make_document(std::move(callback)).build(path, {pdf::text_paragraph("Body", StyleBody)});
    return path;
}

}  // namespace

TEST(PageKit, ImageBlocksScaleIntoTheBoxAndCompositeAlphaOverBlack) {
    // 100 x 50 in the default 360 x 288 box: enlarged, limited by the width.
    auto wide = bgr_to_pdf_image(cv::Mat(50, 100, CV_8UC3, cv::Scalar(1, 2, 3)));
    ASSERT_TRUE(wide);
    EXPECT_DOUBLE_EQ(wide->draw_width(), 360);
    EXPECT_DOUBLE_EQ(wide->draw_height(), 180);

    // Fully transparent BGRA: a black picture of the same size.
    auto clear = bgr_to_pdf_image(cv::Mat(40, 30, CV_8UC4, cv::Scalar(200, 150, 100, 0)), 200, 200);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->picture().channels(), 3);
    EXPECT_EQ(clear->picture().size(), cv::Size(30, 40));
    EXPECT_EQ(cv::countNonZero(clear->picture().reshape(1)), 0);

    // Half alpha: each channel times alpha / 255, truncated.
    auto half = bgr_to_pdf_image(cv::Mat(4, 4, CV_8UC4, cv::Scalar(255, 101, 3, 128)));
    EXPECT_EQ(half->picture().at<cv::Vec3b>(0, 0), cv::Vec3b(128, 50, 1));

    // RGB input when assume_bgr is false ends up in the engine's BGR order.
    auto rgb = bgr_to_pdf_image(cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)), 360, 288, false);
    EXPECT_EQ(rgb->picture().at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
    EXPECT_EQ(bgr_to_pdf_image(cv::Mat()), nullptr);

    const cv::Mat input(8, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
    const cv::Mat before = input.clone();
    bgr_to_pdf_image(input);
    EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0);  // input left unchanged
}

// Marks laid over a photograph look like the marks drawn into it, and the photograph stays the
// plain picture: drawn again elsewhere, the file holds it once.
TEST_F(PageKitTest, MarkedPhotographsLookLikeTheMarksDrawnInAndShareThePlainPicture) {
    cv::Mat photo(1500, 2000, CV_8UC3, cv::Scalar(235, 225, 215));  // reduced 3:1 to 200 dpi
    cv::Mat marks(photo.size(), CV_8UC4, cv::Scalar::all(0)), drawn = photo.clone();
    for (int i = 0; i < 4; ++i) {
        const cv::Point c(300 + 450 * i, 500 + 200 * i);
        const cv::Scalar colour(22, 115, 249, 255);
        cv::circle(marks, c, 120, colour, 4);  // thinner than a reduced pixel: blended edges
        cv::circle(drawn, c, 120, colour, 4);
        cv::putText(marks, std::to_string(i + 1), c, cv::FONT_HERSHEY_SIMPLEX, 4, colour, 9);
        cv::putText(drawn, std::to_string(i + 1), c, cv::FONT_HERSHEY_SIMPLEX, 4, colour, 9);
    }
    auto lossless = [](std::shared_ptr<pdf::Image> image) {
        image->set_encoding(pdf::Image::Encoding::Lossless);  // compare the marks, not JPEG
        return image;
    };
    const fs::path layered = dir_ / "layered.pdf", baked = dir_ / "baked.pdf";
    pdf::Document doc;
    doc.build(layered, {marked_photo(lossless(bgr_to_pdf_image(photo, 230, 173)), marks)});
    doc.build(baked, {lossless(bgr_to_pdf_image(drawn, 230, 173))});
    const cv::Mat a = render_page(layered, 1, 150), b = render_page(baked, 1, 150);
    ASSERT_EQ(a.size(), b.size());
    // Where the marks are (neither the photograph's colour nor the white page), the layered
    // marks match the drawn-in ones to within a few levels: their reduced edges keep the marks'
    // colour at partial opacity instead of darkening.
    cv::Mat ground, paper, marked, diff;
    cv::inRange(b, cv::Scalar(230, 220, 210), cv::Scalar(240, 230, 220), ground);
    cv::inRange(b, cv::Scalar::all(250), cv::Scalar::all(255), paper);
    cv::bitwise_not(ground | paper, marked);
    ASSERT_GT(cv::countNonZero(marked), 2000);
    cv::absdiff(a, b, diff);
    EXPECT_LT(cv::mean(diff, marked)[0], 1.5);
    EXPECT_LT(cv::mean(diff, marked)[2], 10.0);  // 26 with darkened edges

    const fs::path twice = dir_ / "twice.pdf";
    doc.build(twice, {marked_photo(bgr_to_pdf_image(photo, 230, 173), marks),
                      bgr_to_pdf_image(photo, 230, 173)});
    const std::string list = run("pdfimages -list " + quoted(twice));
    std::set<std::string> objects;
    const std::regex row(R"(\n\s*\d+\s+\d+\s+image\s+639\s+479\s+rgb\s+3\s+8\s+jpeg\s+\S+\s+(\d+))");
    int rows = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it, ++rows)
        objects.insert((*it)[1]);
    EXPECT_EQ(rows, 2) << list;
    EXPECT_EQ(objects.size(), 1u) << list;
    EXPECT_THROW(marked_photo(bgr_to_pdf_image(photo), cv::Mat(10, 10, CV_8UC4)), std::invalid_argument);
}

TEST(PageKit, BadgeWidthFollowsTheTextLengthWithAVariantMinimum) {
    EXPECT_DOUBLE_EQ(badge("PASS")->width(), 70);
    EXPECT_DOUBLE_EQ(badge("ABCDEFGHIJKL")->width(), 96);
    EXPECT_DOUBLE_EQ(badge("KOŞULLU")->width(), 70);  // characters, not bytes
    EXPECT_DOUBLE_EQ(badge("GEÇTİ", GREEN, KIT_PATTERN)->width(), 60);
    EXPECT_DOUBLE_EQ(badge("PASS")->wrap(10, 5).height, 16);  // the size whatever the space
    EXPECT_EQ(color_of(Status::Pass), GREEN);
    EXPECT_EQ(color_of(Status::Conditional), ORANGE);
    EXPECT_EQ(color_of(Status::Fail), RED);
    EXPECT_EQ(color_of(Decision::Accept), GREEN);
    EXPECT_EQ(color_of(Decision::Conditional), ORANGE);
    EXPECT_EQ(color_of(Decision::Reject), RED);
}

TEST_F(PageKitTest, TableShadesAlternateDataRowsAndRepeatsItsHeader) {
    auto table = make_table({{"Metric", "Value"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
                            {200, 200});
    const pdf::Size size = table->wrap(FRAME_WIDTH, 1000);
    const fs::path path = dir_ / "table.pdf";
    make_document({}).build(path, {table});
    const cv::Mat page = render_page(path, 1, 72);
    ASSERT_FALSE(page.empty());
    // Sample each row near the right end of its second cell, away from text and grid lines.
    const double x = MARGIN_L + (FRAME_WIDTH - size.width) / 2 + size.width - 20;
    double y = MARGIN_T;
    const auto heights = table->row_heights();
    std::vector<cv::Vec3b> colours;
    for (double h : heights) {
        colours.push_back(page.at<cv::Vec3b>(static_cast<int>(y + h / 2), static_cast<int>(x)));
        y += h;
    }
    ASSERT_EQ(colours.size(), 5u);
    auto near = [](cv::Vec3b c, int r, int g, int b) {
        return std::abs(c[2] - r) < 8 && std::abs(c[1] - g) < 8 && std::abs(c[0] - b) < 8;
    };
    EXPECT_TRUE(near(colours[0], 0x34, 0x98, 0xDB));  // header BLUE2
    EXPECT_TRUE(near(colours[1], 0xF5, 0xF5, 0xF5));
    EXPECT_TRUE(near(colours[2], 255, 255, 255));
    EXPECT_TRUE(near(colours[3], 0xF5, 0xF5, 0xF5));
    EXPECT_TRUE(near(colours[4], 255, 255, 255));

    std::vector<std::vector<pdf::Cell>> long_rows{{"Point", "ΔE2000"}};
    for (int i = 0; i < 80; ++i) long_rows.push_back({"P" + std::to_string(i), "1.0"});
    const fs::path long_path = dir_ / "long.pdf";
    const int pages = make_document({}).build(long_path, {make_table(long_rows)});
    ASSERT_GE(pages, 2);
    for (int p = 1; p <= pages; ++p) EXPECT_EQ(count_of(pdf_text(long_path, p), "ΔE2000"), 1);
}

TEST_F(PageKitTest, HeaderAndFooterInBothLanguagesAndVariants) {
    struct Case {
        std::optional<std::string> subtitle;
        std::string lang;
        const KitVariant* variant;
        std::string want_subtitle;
        std::string want_page;
    };
    const Case cases[] = {
        {std::nullopt, "tr", &KIT_DEFAULT, "Profesyonel Kalite Kontrol Çözümleri", "Sayfa 1"},
        {std::nullopt, "en", &KIT_DEFAULT, "Professional Quality Control Solutions", "Page 1"},
        {"Calibration Report", "tr", &KIT_DEFAULT, "Calibration Report", "Sayfa 1"},
        {"Ignored", "en", &KIT_COLOR, "Professional Color Analysis Solutions", "Page 1"},
        {std::nullopt, "tr", &KIT_PATTERN, "Profesyonel Desen Analizi Çözümleri", "Sayfa 1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = dir_ / ("hf" + std::to_string(n++) + ".pdf");
        const std::string text = pdf_text(
            kit_page(path, make_header_footer(std::nullopt, c.subtitle, c.lang, *c.variant)));
        EXPECT_NE(text.find("Corvanta | " + c.want_subtitle), std::string::npos) << text;
        EXPECT_NE(text.find(c.want_page), std::string::npos) << text;
        EXPECT_EQ(text.find("Ignored"), std::string::npos);
        EXPECT_FALSE(std::regex_search(text, std::regex("\\d{4}-\\d\\d-\\d\\d")));  // no stamp
    }
    const LocalDateTime ts{2025, 3, 1, 14, 5, 9, 0};
    const std::string stamped = pdf_text(kit_page(dir_ / "ts.pdf", make_header_footer(ts)));
    EXPECT_NE(stamped.find("2025-03-01 14:05:09"), std::string::npos) << stamped;
    // The footer logo is the only picture of a kit page.
    EXPECT_EQ(pdf_image_count(dir_ / "ts.pdf"), 1);
}

TEST_F(PageKitTest, LogoSearchFindsTheStaticLogoAndMissingLogosAreLeftOut) {
    const auto found = pick_logo();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), PRIMARY_LOGO);
    EXPECT_TRUE(fs::exists(static_images_dir() / FOOTER_LOGO));
    EXPECT_TRUE(fs::exists(static_images_dir() / "logo_square_no_name_1024x1024.png"));
    EXPECT_TRUE(fs::exists(static_images_dir() / "deslogo.png"));

    // A project folder without logos: nothing found and a kit page without a picture.
    const char* old = std::getenv("TINTORA_PROJECT_DIR");
    const std::string saved = old ? old : "";
    setenv("TINTORA_PROJECT_DIR", dir_.c_str(), 1);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    EXPECT_FALSE(pick_logo());
    kit_page(dir_ / "nologo.pdf", make_header_footer());
    const int images = pdf_image_count(dir_ / "nologo.pdf");
    fs::current_path(cwd);
    if (old)
        setenv("TINTORA_PROJECT_DIR", saved.c_str(), 1);
    else
        unsetenv("TINTORA_PROJECT_DIR");
    EXPECT_EQ(images, 0);
}

TEST(PageKit, LocalTimeAddsTheOffsetToUtc) {
    const LocalDateTime a = get_local_time(0), b = get_local_time(5.5), d = get_local_time();
    auto minutes = [](const LocalDateTime& t) { return (t.day * 24 + t.hour) * 60 + t.minute; };
    const int diff = (minutes(b) - minutes(a) + 31 * 24 * 60) % (24 * 60);
    EXPECT_NEAR(diff, 330, 1);
    EXPECT_NEAR((minutes(d) - minutes(a) + 31 * 24 * 60) % (24 * 60), 180, 1);
    const fs::path made = ensure_dir(fs::temp_directory_path() / "tintora_kit_dir" / "a" / "b");
    EXPECT_TRUE(fs::is_directory(made));
    fs::remove_all(fs::temp_directory_path() / "tintora_kit_dir");
}
