/*
 * Renders the blocks of findings_blocks into real PDF files and checks what a reader would see:
 * extracted text, page count and the number of pixels in a given colour. Each test composes
 * Finding values, has the fixture write them with build(), then reads the file back through
 * text(), pages() or page_image(). The block list itself is inspected only for its size and, with
 * no findings, its types. Layout rules, such as cards kept whole, are proved by finding on which
 * page a text lands.
 */
#include "reports/findings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "common/ids.hpp"
#include "reports/page_kit.hpp"
#include "support/pdf_read.hpp"

namespace fs = std::filesystem;
using namespace tintora;
using namespace tintora::reports;
using namespace tintora::test_pdf;

namespace {

class Findings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random suffix gives each test its own folder, so tests run in parallel cannot
        // overwrite or remove each other's files.
        dir_ = fs::temp_directory_path() / ("tintora_findings_test_" + uuid_v4());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The name becomes the file name, so two builds with the same name in one test would overwrite
    // each other. The empty callback leaves the pages without header or footer, whose text and
    // colours could disturb the checks.
    fs::path build(const std::vector<pdf::BlockPtr>& story, const std::string& name) {
        const fs::path out = dir_ / (name + ".pdf");
        make_document({}).build(out, story);
        return out;
    }
    std::string text(const fs::path& pdf, int page = 0) { return pdf_raw_text(pdf, page); }
    int pages(const fs::path& pdf) { return pdf_pages(pdf); }
    // At 72 dpi one pixel is one point, so pixel counts can be compared directly with layout sizes
    // given in points. Only page 1 is drawn.
    cv::Mat page_image(const fs::path& pdf) { return render_page(pdf, 1, 72, dir_); }
    static int count(const cv::Mat& img, const std::string& hex) {
        const pdf::Color c = pdf::Color::hex(hex);
        // OpenCV pixels are in blue, green, red order. Adding 0.5 rounds to the nearest level,
        // since the cast alone truncates and a channel computed as 75.999 would become 75 instead
        // of 76.
        const cv::Vec3b bgr(static_cast<uchar>(c.b * 255 + 0.5),
                            static_cast<uchar>(c.g * 255 + 0.5),
                            static_cast<uchar>(c.r * 255 + 0.5));
        return count_colour(img, bgr, 1);
    }

    fs::path dir_;
};

// The level comes second here but is the last field of Finding; the value and the recommendation
// are fixed texts, and the latter is searched for in the PDFs.
Finding finding(std::string metric, std::string level,
                std::string evaluation = "Evaluation sentence.") {
    return Finding{std::move(metric), "1.23", std::move(evaluation), "Do this next.",
                   std::move(level)};
}

}  // namespace

TEST_F(Findings, EmptyListGivesTitleSpacerAndConclusion) {
    const auto blocks =
        findings_blocks({}, "All fine.", "pass", "Key Findings & Recommendations", "en");
    // ASSERT rather than EXPECT, because the lines below index the blocks and would read past the
    // end of a shorter list.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_NE(dynamic_cast<pdf::Paragraph*>(blocks[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<pdf::Spacer*>(blocks[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<pdf::KeepTogether*>(blocks[2].get()), nullptr);
    const std::string t = text(build(blocks, "empty"));
    EXPECT_NE(t.find("Key Findings & Recommendations"), std::string::npos);  // lone '&' kept
    EXPECT_NE(t.find("Conclusion & Decision"), std::string::npos);
    EXPECT_NE(t.find("PASS"), std::string::npos);
    EXPECT_NE(t.find("All fine."), std::string::npos);
}

TEST_F(Findings, CardsAndBadgesTakeTheirColours) {
    struct Case {
        const char* level;
        const char* strip;
        const char* status;
        const char* lang;
        const char* label;
        const char* badge;
    };
    // An unknown level or the status "review" gives grey. The Turkish rows expect English badge
    // labels, as only the heading of the conclusion is translated. In the last row strip and badge
    // differ in colour, so each count there measures its own part.
    const Case cases[] = {
        {"poor", "#E74C3C", "fail", "en", "FAIL", "#E74C3C"},
        {"excellent", "#27AE60", "pass", "en", "PASS", "#27AE60"},
        {"marginal", "#F39C12", "warn", "tr", "WARNING", "#F39C12"},
        {"unlisted", "#7F8C8D", "review", "tr", "REVIEW", "#7F8C8D"},
        // The longest label stays one word inside the 80 pt badge.
        {"good", "#2ECC71", "conditional", "en", "CONDITIONAL", "#F39C12"},
    };
    for (const Case& c : cases) {
        const auto blocks = findings_blocks({finding("Metric A", c.level)}, "Conclusion text.",
                                            c.status, "Title", c.lang);
        // One finding adds exactly one block to the three of an empty list.
        ASSERT_EQ(blocks.size(), 4u);
        const fs::path pdf = build(blocks, std::string(c.level) + "_" + c.status);
        const std::string t = text(pdf);
        EXPECT_NE(t.find(c.label), std::string::npos) << c.label;
        EXPECT_NE(t.find(std::string(c.lang) == "tr" ? "Sonuç ve Karar" : "Conclusion & Decision"),
                  std::string::npos);
        EXPECT_NE(t.find("> Do this next."), std::string::npos);
        const cv::Mat img = page_image(pdf);
        // The strip is 495 x 22 pt; the badge cell 80 pt wide: both far above 1000 pixels.
        EXPECT_GT(count(img, c.strip), 5000) << c.level;
        EXPECT_GT(count(img, c.badge), 1000) << c.status;
    }
    // A finding without a level is drawn as "good".
    const auto blocks = findings_blocks({finding("M", "")}, "x", "other", "Title", "en");
    EXPECT_GT(count(page_image(build(blocks, "nolevel")), "#2ECC71"), 5000);
}

TEST_F(Findings, CardsWrapAndNeverSplitAcrossPages) {
    std::string long_text;
    for (int i = 0; i < 12; ++i) long_text += "A long evaluation sentence that has to wrap. ";
    std::vector<Finding> list;
    // Each evaluation is 12 times 45 characters, 540 in all, so it has to wrap, and 14 such cards
    // overflow the first page.
    for (int i = 0; i < 14; ++i)
        list.push_back({"Card " + std::to_string(i) + " metric", "9.99", long_text,
                        "Recommendation of card " + std::to_string(i) + ".", "good"});
    const fs::path pdf =
        build(findings_blocks(list, "Done.", "conditional", "Title", "en"), "many");
    const int n = pages(pdf);
    // With a single page no card could be split and the loop below would prove nothing.
    ASSERT_GE(n, 2);
    for (int i = 0; i < 14; ++i) {
        // Pages count from 1, so 0 means the text was not found.
        int metric_page = 0, rec_page = 0;
        for (int p = 1; p <= n; ++p) {
            const std::string t = text(pdf, p);
            // The word after the number keeps card 1 from matching "Card 11 metric"; the full stop
            // does the same for the recommendations.
            if (t.find("Card " + std::to_string(i) + " metric") != std::string::npos)
                metric_page = p;
            if (t.find("Recommendation of card " + std::to_string(i) + ".") != std::string::npos)
                rec_page = p;
        }
        // Needed beside the equality check: if both texts were missing, 0 would equal 0 and the
        // card would seem whole.
        EXPECT_NE(metric_page, 0) << i;
        EXPECT_EQ(metric_page, rec_page) << "card " << i << " split across pages";
    }
}

TEST_F(Findings, HeadingNeverLeftAloneAtPageFoot) {
    // Fill the first page so that the heading (and its gap) would fit but no card after it.
    std::vector<pdf::BlockPtr> story{pdf::spacer(make_document({}).frame_height() - 45)};
    for (auto& b :
         findings_blocks({finding("Only card", "good")}, "Done.", "pass", "Findings Title", "en"))
        story.push_back(b);
    const fs::path pdf = build(story, "orphan");
    // The spacer leaves 45 pt on page 1. The heading has to give up that space and move to page 2
    // with its card.
    ASSERT_EQ(pages(pdf), 2);
    EXPECT_EQ(text(pdf, 1).find("Findings Title"), std::string::npos);
    EXPECT_NE(text(pdf, 2).find("Findings Title"), std::string::npos);
    EXPECT_NE(text(pdf, 2).find("Only card"), std::string::npos);
}

// A card that fits on no page cannot be kept whole, so here it has to break across pages instead
// of being cut off.
TEST_F(Findings, CardTallerThanAPageLosesNoText) {
    std::string huge;
    for (int i = 0; i < 400; ++i)
        huge += "Sentence " + std::to_string(i) + " of a huge evaluation. ";
    const fs::path pdf =
        build(findings_blocks({finding("Huge", "poor", huge)}, "End.", "fail", "T", "en"), "huge");
    ASSERT_GE(pages(pdf), 2);
    std::string all;
    for (int p = 1; p <= pages(pdf); ++p) all += text(pdf, p);
    // The first, a middle and the last sentence: a loss at the start, at the end or around the
    // middle would show. The recommendation and conclusion below must also survive the long text.
    for (int i : {0, 199, 399})
        EXPECT_NE(all.find("Sentence " + std::to_string(i) + " of"), std::string::npos) << i;
    EXPECT_NE(all.find("> Do this next."), std::string::npos);
    EXPECT_NE(all.find("End."), std::string::npos);
}
