// OpenCV's codecs reached through the library opened on first use give what cv:: gives.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "common/image_codecs.hpp"
#include "common/ids.hpp"
#include "support/weave.hpp"

using namespace tintora;
namespace fs = std::filesystem;

// Each call is made twice on the same picture, once through codecs:: and once through cv::, so
// OpenCV itself supplies the expected result.
TEST(ImageCodecs, ReadDecodeAndEncodeAsOpenCv) {
    const cv::Mat pic = test_support::make_weave_pair({64, 48}).sample;
    for (const char* ext : {".png", ".jpg"}) {
        std::vector<uchar> ours, theirs;
        ASSERT_TRUE(codecs::imencode(ext, pic, ours, {cv::IMWRITE_JPEG_QUALITY, 90}));
        ASSERT_TRUE(cv::imencode(ext, pic, theirs, {cv::IMWRITE_JPEG_QUALITY, 90}));
        // Both encoders get the same parameters, so even the lossy JPEG must match byte for byte.
        EXPECT_EQ(ours, theirs) << ext;
        for (int flags : {cv::IMREAD_UNCHANGED, cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
            const cv::Mat a = codecs::imdecode(ours, flags), b = cv::imdecode(theirs, flags);
            // Size and type are asserted first because cv::norm throws when they differ.
            ASSERT_EQ(a.size(), b.size()) << ext << flags;
            ASSERT_EQ(a.type(), b.type()) << ext << flags;
            EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << ext << flags;
        }
    }
    EXPECT_TRUE(codecs::loaded());
    const fs::path file = fs::temp_directory_path() / ("tintora-codecs-" + uuid_v4() + ".png");
    ASSERT_TRUE(cv::imwrite(file.string(), pic));
    // PNG is lossless, so the picture read back must equal the one in memory with no tolerance.
    EXPECT_EQ(cv::norm(codecs::imread(file.string()), pic, cv::NORM_INF), 0);
    // A missing file and bytes that are no image both give an empty Mat instead of an exception.
    EXPECT_TRUE(codecs::imread((file.string() + ".missing")).empty());
    EXPECT_TRUE(codecs::imdecode(std::vector<uchar>{1, 2, 3}, cv::IMREAD_COLOR).empty());
    fs::remove(file);
}
