#pragma once
// Reading PDFs back through poppler's command-line tools, for the report tests.
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>

namespace tintora::test_pdf {

/// Standard output of a shell command.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

/// Text of a PDF, or of page `page` (1-based), in reading order with the layout kept.
inline std::string pdf_text(const std::filesystem::path& pdf, int page = 0) {
    const std::string range =
        page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return run("pdftotext -layout" + range + " '" + pdf.string() + "' -");
}

/// Text without layout: words in reading order separated by single blanks and new lines.
inline std::string pdf_raw_text(const std::filesystem::path& pdf) {
    return run("pdftotext '" + pdf.string() + "' -");
}

/// Number of pages (pdfinfo), -1 when unreadable.
inline int pdf_pages(const std::filesystem::path& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(m[1]);
}

/// Page `page` rendered at `dpi` (BGR).
inline cv::Mat render_page(const std::filesystem::path& pdf, int page = 1, int dpi = 72) {
    const std::filesystem::path stem = pdf.parent_path() / (pdf.stem().string() + "_render");
    run("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
        " -l " + std::to_string(page) + " '" + pdf.string() + "' '" + stem.string() + "'");
    return cv::imread(stem.string() + ".png", cv::IMREAD_COLOR);
}

/// Number of pixels within `tol` (per channel) of the colour r, g, b (0..255).
inline int count_colour(const cv::Mat& bgr, int r, int g, int b, int tol = 6) {
    cv::Mat mask;
    cv::inRange(bgr, cv::Scalar(b - tol, g - tol, r - tol), cv::Scalar(b + tol, g + tol, r + tol),
                mask);
    return cv::countNonZero(mask);
}

/// Number of pictures in a PDF (pdfimages rows of type "image"; soft masks not counted).
inline int pdf_image_count(const std::filesystem::path& pdf) {
    const std::string list = run("pdfimages -list '" + pdf.string() + "'");
    std::regex row("\\n\\s*\\d+\\s+\\d+\\s+image\\s");
    return static_cast<int>(
        std::distance(std::sregex_iterator(list.begin(), list.end(), row), std::sregex_iterator()));
}

/// Occurrences of `needle` in `hay`.
inline int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace tintora::test_pdf
