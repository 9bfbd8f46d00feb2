// Arguments of the ten-page document: 0 stores the photographs losslessly (the default), 1 as
// JPEG; then 1 encodes the pictures beside the layout (the default), 0 leaves it to Cairo.
// The layout engine on report-sized work: a ten-page document with tables and photographs, a
// 12-megapixel photograph embedded at its drawn size, and a merge.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "pdf/merge.hpp"
#include "pdf/pdf.hpp"

namespace fs = std::filesystem;
using namespace tintora::pdf;

namespace {

// A photograph-like picture: smooth gradients plus noise (so compression has real work).
cv::Mat photo(int w, int h) {
    // Left unfilled, because the loop below writes every pixel.
    cv::Mat img(h, w, CV_8UC3);
    cv::Mat noise(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x)
            row[x] =
                cv::Vec3b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h), 128);
    }
    // Negative draws are stored as 0 in the unsigned matrix, so the noise only brightens; the
    // addition below stops at 255 instead of wrapping.
    cv::randn(noise, 0, 12);
    img += noise;
    return img;
}

// Builds new blocks on each call, while one `picture` serves all ten pages. `jpeg` changes only
// how the photographs are stored, so documents of both kinds have the same content.
std::vector<BlockPtr> ten_page_story(const cv::Mat& picture, bool jpeg = false) {
    const StyleSheet& st = default_styles();
    std::vector<BlockPtr> story;
    for (int p = 0; p < 10; ++p) {
        // The break goes before each section except the first. Nine breaks give ten pages, with no
        // empty page at the end.
        if (p > 0) story.push_back(page_break());
        story.push_back(
            text_paragraph("Section " + std::to_string(p + 1) + " – ΔE2000 İnceleme", st.heading1));
        story.push_back(
            paragraph("Measured at <b>12</b> sampling points under D65; the sample is "
                      "<i>within tolerance</i> on lightness and chroma.",
                      st.body_text));
        // The header and 18 data rows make 19 rows. Each has six cells, matching the six column
        // widths below.
        std::vector<std::vector<Cell>> rows{{"Point", "L*", "a*", "b*", "ΔE2000", "Status"}};
        for (int r = 0; r < 18; ++r)
            rows.push_back({std::to_string(r + 1), "52.31", "-3.10", "14.02", "1.27", "PASS"});
        auto table = std::make_shared<Table>(rows, std::vector<double>{50, 70, 70, 70, 70, 80},
                                             std::vector<double>{}, 1);
        TableStyle ts;
        ts.background({0, 0}, {-1, 0}, Color::hex("#3498DB"))
            .text_color({0, 0}, {-1, 0}, colors::white)
            .font({0, 0}, {-1, 0}, fonts().bold)
            .font_size({0, 0}, {-1, -1}, 8.6)
            .valign({0, 0}, {-1, -1}, VAlign::Middle)
            .grid({0, 0}, {-1, -1}, 0.4, Color::hex("#BDC3C7"))
            .row_backgrounds({0, 1}, {-1, -1}, {colors::whitesmoke, colors::white});
        table->set_style(ts);
        story.push_back(table);
        story.push_back(spacer(12));
        // At 1600 x 1200 pixels the photograph has 400 pixels per inch when drawn at 4 x 3 inches,
        // and keeps its proportions.
        auto image = std::make_shared<Image>(picture, 4 * kInch, 3 * kInch);
        if (jpeg) image->set_encoding(Image::Encoding::Jpeg);
        story.push_back(image);
    }
    return story;
}

void BM_TenPageDocument(benchmark::State& state) {
    const cv::Mat picture = photo(1600, 1200);  // 2 MP, drawn 4 x 3 inches
    const bool jpeg = state.range(0) == 1;
    Document doc;
    doc.encode_pictures_aside = state.range(1) == 1;
    // An untimed build checks the page count first, so a layout change that adds or loses a page
    // stops the benchmark. It uses the default picture encoding whatever the first argument says.
    int pages =
        doc.build(fs::temp_directory_path() / "tintora_bench_check.pdf", ten_page_story(picture));
    if (pages != 10) throw std::runtime_error("expected 10 pages, got " + std::to_string(pages));
    size_t bytes = 0;
    for (auto _ : state) {
        // Building the story is part of the measured time, along with layout and writing.
        const std::string pdf = doc.build_to_bytes(ten_page_story(picture, jpeg));
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_MB"] = bytes / 1e6;
}
// The four pairs cover each picture encoding with and without encoding beside the layout, so
// either effect can be read on its own.
BENCHMARK(BM_TenPageDocument)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Photo12MPDrawn3p5Inches(benchmark::State& state) {
    const cv::Mat picture = photo(4000, 3000);
    auto check = std::make_shared<Image>(picture, 3.5 * kInch, 2.625 * kInch);
    // At 300 dpi, 3.5 inches need 3.5 x 300 = 1050 pixels, so the 4000-pixel photograph must be
    // reduced. The check keeps the benchmark from timing an embed at another size.
    if (check->embedded_pixel_width() != 1050) throw std::runtime_error("not embedded at 300 dpi");
    size_t bytes = 0;
    for (auto _ : state) {
        // A new Image in each iteration means no work kept by an earlier one can shorten the time.
        auto img = std::make_shared<Image>(picture, 3.5 * kInch, 2.625 * kInch);
        const std::string pdf = Document().build_to_bytes({img});
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_MB"] = bytes / 1e6;
}
BENCHMARK(BM_Photo12MPDrawn3p5Inches)->Unit(benchmark::kMillisecond);

void BM_MergeThreeReports(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "tintora_bench_merge";
    fs::create_directories(dir);
    const cv::Mat picture = photo(800, 600);
    // The three source reports are written before the loop, so only the merge is timed.
    for (const char* name : {"a", "b", "c"})
        Document().build(dir / (std::string(name) + ".pdf"), ten_page_story(picture));
    for (auto _ : state)
        merge_pdfs(dir / "full.pdf", {{dir / "a.pdf", 0}, {dir / "b.pdf", 1}, {dir / "c.pdf", 1}});
    // Each source has 10 pages. The first is taken whole and the other two without one page each,
    // so 10 + 9 + 9 = 28. The check reads the file left by the last iteration.
    if (pdf_page_count(dir / "full.pdf") != 28) throw std::runtime_error("merge lost pages");
    fs::remove_all(dir);
}
BENCHMARK(BM_MergeThreeReports)->Unit(benchmark::kMillisecond);

}  // namespace
