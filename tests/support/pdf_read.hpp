#pragma once
// Reading PDFs back through poppler's command-line tools (pdftotext, pdfinfo, pdftoppm,
// pdfimages), shared by every suite that checks a written report.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <vector>

namespace tintora::test_pdf {

/// Standard output of a shell command; empty when it cannot start.
inline std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

/// `path` as one shell word (single quotes; a quote inside is closed, escaped and reopened).
inline std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace detail {
inline std::string page_range(int page) {
    return page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
}
}  // namespace detail

/// Text of a PDF, or of page `page` (1-based), in reading order with the layout kept.
inline std::string pdf_text(const std::filesystem::path& pdf, int page = 0) {
    return run("pdftotext -layout -enc UTF-8" + detail::page_range(page) + " " + quoted(pdf) +
               " -");
}

/// Text without layout, or of page `page` (1-based): words in reading order, pages ended by
/// form feeds.
inline std::string pdf_raw_text(const std::filesystem::path& pdf, int page = 0) {
    return run("pdftotext -enc UTF-8" + detail::page_range(page) + " " + quoted(pdf) + " -");
}

/// Text without layout, one string per page.
inline std::vector<std::string> pdf_page_texts(const std::filesystem::path& pdf) {
    std::vector<std::string> out;
    const std::string all = pdf_raw_text(pdf);
    std::size_t start = 0;
    for (std::size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        out.push_back(all.substr(start, ff - start));
    return out;
}

/// Number of pages (pdfinfo), -1 when unreadable.
inline int pdf_pages(const std::filesystem::path& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo " + quoted(pdf) + " 2>/dev/null");
    if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(m[1]);
}

/// Page `page` rendered at `dpi` (BGR; empty when it cannot be rendered). The PNG is written to
/// `dir`, or beside the PDF when `dir` is empty.
inline cv::Mat render_page(const std::filesystem::path& pdf, int page = 1, int dpi = 72,
                           const std::filesystem::path& dir = {}) {
    const std::filesystem::path stem = (dir.empty() ? pdf.parent_path() : dir) /
                                       (pdf.stem().string() + "_render_p" + std::to_string(page));
    run("pdftoppm -png -singlefile -r " + std::to_string(dpi) + detail::page_range(page) + " " +
        quoted(pdf) + " " + quoted(stem));
    return cv::imread(stem.string() + ".png", cv::IMREAD_COLOR);
}

/// Number of pixels within `tol` (per channel, inclusive) of the colour `bgr`.
inline int count_colour(const cv::Mat& img, cv::Vec3b bgr, int tol) {
    if (img.empty()) return 0;
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(bgr[0] - tol, bgr[1] - tol, bgr[2] - tol),
                cv::Scalar(bgr[0] + tol, bgr[1] + tol, bgr[2] + tol), mask);
    return cv::countNonZero(mask);
}

/// Number of pixels within `tol` (per channel) of the colour r, g, b (0..255).
inline int count_colour(const cv::Mat& bgr, int r, int g, int b, int tol = 6) {
    return count_colour(
        bgr, cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r)), tol);
}

/// Number of pictures in a PDF (pdfimages rows of type "image"; soft masks not counted).
inline int pdf_image_count(const std::filesystem::path& pdf) {
    const std::string list = run("pdfimages -list " + quoted(pdf));
    const std::regex row("\\n\\s*\\d+\\s+\\d+\\s+image\\s");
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
