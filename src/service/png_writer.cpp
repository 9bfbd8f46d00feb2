#include "service/png_writer.hpp"

#include <zlib.h>

#include <stdexcept>
#include <string>

#include <opencv2/core/utility.hpp>

#include "common/atomic_file.hpp"
#include "service/run_deflate.hpp"

namespace tintora::service {

namespace {

// Rows per independently deflated band: large enough that the restart of the dictionary costs
// nothing measurable in size, small enough to spread a picture over every worker.
constexpr int kBandRows = 64;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + at, static_cast<uInt>(size + 4));
    put32(out, static_cast<std::uint32_t>(crc));
}

/// One band: its filtered rows (each "sub" filtered: a byte minus the one a pixel to its left),
/// their Adler-32 and their raw deflate data, ended on a byte boundary.
struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    uLong raw_size = 0;
};

void filter_row(const cv::Mat& pic, int y, bool rgb, std::uint8_t* out) {
    const int ch = pic.channels();
    const std::uint8_t* p = pic.ptr<std::uint8_t>(y);
    out[0] = 1;  // filter type "sub"
    std::uint8_t* row = out + 1;
    const int n = pic.cols;
    if (ch == 1) {
        row[0] = p[0];
        for (int x = 1; x < n; ++x) row[x] = static_cast<std::uint8_t>(p[x] - p[x - 1]);
        return;
    }
    // B, G, R(, A) in memory; R, G, B(, A) in the file.
    std::uint8_t prev[4] = {0, 0, 0, 0};
    for (int x = 0; x < n; ++x) {
        const std::uint8_t* s = p + x * ch;
        const std::uint8_t px[4] = {s[rgb ? 0 : 2], s[1], s[rgb ? 2 : 0], ch == 4 ? s[3] : std::uint8_t(0)};
        for (int k = 0; k < ch; ++k) {
            row[x * ch + k] = static_cast<std::uint8_t>(px[k] - prev[k]);
            prev[k] = px[k];
        }
    }
}

Band deflate_band(const cv::Mat& pic, int y0, int y1, bool rgb, bool last) {
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(pic.cols) * pic.channels();
    std::vector<std::uint8_t> raw(row_bytes * static_cast<std::size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y) filter_row(pic, y, rgb, raw.data() + row_bytes * (y - y0));
    Band b;
    b.raw_size = static_cast<uLong>(raw.size());
    b.adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));
    // Raw deflate (no zlib wrapper): the bands are joined under one header and checksum.
    run_deflate(raw.data(), raw.size(), last, b.deflated);
    return b;
}

}  // namespace

std::vector<std::uint8_t> encode_png_parallel(const cv::Mat& pic, PixelOrder order) {
    const int ch = pic.channels();
    const bool rgb = order == PixelOrder::rgb && ch == 3;
    if (pic.empty() || pic.depth() != CV_8U || (ch != 1 && ch != 3 && ch != 4))
        throw std::invalid_argument("PNG writer: an 8-bit gray, BGR or BGRA picture is needed");
    const int bands = (pic.rows + kBandRows - 1) / kBandRows;
    std::vector<Band> parts(static_cast<std::size_t>(bands));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const int y0 = i * kBandRows, y1 = std::min(pic.rows, y0 + kBandRows);
            parts[static_cast<std::size_t>(i)] = deflate_band(pic, y0, y1, rgb, i == bands - 1);
        }
    });

    std::vector<std::uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(pic.cols));
    put32(ihdr, static_cast<std::uint32_t>(pic.rows));
    const std::uint8_t colour_type = ch == 1 ? 0 : ch == 3 ? 2 : 6;
    for (std::uint8_t v : {std::uint8_t(8), colour_type, std::uint8_t(0), std::uint8_t(0),
                           std::uint8_t(0)})
        ihdr.push_back(v);
    put_chunk(head, "IHDR", ihdr.data(), ihdr.size());

    // The file is made in one buffer of its exact size and each band goes as soon as it is in:
    // a large picture holds its compressed bytes at most twice, not three times.
    std::size_t idat_size = 6;
    for (const Band& b : parts) idat_size += b.deflated.size();
    std::vector<std::uint8_t> out;
    out.reserve(head.size() + 12 + idat_size + 12);
    out.insert(out.end(), head.begin(), head.end());
    put32(out, static_cast<std::uint32_t>(idat_size));
    const std::size_t idat_at = out.size();
    for (std::uint8_t v : {std::uint8_t('I'), std::uint8_t('D'), std::uint8_t('A'), std::uint8_t('T'),
                           std::uint8_t(0x78),   // deflate, 32K window
                           std::uint8_t(0x01)})  // fastest level; the header is a multiple of 31
        out.push_back(v);
    uLong crc = crc32(0L, out.data() + idat_at, static_cast<uInt>(out.size() - idat_at));
    uLong adler = 1;
    for (Band& b : parts) {
        out.insert(out.end(), b.deflated.begin(), b.deflated.end());
        crc = crc32(crc, b.deflated.data(), static_cast<uInt>(b.deflated.size()));
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
        std::vector<std::uint8_t>().swap(b.deflated);
    }
    const std::size_t adler_at = out.size();
    put32(out, static_cast<std::uint32_t>(adler));
    crc = crc32(crc, out.data() + adler_at, 4);
    put32(out, static_cast<std::uint32_t>(crc));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

void write_png_parallel(const std::filesystem::path& path, const cv::Mat& picture) {
    const auto bytes = encode_png_parallel(picture);
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size()));
}

}  // namespace tintora::service
