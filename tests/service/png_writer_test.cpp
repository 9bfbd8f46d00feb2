// The striped PNG writer: what any PNG reader gets back is the picture, channel for channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>
#include <zlib.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/png_writer.hpp"
#include "service/run_deflate.hpp"

using namespace tintora::service;

TEST(PngWriter, ReadsBackAsThePictureInEveryLayout) {
    struct Case {
        cv::Size size;
        int type;
    };
    // One row, one band, bands with a short last one, and widths of odd byte counts.
    const Case cases[] = {{{1, 1}, CV_8UC3},     {{257, 1}, CV_8UC3},  {{33, 64}, CV_8UC1},
                          {{301, 200}, CV_8UC3}, {{129, 131}, CV_8UC4}, {{640, 65}, CV_8UC1}};
    cv::RNG rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " type " << c.type);
        cv::Mat pic(c.size, c.type);
        rng.fill(pic, cv::RNG::UNIFORM, 0, 256);
        // Flat runs as well as noise, so the fast path of the compressor is taken too.
        if (pic.rows > 1 && pic.cols > 1)
            pic(cv::Rect(0, 0, pic.cols / 2, pic.rows / 2)).setTo(cv::Scalar(9, 99, 199, 250));
        const auto png = encode_png_parallel(pic);
        const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), pic.type());
        ASSERT_EQ(back.size(), pic.size());
        EXPECT_EQ(cv::norm(back, pic, cv::NORM_INF), 0.0);
        // A picture in red-green-blue order is stored as its blue-green-red form would be.
        if (pic.channels() == 3) {
            cv::Mat bgr;
            cv::cvtColor(pic, bgr, cv::COLOR_RGB2BGR);
            const auto from_rgb = encode_png_parallel(pic, PixelOrder::rgb);
            EXPECT_EQ(from_rgb, encode_png_parallel(bgr));
            EXPECT_EQ(cv::norm(cv::imdecode(from_rgb, cv::IMREAD_UNCHANGED), bgr, cv::NORM_INF), 0.0);
        }
    }
    // A file of it reads back the same way.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tintora-png-writer-" + std::to_string(::getpid()) + ".png");
    cv::Mat pic(70, 90, CV_8UC3, cv::Scalar(1, 2, 3));
    write_png_parallel(path, pic);
    EXPECT_EQ(cv::norm(cv::imread(path.string(), cv::IMREAD_UNCHANGED), pic, cv::NORM_INF), 0.0);
    std::filesystem::remove(path);
}

TEST(PngWriter, RefusesWhatPngCannotHold) {
    EXPECT_THROW(encode_png_parallel(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(encode_png_parallel(cv::Mat(4, 4, CV_16UC3)), std::invalid_argument);
    EXPECT_THROW(encode_png_parallel(cv::Mat(4, 4, CV_8UC2)), std::invalid_argument);
}

namespace {

/// Inflates raw deflate data (no wrapper) with zlib; nullopt when zlib refuses it.
std::optional<std::vector<std::uint8_t>> inflate_raw(const std::vector<std::uint8_t>& in,
                                                     std::size_t expect) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out(expect + 16);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    const bool all_read = zs.avail_in == 0;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || !all_read) return std::nullopt;
    return out;
}

}  // namespace

TEST(RunDeflate, ZlibInflatesWhatItWritesAndJoinedPartsAreOneStream) {
    cv::RNG rng(3);
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {7}, {7, 7}, {7, 7, 7, 7}, std::vector<std::uint8_t>(1000, 0),  // runs past 258
        std::vector<std::uint8_t>(258 + 3, 5)};
    std::vector<std::uint8_t> mixed;
    for (int k = 0; k < 20000; ++k) {
        const int run = rng.uniform(0, 2) ? 1 : rng.uniform(2, 300);
        mixed.insert(mixed.end(), static_cast<std::size_t>(run), static_cast<std::uint8_t>(rng.uniform(0, 256)));
    }
    inputs.push_back(mixed);
    std::vector<std::uint8_t> noise(50000);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    inputs.push_back(noise);
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        std::vector<std::uint8_t> out;
        run_deflate(in.data(), in.size(), true, out);
        EXPECT_EQ(inflate_raw(out, in.size()), in);
    }
    // Parts that do not end the stream, then the last one: one stream of all of them.
    std::vector<std::uint8_t> joined, all;
    for (size_t k = 0; k < inputs.size(); ++k) {
        run_deflate(inputs[k].data(), inputs[k].size(), k + 1 == inputs.size(), joined);
        all.insert(all.end(), inputs[k].begin(), inputs[k].end());
    }
    EXPECT_EQ(inflate_raw(joined, all.size()), all);
}
