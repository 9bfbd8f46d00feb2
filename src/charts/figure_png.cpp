// PNG output of a figure.
#include <fstream>
#include <stdexcept>

#include <png.h>

#include "charts/figure_detail.hpp"
#include "common/atomic_file.hpp"

namespace tintora::charts {

namespace detail {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void no_flush(png_structp) {}

// PNG through Cairo's own PNG library. Charts are mostly flat colour, so rows go unfiltered at
// the fastest deflate level: about three times quicker than adaptive filtering, and files stay
// about as small. Only trivially destructible locals live here, because libpng reports errors
// by long jump.

}  // namespace

bool encode_png(const cv::Mat& pixels, bool alpha, std::vector<std::uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.cols),
                 static_cast<png_uint_32>(pixels.rows), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_bgr(png);
    // Rows stay B, G, R, A in memory; an opaque picture drops the fourth byte while writing.
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < pixels.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.ptr<std::uint8_t>(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace detail

using namespace detail;

std::vector<std::uint8_t> Figure::png_bytes(const SaveOptions& options) const {
    return encode_rendered(render(options), options.background.a < 1);
}

std::vector<std::uint8_t> Figure::encode_rendered(const cv::Mat& pixels, bool alpha) {
    if (pixels.empty() || pixels.type() != CV_8UC4)
        throw std::invalid_argument("rendered pixels must be 8-bit BGRA");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels.total() / 8);
    if (!encode_png(pixels, alpha, &bytes)) throw std::runtime_error("PNG encoding failed");
    return bytes;
}

void Figure::save_png(const std::filesystem::path& path, const SaveOptions& options) const {
    const auto bytes = png_bytes(options);
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size()));
}

}  // namespace tintora::charts
