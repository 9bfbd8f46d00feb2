/*
 * Checks how a region description becomes a cut-out picture and a set of keys for the settings.
 * The crop tests run regions against small synthetic pictures and read the channel count as a
 * signal: three when the region is passed over, four, with an alpha plane, when it is taken up.
 * The key test follows a region through region_keys, which derives offsets and geometry, and then
 * through write_region_keys, which merges them into an existing settings object.
 */
#include "service/region.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::service;
namespace fs = std::filesystem;

TEST(CropImage, RegionCases) {
    const cv::Mat img = test_support::make_weave({200, 100});
    struct Case {
        const char* name;
        Json region;
        cv::Size size;
        int channels;
    };
    // A null, empty or full region leaves three channels, and so does one with nothing left inside
    // the picture. A missing or non-numeric value gives the whole size but still four channels. At
    // x 180, y 90, a 50 x 50 cut keeps 200 - 180 = 20 by 100 - 90 = 10. A negative origin moves to
    // 0 before the width is applied, so x -30 with width 50 still gives 50, not 20.
    const Case cases[] = {
        {"no region", Json::object(), {200, 100}, 3},
        {"null", Json(), {200, 100}, 3},
        {"full",
         {{"type", "full"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}},
         {200, 100},
         3},
        {"rect",
         {{"type", "rect"}, {"x", 10}, {"y", 20}, {"width", 50}, {"height", 30}},
         {50, 30},
         4},
        {"numeric text, truncated",
         {{"x", "10.9"}, {"y", 20}, {"width", 50.7}, {"height", 30}},
         {50, 30},
         4},
        {"partly outside", {{"x", 180}, {"y", 90}, {"width", 50}, {"height", 50}}, {20, 10}, 4},
        {"negative origin clamps to 0",
         {{"x", -30}, {"y", -5}, {"width", 50}, {"height", 20}},
         {50, 20},
         4},
        {"clamped to nothing",
         {{"x", 200}, {"y", 0}, {"width", 50}, {"height", 50}},
         {200, 100},
         3},
        {"missing key", {{"x", 1}, {"y", 1}, {"width", 5}}, {200, 100}, 4},
        {"not numeric", {{"x", "left"}, {"y", 1}, {"width", 5}, {"height", 5}}, {200, 100}, 4},
    };
    for (const auto& c : cases) {
        const cv::Mat out = crop_image(img, c.region);
        EXPECT_EQ(out.size(), c.size) << c.name;
        EXPECT_EQ(out.channels(), c.channels) << c.name;
        // Rectangular cuts hide nothing, so the alpha plane must be 255 at every pixel.
        if (c.channels == 4) {
            std::vector<cv::Mat> ch;
            cv::split(out, ch);
            EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0) << c.name;
        }
    }
    // The rect cut keeps the pixels.
    const cv::Mat cut = crop_image(img, {{"x", 10}, {"y", 20}, {"width", 50}, {"height", 30}});
    // at() takes the row first, so x 10, y 20 is (20, 10) in the input. The pixel types differ,
    // four channels against three, hence the comparison of a single channel.
    EXPECT_EQ(cut.at<cv::Vec4b>(0, 0)[0], img.at<cv::Vec3b>(20, 10)[0]);
}

TEST(CropImage, CircleBlacksOutAndHidesTheCorners) {
    const cv::Mat img = test_support::make_uniform({120, 80}, cv::Vec3b(40, 80, 120));
    // The circle sits in the middle of the rectangle with half its shorter side as radius:
    // min(100, 80) / 2 = 40. On row 40, column 5 is 45 from the centre and hidden, while column 11
    // is 39 away and kept.
    const cv::Mat out =
        crop_image(img, {{"type", "circle"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 80}});
    ASSERT_EQ(out.size(), cv::Size(100, 80));
    EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec4b>(40, 50), cv::Vec4b(40, 80, 120, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(40, 5), cv::Vec4b(0, 0, 0, 0));  // radius 40 around (50, 40)
    EXPECT_EQ(out.at<cv::Vec4b>(40, 11), cv::Vec4b(40, 80, 120, 255));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(40, 80, 120));  // input untouched
}

TEST(RegionKeys, GeometryAndOffsets) {
    const cv::Size size(640, 480);
    struct Case {
        const char* name;
        Json region;
        int ox, oy;
        Json geometry;
    };
    // Offsets are clamped to the picture, 0 to 640 and 0 to 480, while the geometry keeps the
    // values as given. For the circle, integer halves give cx = 11 + 50 = 61, cy = 20 + 30 = 50
    // and r = 61 / 2 = 30.
    const Case cases[] = {
        {"use_crop false",
         {{"type", "rect"}, {"x", 5}, {"y", 5}, {"width", 9}, {"height", 9}},
         0,
         0,
         nullptr},
        {"full", {{"type", "full"}, {"use_crop", true}}, 0, 0, nullptr},
        {"rect outside keeps its own values",
         {{"x", 600}, {"y", -20}, {"width", 100}, {"height", 50}, {"use_crop", true}},
         600,
         0,
         {{"type", "rect"}, {"x", 600}, {"y", -20}, {"w", 100}, {"h", 50}}},
        {"circle halves round down",
         {{"type", "circle"},
          {"x", 11},
          {"y", 20},
          {"width", 101},
          {"height", 61},
          {"use_crop", true}},
         11,
         20,
         {{"type", "circle"}, {"cx", 61}, {"cy", 50}, {"r", 30}}},
        {"defaults to the image",
         {{"type", "rect"}, {"use_crop", true}},
         0,
         0,
         {{"type", "rect"}, {"x", 0}, {"y", 0}, {"w", 640}, {"h", 480}}},
        {"unreadable", {{"x", "left"}, {"use_crop", true}}, 0, 0, nullptr},
        {"offset past the edge",
         {{"x", 900}, {"y", 700}, {"width", 5}, {"height", 5}, {"use_crop", true}},
         640,
         480,
         {{"type", "rect"}, {"x", 900}, {"y", 700}, {"w", 5}, {"h", 5}}},
    };
    for (const auto& c : cases) {
        const RegionKeys k = region_keys(c.region, size);
        EXPECT_EQ(k.original_width, 640) << c.name;
        EXPECT_EQ(k.crop_offset_x, c.ox) << c.name;
        EXPECT_EQ(k.crop_offset_y, c.oy) << c.name;
        EXPECT_EQ(k.region_geometry, c.geometry) << c.name;
    }
    Json settings = {{"crop_offset_x", 99}, {"operator", "Ann"}};
    // The row is picked by index, so a case inserted above it changes the offsets expected here.
    // Existing region keys are overwritten and unrelated settings stay.
    write_region_keys(settings, region_keys(cases[2].region, size));
    EXPECT_EQ(settings["crop_offset_x"], 600);
    EXPECT_EQ(settings["original_height"], 480);
    EXPECT_EQ(settings["operator"], "Ann");
    Json list = Json::array();
    // Keys can only be merged into an object; an array is refused rather than converted.
    EXPECT_THROW(write_region_keys(list, RegionKeys{}), std::invalid_argument);
    EXPECT_THROW(region_applies(Json::array({1})), std::invalid_argument);
}
