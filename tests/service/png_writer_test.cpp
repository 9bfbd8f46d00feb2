// The striped PNG writer: what any PNG reader gets back is the picture, channel for channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/png_writer.hpp"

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
