// The layout engine, read back through poppler's command-line tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "pdf/merge.hpp"
#include "pdf/pdf.hpp"
#include "support/folder_test.hpp"
#include "support/pdf_read.hpp"

namespace fs = std::filesystem;
using namespace tintora::pdf;
using namespace tintora::test_pdf;

namespace {

// Builds small PDFs from lists of blocks (paragraphs, tables, pictures, page breaks) in the
// fixture's folder, then reads the files back with command-line tools and compares text, page
// counts, picture rows or rendered pixels with what went in. The usual path is a story,
// Document::build, then a helper such as pdf_text or pdf_pages. Some sizes are read from the
// blocks themselves, once wrap or build has worked them out. Merging, extracting and overlaying
// work on files built earlier in the same test, so those builds must come first. Several expected
// page counts rest on 12 pt lines in a 697.9 pt high frame.
class PdfTest : public tintora::testing_support::FolderTest {
  protected:
    PdfTest() : FolderTest("tintora_pdf_test_") {}
    fs::path file(const std::string& name) const { return dir_ / name; }
};

std::vector<BlockPtr> filler(int lines) {
    std::vector<BlockPtr> story;
    for (int i = 0; i < lines; ++i)
        story.push_back(
            text_paragraph("Filler line " + std::to_string(i), default_styles().normal));
    return story;
}

}  // namespace

TEST_F(PdfTest, PrintsTurkishLettersAndSymbolsInBothFontsWithFontsEmbedded) {
    Document doc;
    const std::string tr = "İstanbul Örnek Üretim Şartı Çözüm Ğ ı ş ğ ü ö ç";
    const std::string symbols = "ΔE 2.5 ° ☑ ☐ ✓ ✗ ≈ 3 – 4";
    // One paragraph uses the normal style and the other a heading style, so that both the regular
    // and the bold face have to cope with letters or signs they may lack.
    doc.build(file("t.pdf"), {text_paragraph(tr, default_styles().normal),
                              text_paragraph(symbols, default_styles().heading2)});
    const std::string text = pdf_text(file("t.pdf"));
    EXPECT_NE(text.find(tr), std::string::npos) << text;
    EXPECT_NE(text.find(symbols), std::string::npos) << text;
    const std::string fonts_list = run("pdffonts " + quoted(file("t.pdf")));
    std::istringstream lines(fonts_list);
    std::string line;
    int font_rows = 0;
    std::getline(lines, line);  // header
    std::getline(lines, line);  // rule
    // After the two skipped lines, each line left describes one font. A lost glyph would show in
    // the text checks above, a font left out of the file shows here.
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++font_rows;
        EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
    }
    EXPECT_GE(font_rows, 2) << fonts_list;  // regular, bold and the symbol fallback
}

// text_paragraph takes plain text, so its "<b>" must come out as typed. paragraph takes markup:
// there the known tags b, i and br take effect and vanish from the text, while "<bogus>", a bare
// "&" and a lone "<" are printed as they stand.
TEST_F(PdfTest, OutsideTextIsEscapedAndStrayMarkupPrintsLiterally) {
    Document doc;
    doc.build(file("e.pdf"),
              {text_paragraph("Operator: <b>& \"Ali\" 'Veli'", default_styles().normal),
               text_paragraph("Esc\x1b<aped>", default_styles().normal),
               paragraph("R&D <bogus> a < b <b>bold</b> <i>it</i><br/>next line",
                         default_styles().normal)});
    const std::string text = pdf_text(file("e.pdf"));
    EXPECT_NE(text.find("Operator: <b>& \"Ali\" 'Veli'"), std::string::npos) << text;
    // "bold" and "it" have lost their tags but "<bogus>" has kept its brackets. The br ends the
    // line, which is why "next line" is looked for separately.
    EXPECT_NE(text.find("R&D <bogus> a < b bold it"), std::string::npos) << text;
    EXPECT_NE(text.find("next line"), std::string::npos) << text;
    EXPECT_EQ(escape("<b>&'\""), "&lt;b&gt;&amp;&apos;&quot;");
    // A control character would make the whole paragraph refused markup: it is left out.
    EXPECT_NE(text.find("Esc<aped>"), std::string::npos) << text;
}

// Markup that cannot be parsed must cost the formatting at most, not the words. Each input breaks
// the rules in another way, and the build has to finish with the readable words of them all on the
// page.
TEST_F(PdfTest, MalformedMarkupAndBrokenUtf8StillPrint) {
    const std::vector<std::string> inputs = {
        "one <b><i>two</b> three</i> four",  // crossed tags
        "stray </b> close and &#0; null",    // a character Pango refuses
        "<font color=\"no-such\" size=\"x\">five</font>",
        "bad \xff\xfe bytes",  // invalid UTF-8
    };
    std::vector<BlockPtr> story;
    for (const auto& in : inputs) story.push_back(paragraph(in, default_styles().normal));
    // Table cells take their text by another way than paragraph does, so the invalid byte is tried
    // there as well.
    story.push_back(std::make_shared<Table>(std::vector<std::vector<Cell>>{{"cell \xff bytes"}}));
    Document().build(file("m.pdf"), story);
    const std::string text = pdf_text(file("m.pdf"));
    // Only words that survive whichever way the bad parts are dropped or replaced are looked for.
    // The crossed tags must vanish completely, since their four words are expected with single
    // blanks between them.
    for (const char* want : {"one two three four", "stray", "null", "five", "bad", "bytes", "cell"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(PdfTest, PageCallbackRunsOnEveryPageWithItsNumber) {
    Document doc;
    int calls = 0;
    // The callback counts its own calls and prints the number it was given, so the test can
    // compare the calls with the pages and each number with the page it stands on. It captures
    // calls by reference, so the counter must outlive the builds made with doc.
    doc.on_every_page([&](cairo_t* cr, const PageInfo& page) {
        ++calls;
        draw_text(cr, "Page " + std::to_string(page.number), page.width / 2, page.height - 30,
                  fonts().regular, 8, colors::black, Align::Center);
    });
    auto story = filler(150);
    story.push_back(page_break());
    story.push_back(page_break());  // a break on an empty page adds no page
    story.push_back(text_paragraph("After the break", default_styles().normal));
    const int pages = doc.build(file("p.pdf"), story);
    // The page count returned by build is held against the one pdfinfo reads from the file, so a
    // miscount in either the layout or the written file shows.
    EXPECT_EQ(pages, pdf_pages(file("p.pdf")));
    EXPECT_EQ(calls, pages);
    // Worked through: 58 * 12 = 696 pt fits in 697.9 pt, so 150 lines fill 58 + 58 + 34 on three
    // pages. The first break opens page 4, the second finds it still empty and does nothing.
    EXPECT_EQ(pages, 4);  // 150 lines of 12 pt in a 697.9 pt frame: 58 per page, then the break
    for (int p = 1; p <= pages; ++p)
        EXPECT_NE(pdf_text(file("p.pdf"), p).find("Page " + std::to_string(p)), std::string::npos);
    EXPECT_NE(pdf_text(file("p.pdf"), 4).find("After the break"), std::string::npos);
}

// A single paragraph taller than the frame has to be cut between two lines, as no page could take
// it whole. The first and last words show that both ends were printed.
TEST_F(PdfTest, LongParagraphSplitsBetweenLinesAcrossPages) {
    std::string words;
    for (int i = 0; i < 1500; ++i) words += "word" + std::to_string(i) + " ";
    Document doc;
    const int pages = doc.build(file("s.pdf"), {text_paragraph(words, default_styles().body_text)});
    EXPECT_GE(pages, 2);
    const std::string text = pdf_text(file("s.pdf"));
    EXPECT_NE(text.find("word0 "), std::string::npos);
    EXPECT_NE(text.find("word1499"), std::string::npos);
    // A word from the middle must occur exactly once: 0 would mean that lines were lost at the
    // cut, 2 that a line was printed on both sides of it.
    EXPECT_EQ(count_of(text, "word777 "), 1);
}

TEST_F(PdfTest, TableHeaderRowsRepeatOnEveryPageTheTableSpans) {
    std::vector<std::vector<Cell>> rows = {{"Point", "Delta E"}, {"Sub A", "Sub B"}};
    for (int i = 0; i < 120; ++i)
        rows.push_back({"P" + std::to_string(i), std::to_string(i * 0.5)});
    // The last argument makes the first two rows the repeating header. The empty list before it
    // leaves the row heights to the layout, and both columns are fixed at 120 pt.
    auto table =
        std::make_shared<Table>(rows, std::vector<double>{120, 120}, std::vector<double>{}, 2);
    TableStyle style;
    // Cells are addressed as {column, row} from 0, and negative numbers count back from the end.
    // So {0, 0} to {-1, 0} is the whole first row, and {0, 2} to {-1, -1} is everything below the
    // two header rows.
    style.background({0, 0}, {-1, 0}, Color::hex("#3498DB"))
        .text_color({0, 0}, {-1, 0}, colors::white)
        .grid({0, 0}, {-1, -1}, 0.4, Color::hex("#BDC3C7"))
        .row_backgrounds({0, 2}, {-1, -1}, {colors::white, colors::whitesmoke});
    table->set_style(style);
    Document doc;
    const int pages = doc.build(file("t.pdf"), {table});
    // At least two pages are needed here, otherwise the loop below would say nothing about
    // repeating, so the test stops if the table fits on one.
    ASSERT_GE(pages, 2);
    for (int p = 1; p <= pages; ++p) {
        const std::string text = pdf_text(file("t.pdf"), p);
        // Exactly one on each page covers two cases: a header missing from a later page, and one
        // printed twice on the first, where the rows already stand as part of the table.
        EXPECT_EQ(count_of(text, "Point"), 1) << "page " << p;
        EXPECT_EQ(count_of(text, "Sub A"), 1) << "page " << p;
    }
    const std::string all = pdf_text(file("t.pdf"));
    // Body rows, unlike the header, must not repeat. The first, one from the middle and the last
    // stand for the 120 of them; the blank after the number keeps a longer number with the same
    // beginning from matching.
    for (int i : {0, 57, 119}) EXPECT_EQ(count_of(all, "P" + std::to_string(i) + " "), 1) << i;
}

// Checks the sizes worked out by wrap without writing a PDF. The first column takes its width from
// its content, the second is fixed at 100 pt.
TEST_F(PdfTest, TableLaysOutColumnsSpansAndNegativeRanges) {
    auto t = std::make_shared<Table>(
        std::vector<std::vector<Cell>>{{"Wide header", ""}, {"a", "bb"}, {"ccc", "d"}},
        std::vector<double>{kAuto, 100});
    TableStyle st;
    // The span joins both cells of the top row, so "Wide header" may run over column 1 and does
    // not have to fit in column 0. Row -1 is the last row, which alone gets the 14 pt size; the
    // padding of 2 applies to every cell.
    st.span({0, 0}, {1, 0}).font_size({0, -1}, {-1, -1}, 14).padding({0, 0}, {-1, -1}, 2);
    t->set_style(st);
    // wrap has to run first, because the column widths and row heights read below are its results.
    const Size s = t->wrap(400, 800);
    ASSERT_EQ(t->col_widths().size(), 2u);
    EXPECT_DOUBLE_EQ(t->col_widths()[1], 100);
    // With a padding of 2 on the left and on the right, 4 pt is what an empty column would take.
    // The upper bound of 40 shows that the spanned header has not widened the column.
    EXPECT_GT(t->col_widths()[0], 4);  // natural width of "ccc" plus insets
    EXPECT_LT(t->col_widths()[0], 40);
    EXPECT_NEAR(s.width, t->col_widths()[0] + 100, 1e-9);
    const auto h = t->row_heights();
    // Row 0 is 12 + 2 + 2 = 16 pt high. Row 2 is 14 * 1.2 = 16.8 pt of leading plus the same 4, so
    // 20.8 pt.
    EXPECT_NEAR(h[0], 12 + 4, 1e-9);        // default leading 12
    EXPECT_NEAR(h[2], 14 * 1.2 + 4, 1e-9);  // leading follows a larger size
}

// 200 + 150 is already 350 pt, before the automatic column gets anything, against 300 pt
// available. The table must shrink to exactly 300 with the automatic column still in it.
TEST_F(PdfTest, FixedColumnsWiderThanTheFrameShrinkToIt) {
    auto t = std::make_shared<Table>(
        std::vector<std::vector<Cell>>{{"Region", "Reference X", "Sample X"},
                                       {"1", "10.14", "9.85"}},
        std::vector<double>{200, 150, kAuto});
    const Size s = t->wrap(300, 800);
    EXPECT_NEAR(s.width, 300, 1e-9);
    const auto w = t->col_widths();
    ASSERT_EQ(w.size(), 3u);
    // The ratio of the two fixed columns stays at 200 / 150 = 1.333 after the shrinking, which
    // would not hold if only the widest column gave way.
    EXPECT_NEAR(w[0] / w[1], 200.0 / 150.0, 1e-9);  // one factor for every column
    // A table that fits keeps its widths.
    auto narrow = std::make_shared<Table>(std::vector<std::vector<Cell>>{{"a", "b"}},
                                          std::vector<double>{100, 50});
    EXPECT_NEAR(narrow->wrap(300, 800).width, 150, 1e-9);
}

// The 55 lines take 660 pt and leave 37.9 pt, room for three normal lines. The group has a heading
// and four such lines, at least 48 pt, so it cannot fit; without grouping its first lines would
// stay behind on page 1.
TEST_F(PdfTest, KeepTogetherGroupMovesWholeToTheNextPage) {
    auto story = filler(55);  // leaves a few lines at the foot of page 1
    story.push_back(keep_together({text_paragraph("GROUP START", default_styles().heading2),
                                   text_paragraph("group middle one", default_styles().normal),
                                   text_paragraph("group middle two", default_styles().normal),
                                   text_paragraph("group middle three", default_styles().normal),
                                   text_paragraph("GROUP END", default_styles().normal)}));
    Document doc;
    ASSERT_EQ(doc.build(file("k.pdf"), story), 2);
    const std::string p1 = pdf_text(file("k.pdf"), 1), p2 = pdf_text(file("k.pdf"), 2);
    EXPECT_NE(p1.find("Filler line 54"), std::string::npos);
    // The capitals match both the first and the last line of the group, so one search rules out
    // either on page 1. The filler's last line must still be there, which shows that nothing but
    // the group moved.
    EXPECT_EQ(p1.find("GROUP"), std::string::npos) << p1;
    EXPECT_NE(p2.find("GROUP START"), std::string::npos);
    EXPECT_NE(p2.find("GROUP END"), std::string::npos);
}

// The 56 lines take 672 pt and leave 25.9 pt, too little for the three-row table. The heading has
// to go with the table to page 2 instead of being left alone at the foot of page 1.
TEST_F(PdfTest, KeepWithNextHeadingFollowsItsBlock) {
    auto story = filler(56);
    // A copy, so that turning on keep_with_next does not change the default style the other
    // paragraphs use.
    ParagraphStyle h = default_styles().heading2;
    h.keep_with_next = true;
    story.push_back(text_paragraph("LONELY HEADING", h));
    auto table = std::make_shared<Table>(std::vector<std::vector<Cell>>{{"r1"}, {"r2"}, {"r3"}});
    story.push_back(keep_together({table}));
    Document doc;
    ASSERT_EQ(doc.build(file("h.pdf"), story), 2);
    EXPECT_EQ(pdf_text(file("h.pdf"), 1).find("LONELY HEADING"), std::string::npos);
    EXPECT_NE(pdf_text(file("h.pdf"), 2).find("LONELY HEADING"), std::string::npos);
}

// Drawn sizes are in points, 72 to the inch, and a picture is reduced only when its pixels exceed
// the limit for that size. At 72 pt wide the 512 pixels would be 512 dpi, so they become 300; at
// 288 pt they spread over 4 inches and stay.
TEST_F(PdfTest, ImagesAreEmbeddedAtMostAt300DpiOfTheirDrawnSize) {
    cv::Mat pic(384, 512, CV_8UC3, cv::Scalar(40, 120, 200));
    auto img = std::make_shared<Image>(pic, 72, 54);  // one inch wide: 300 px
    EXPECT_EQ(img->embedded_pixel_width(), 300);
    auto small = std::make_shared<Image>(pic, 4 * 72, 3 * 72);  // 128 dpi: kept as is
    EXPECT_EQ(small->embedded_pixel_width(), 512);
    // The picture is 4:3 and the box 200 by 50, so the height decides: 50 * 4 / 3 = 66.67 pt wide,
    // which is 200 / 3.
    Image fitted(pic, 200, 50, Fit::Contain);
    EXPECT_NEAR(fitted.draw_width(), 200.0 / 3, 1e-9);
    EXPECT_NEAR(fitted.draw_height(), 50, 1e-9);
    auto photo = std::make_shared<Image>(pic, 72, 54);
    photo->set_encoding(Image::Encoding::Jpeg, 90);
    auto print = std::make_shared<Image>(pic, 72, 54);  // a photograph at print resolution
    // The limit may be lowered and raised again: one inch gives 200 pixels at kPhotoDpi, and a
    // request for 600 is held at 300, so the width goes back to 300.
    print->set_max_dpi(Image::kPhotoDpi);
    EXPECT_EQ(print->embedded_pixel_width(), 200);
    print->set_max_dpi(600);  // never above the default
    EXPECT_EQ(print->embedded_pixel_width(), 300);
    print->set_max_dpi(Image::kPhotoDpi);
    // A limit of 0 is refused and must leave the earlier one in force: the 200 by 150 row looked
    // for in the list below comes from this same picture.
    EXPECT_THROW(print->set_max_dpi(0), std::invalid_argument);
    cv::Mat clear(20, 20, CV_8UC4, cv::Scalar(0, 0, 255, 100));
    auto glass = std::make_shared<Image>(clear, 20, 20);
    glass->set_encoding(Image::Encoding::Jpeg);  // transparency keeps it lossless
    Document doc;
    doc.build(file("i.pdf"), {img, small, photo, glass, print});
    const std::string list = run("pdfimages -list " + quoted(file("i.pdf")));
    // A row of pdfimages gives width, height, colour space, components, bits and encoding in that
    // order. "jpeg" marks a JPEG stream, while "image" stands for other raster data such as Flate.
    // The 225 is 54 pt at 300 dpi.
    EXPECT_TRUE(std::regex_search(list, std::regex("300\\s+225\\s+rgb\\s+3\\s+8\\s+image")))
        << list;
    EXPECT_TRUE(std::regex_search(list, std::regex("512\\s+384\\s+rgb\\s+3\\s+8\\s+image")))
        << list;
    EXPECT_TRUE(std::regex_search(list, std::regex("300\\s+225\\s+rgb\\s+3\\s+8\\s+jpeg"))) << list;
    // A soft mask the size of the picture shows that its transparency reached the file although
    // JPEG, which has no alpha channel, was asked for.
    EXPECT_TRUE(std::regex_search(list, std::regex("smask\\s+20\\s+20"))) << list;
    EXPECT_TRUE(std::regex_search(list, std::regex("200\\s+150\\s+rgb\\s+3\\s+8\\s+image")))
        << list;
    // Whichever is smaller: a flat picture stays Flate, a noisy one becomes JPEG.
    cv::Mat noise(225, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const auto& [picture, enc] : {std::pair{pic, "image"}, std::pair{noise, "jpeg"}}) {
        auto map = std::make_shared<Image>(picture, 72, 54);
        map->set_encoding(Image::Encoding::Smaller, Image::kPhotoJpegQuality);
        doc.build(file("smaller.pdf"), {map});
        const std::regex row(std::string("300\\s+225\\s+rgb\\s+3\\s+8\\s+") + enc);
        EXPECT_TRUE(std::regex_search(run("pdfimages -list " + quoted(file("smaller.pdf"))), row))
            << enc;
    }
    // Layout shrinks the block itself, so its drawn size is read after the build. It takes the
    // full frame width, and the height follows from the 4:3 shape as 0.75 of that, leaving it on a
    // single page.
    auto huge = std::make_shared<Image>(pic, 2000, 1500);  // larger than the frame
    EXPECT_EQ(doc.build(file("huge.pdf"), {huge}), 1);
    EXPECT_NEAR(huge->draw_width(), doc.frame_width(), 1e-6);
    EXPECT_NEAR(huge->draw_height(), doc.frame_width() * 0.75, 1e-6);
    // An empty matrix and bytes that do not decode to a picture are refused when the block is
    // made, before any document is involved.
    EXPECT_THROW(Image(cv::Mat(), 10, 10), std::invalid_argument);
    EXPECT_THROW(Image::from_bytes("not an image", 10, 10), std::invalid_argument);
}

// Pictures encoded beside the layout end up as the very streams Cairo writes itself: the same
// image list (size, colour space, depth, encoding) and the same rendered pages, for colour,
// gray, black-and-white, opaque four-channel, JPEG, transparent and repeated pictures, for a
// picture large enough to be deflated in pieces and for pictures encoded before the build.
TEST_F(PdfTest, PicturesEncodedAsideMatchCairosOwnEmbedding) {
    // cv::Mat takes rows before columns, so gray is 160 wide and 120 high in the lists below. mono
    // has three channels but will hold only black and white, and opaque4 has an alpha channel that
    // is 255 throughout.
    cv::Mat colour(300, 400, CV_8UC3), gray(120, 160, CV_8UC1), mono(90, 77, CV_8UC3),
        opaque4(60, 80, CV_8UC4, cv::Scalar(10, 200, 30, 255)), clear(40, 40, CV_8UC4),
        big(900, 1300, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::randu(gray, 0, 256);
    cv::randu(clear, 0, 256);
    for (int y = 0; y < big.rows; ++y)
        for (int x = 0; x < big.cols; ++x)
            big.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x * y) % 251);
    // Fills mono with cells 7 pixels wide and 5 high in pure black and white. It is 77 pixels
    // wide, which is not a multiple of 8, so at one bit per pixel each row ends in a partly used
    // byte.
    for (int y = 0; y < mono.rows; ++y)
        for (int x = 0; x < mono.cols; ++x)
            mono.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x / 7 + y / 5) % 2 ? 255 : 0);
    // Makes new blocks on every call, so neither document gets pictures that the other build has
    // already encoded or laid out. The pixel data behind them is the same both times.
    auto story = [&] {
        auto photo = std::make_shared<Image>(colour, 200, 150);
        photo->set_encoding(Image::Encoding::Jpeg, 90);
        auto logo_a = std::make_shared<Image>(gray, 80, 60);
        logo_a->set_unique_id("gray-logo");
        auto logo_b = std::make_shared<Image>(gray, 80, 60);
        logo_b->set_unique_id("gray-logo");
        // 300 pt at 300 dpi allows 1250 pixels, fewer than the 1300 of big, so this one is
        // reduced. The same picture drawn 400 pt wide further down stays under the limit and keeps
        // its pixels.
        auto ready = std::make_shared<Image>(big, 300, 200);  // reduced and encoded up front
        ready->encode_now();
        auto ready_photo = std::make_shared<Image>(colour, 100, 75);
        // The encoding is chosen before encode_now is called, since that call already produces the
        // stream.
        ready_photo->set_encoding(Image::Encoding::Jpeg, 80);
        ready_photo->encode_now();
        return std::vector<BlockPtr>{std::make_shared<Image>(colour, 200, 150),
                                     photo,
                                     logo_a,
                                     std::make_shared<Image>(mono, 77, 90),
                                     std::make_shared<Image>(opaque4, 80, 60),
                                     std::make_shared<Image>(clear, 40, 40),
                                     page_break(),
                                     logo_b,
                                     std::make_shared<Image>(big, 400, 277),
                                     ready,
                                     ready_photo};
    };
    Document aside;
    Document plain;
    // With this switched off, Cairo writes the streams itself, which makes plain.pdf the reference
    // for aside.pdf.
    plain.encode_pictures_aside = false;
    aside.build(file("aside.pdf"), story());
    plain.build(file("plain.pdf"), story());
    // Turns a pdfimages list into lines that can be compared between files: page, type, width,
    // height, colour, components, bits, encoding and interpolation. The running number is left out
    // as well as the object number and what follows it. The header and the rule drop out because
    // their third word is neither "image" nor "smask".
    auto images = [&](const std::string& name) {
        // Columns from "width" to "ratio"; the object numbers may differ.
        std::istringstream in(run("pdfimages -list " + quoted(file(name))));
        std::string line, out;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (w.size() < 14 || (w[2] != "image" && w[2] != "smask")) continue;
            for (size_t i : {size_t{0}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6},
                             size_t{7}, size_t{8}, size_t{9}})
                out += w[i] + " ";
            out += "\n";
        }
        return out;
    };
    EXPECT_EQ(images("aside.pdf"), images("plain.pdf"));
    EXPECT_NE(images("aside.pdf").find("160 120 gray 1 8 image"), std::string::npos)
        << images("aside.pdf");
    // The three-channel black-and-white picture must end up as one gray component of one bit.
    // Comparing the two files alone would not show which form they share.
    EXPECT_NE(images("aside.pdf").find("77 90 gray 1 1 image"), std::string::npos)
        << images("aside.pdf");
    // The logo drawn twice under one id is one object in both files.
    for (const char* name : {"aside.pdf", "plain.pdf"}) {
        const std::string list = run("pdfimages -list " + quoted(file(name)));
        // The set keeps each object number once, so two drawings that share a stream leave one
        // entry, and two copies of it would leave two.
        std::set<std::string> objects;
        const std::regex row("160\\s+120\\s+gray\\s+1\\s+8\\s+image\\s+"
                                                       "\\S+\\s+(\\d+)");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), row);
             it != std::sregex_iterator(); ++it)
            objects.insert((*it)[1]);
        EXPECT_EQ(objects.size(), 1u) << name << "\n" << list;
    }
    for (int page : {1, 2}) {
        const cv::Mat a = render_page(file("aside.pdf"), page, 150);
        const cv::Mat b = render_page(file("plain.pdf"), page, 150);
        // The sizes must agree before the next step, because cv::norm refuses matrices of
        // different sizes.
        ASSERT_EQ(a.size(), b.size());
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means the pages are
        // identical, not merely close.
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "page " << page;
    }
}

// The number beside each input says how many of its first pages to leave out. The pages expected
// are 1 + (3 - 1) + (2 - 1) = 4, in the order the inputs are listed.
TEST_F(PdfTest, MergeKeepsInputOrderAndSkipsLeadingPages) {
    auto make = [&](const std::string& name, int pages) {
        std::vector<BlockPtr> story;
        for (int p = 1; p <= pages; ++p) {
            // Breaks go between pages only, so n pages need n - 1 of them. The text names the file
            // and the page, which lets the merged pages be traced back to their source.
            if (p > 1) story.push_back(page_break());
            story.push_back(
                text_paragraph(name + " page " + std::to_string(p), default_styles().normal));
        }
        Document().build(file(name + ".pdf"), story);
    };
    make("cover", 1);
    make("colour", 3);
    make("pattern", 2);
    merge_pdfs(file("full.pdf"),
               {{file("cover.pdf"), 0}, {file("colour.pdf"), 1}, {file("pattern.pdf"), 1}});
    ASSERT_EQ(pdf_pages(file("full.pdf")), 4);
    EXPECT_EQ(pdf_page_count(file("full.pdf")), 4);
    const char* want[] = {"cover page 1", "colour page 2", "colour page 3", "pattern page 2"};
    for (int p = 1; p <= 4; ++p)
        EXPECT_NE(pdf_text(file("full.pdf"), p).find(want[p - 1]), std::string::npos) << p;
    // The two failures are told apart by type: an input that cannot be read is a runtime error, an
    // empty list of inputs is a mistake of the caller.
    EXPECT_THROW(merge_pdfs(file("x.pdf"), {{file("missing.pdf"), 0}}), std::runtime_error);
    EXPECT_THROW(merge_pdfs(file("x.pdf"), {}), std::invalid_argument);
}

TEST_F(PdfTest, MergedPagesAreLabelledOneToNAndOverlaysDrawOnEachPage) {
    auto make = [&](const std::string& name, int pages) {
        std::vector<BlockPtr> story;
        for (int p = 1; p <= pages; ++p) {
            if (p > 1) story.push_back(page_break());
            story.push_back(text_paragraph(name + " body " + std::to_string(p), default_styles().normal));
        }
        Document().build(file(name + ".pdf"), story);
    };
    make("first", 2);
    make("second", 4);
    // Prints both the number and the count it is handed, so the text on a page shows whether these
    // refer to the finished file or to the part the page came from.
    const PageCallback stamp = [](cairo_t* cr, const PageInfo& page) {
        draw_text(cr, "Stamp " + std::to_string(page.number) + " of " + std::to_string(page.count),
                  page.width / 2, page.height - 22, fonts().regular, 8, colors::black, Align::Center);
    };
    // Two pages of the first file and three of the second, whose page 1 is skipped, make five. The
    // plain merge differs only in having no stamp, so it shows that the labels do not depend on
    // one.
    merge_pdfs(file("plain.pdf"), {{file("first.pdf"), 0}, {file("second.pdf"), 1}});
    merge_pdfs(file("stamped.pdf"), {{file("first.pdf"), 0}, {file("second.pdf"), 1}}, stamp);
    const std::vector<std::string> one_to_five{"1", "2", "3", "4", "5"};
    EXPECT_EQ(pdf_page_labels(file("plain.pdf")), one_to_five);
    EXPECT_EQ(pdf_page_labels(file("stamped.pdf")), one_to_five);
    ASSERT_EQ(pdf_pages(file("stamped.pdf")), 5);
    const char* body[] = {"first body 1", "first body 2", "second body 2", "second body 3",
                          "second body 4"};
    for (int p = 1; p <= 5; ++p) {
        const std::string text = pdf_text(file("stamped.pdf"), p);
        EXPECT_NE(text.find(body[p - 1]), std::string::npos) << text;
        // Page 3 must say "Stamp 3 of 5" although it was page 2 of a four-page file: numbers and
        // count are those of the merged result.
        EXPECT_NE(text.find("Stamp " + std::to_string(p) + " of 5"), std::string::npos) << text;
        EXPECT_EQ(pdf_text(file("plain.pdf"), p).find("Stamp"), std::string::npos);
    }
    // A page range cut out again is labelled from 1 and keeps its pages' content.
    extract_pdf_pages(file("stamped.pdf"), file("part.pdf"), 3, 4);
    EXPECT_EQ(pdf_page_labels(file("part.pdf")), (std::vector<std::string>{"1", "2"}));
    EXPECT_NE(pdf_text(file("part.pdf"), 2).find("Stamp 4 of 5"), std::string::npos);
    // The file has five pages, so a range ending at 6 is refused rather than cut short, and so is
    // one starting at 0.
    EXPECT_THROW(extract_pdf_pages(file("stamped.pdf"), file("bad.pdf"), 4, 6), std::invalid_argument);
    EXPECT_THROW(extract_pdf_pages(file("stamped.pdf"), file("bad.pdf"), 0, 1), std::invalid_argument);
    // Overlaying a file in place draws on every page of it.
    overlay_pdf_pages(file("second.pdf"), stamp);
    // second.pdf itself still has its four pages, since the merges only read it, so the count here
    // is 4.
    EXPECT_NE(pdf_text(file("second.pdf"), 4).find("Stamp 4 of 4"), std::string::npos);
}

// A picture drawn again without an id, and the same logo in two merged parts, are stored once;
// the pages still show each picture where it was drawn.
TEST_F(PdfTest, IdenticalPicturesAreStoredOnceInADocumentAndInAMerge) {
    cv::Mat photo(240, 320, CV_8UC3), other(240, 320, CV_8UC3), logo(30, 60, CV_8UC4);
    cv::randu(photo, 0, 256);
    cv::randu(other, 0, 256);
    cv::randu(logo, 0, 256);  // a transparent picture: Cairo's own stream and soft mask
    // Writes two pages, each with a photograph and the logo below it. Every drawing is a new Image
    // without an id, so sharing has to come from the pictures being equal. At these sizes both
    // stay below 300 dpi and keep their 320 and 60 pixel widths.
    auto part = [&](const std::string& name, const cv::Mat& second) {
        std::vector<BlockPtr> story;
        for (const cv::Mat* pic : std::initializer_list<const cv::Mat*>{&photo, &second}) {
            if (!story.empty()) story.push_back(page_break());
            auto p = std::make_shared<Image>(*pic, 160, 120);
            p->set_encoding(Image::Encoding::Jpeg, Image::kPhotoJpegQuality);
            story.push_back(p);
            story.push_back(std::make_shared<Image>(logo, 60, 30));
        }
        Document().build(file(name), story);
    };
    part("a.pdf", photo);  // the photograph on both pages
    part("b.pdf", other);
    merge_pdfs(file("ab.pdf"), {{file("a.pdf"), 0}, {file("b.pdf"), 0}});
    // Object number of each drawing, by its picture's kind (and size for the photographs).
    auto objects = [&](const std::string& name) {
        std::map<std::string, std::set<std::string>> out;
        std::istringstream in(run("pdfimages -list " + quoted(file(name))));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (w.size() < 14 || (w[2] != "image" && w[2] != "smask")) continue;
            out[w[2] + " " + w[3] + " " + w[8]].insert(w[10]);
        }
        return out;
    };
    const auto a = objects("a.pdf");
    EXPECT_EQ(a.at("image 320 jpeg").size(), 1u);
    EXPECT_EQ(a.at("image 60 image").size(), 1u);
    EXPECT_EQ(a.at("smask 60 image").size(), 1u);
    const auto ab = objects("ab.pdf");
    // Four photographs are drawn in the merged file, three of them the same, so two objects
    // remain. The logo is drawn four times and keeps one picture and one mask.
    EXPECT_EQ(ab.at("image 320 jpeg").size(), 2u);  // the photograph and the other picture
    EXPECT_EQ(ab.at("image 60 image").size(), 1u);
    EXPECT_EQ(ab.at("smask 60 image").size(), 1u);
    for (int page = 1; page <= 4; ++page) {
        const cv::Mat merged = render_page(file("ab.pdf"), page, 100);
        // Merged pages 1 and 2 come from a.pdf, 3 and 4 from b.pdf. For page 3 the formula gives
        // (3 - 1) % 2 + 1 = 1, the first page of b.pdf.
        const cv::Mat own = render_page(file(page <= 2 ? "a.pdf" : "b.pdf"), (page - 1) % 2 + 1, 100);
        ASSERT_EQ(merged.size(), own.size());
        // Sharing must not swap pictures: if the two photographs were taken for one, page 4 would
        // differ here.
        EXPECT_EQ(cv::norm(merged, own, cv::NORM_INF), 0.0) << "page " << page;
    }
}

// The parent folders do not exist, and build must report that instead of creating them or
// returning a page count.
TEST_F(PdfTest, UnwritablePathFails) {
    EXPECT_THROW(Document().build(dir_ / "no" / "such" / "dir.pdf", {}), std::runtime_error);
}

TEST_F(PdfTest, DocumentsBuildSideBySideOnThreads) {
    // The stories differ only in the id and the shade of the picture, so the documents are
    // expected to have equal page counts. The header and 70 rows need at least 71 * 12 = 852 pt,
    // more than one page.
    auto story = [](int id) {
        std::vector<std::vector<Cell>> rows{{"Thread", "Row"}};
        for (int r = 0; r < 70; ++r)
            rows.push_back({"T" + std::to_string(id), "R" + std::to_string(r)});
        auto table = std::make_shared<Table>(rows, std::vector<double>{}, std::vector<double>{}, 1);
        return std::vector<BlockPtr>{
            text_paragraph("Document " + std::to_string(id) + " – Ölçüm ΔE",
                           default_styles().heading1),
            table,
            std::make_shared<Image>(cv::Mat(64, 64, CV_8UC3, cv::Scalar(id * 40, 0, 0)), 100, 100)};
    };
    std::vector<std::thread> threads;
    // Sized before the threads start, so each can write its own element without a lock and without
    // the vector moving.
    std::vector<int> pages(6, 0);
    for (int id = 0; id < 6; ++id)
        threads.emplace_back([&, id] {
            pages[id] = Document().build(file("d" + std::to_string(id) + ".pdf"), story(id));
        });
    for (auto& t : threads) t.join();
    // Built after the join, with nothing else running, as the measure for the page counts from the
    // threads.
    const int serial = Document().build(file("serial.pdf"), story(0));
    for (int id = 0; id < 6; ++id) {
        EXPECT_EQ(pages[id], serial);
        const std::string text = pdf_text(file("d" + std::to_string(id) + ".pdf"));
        EXPECT_NE(text.find("Document " + std::to_string(id) + " – Ölçüm ΔE"), std::string::npos);
        // Each document must hold its own 70 rows; a mix-up between threads would lower the count.
        // A header repeated on a later page does not disturb it, as "Thread" does not contain the
        // searched text.
        EXPECT_EQ(count_of(text, "T" + std::to_string(id) + " "), 70);
    }
}
