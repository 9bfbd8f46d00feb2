/*
 * Checks that a picture file reads as the sRGB colours it shows, whichever of the tested
 * containers, channel layouts or bit depths carries it. The tests encode a picture with known
 * pixels in memory, with or without an ICC profile, decode the bytes and compare the two, by mean
 * ΔE2000 where some loss is expected and by the largest channel difference where none is. The
 * helpers here make 16-bit variants; the shared picture and the mean come from the fixtures. A
 * damaged profile on an RGB picture falls back to plain sRGB, whereas CMYK without a usable one is
 * refused.
 */
#include "calibration/embedded_profile.hpp"

#include <gtest/gtest.h>

#include <string>

#include <lcms2.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"
#include "support/colour_fixtures.hpp"
#include "support/weave.hpp"

namespace cal = tintora::calibration;
namespace ts = tintora::test_support;
using tintora::calibration::testing::mean_de00;
using tintora::calibration::testing::picture;

TEST(EmbeddedProfile, EveryContainerCarriesItsProfileAndIsConvertedBack) {
    const cv::Mat original = picture();
    for (const std::string& icc : {ts::display_p3_icc(), ts::adobe_rgb_icc()}) {
        const cv::Mat wide = ts::srgb_to_profile(original, icc);
        const std::string name = cal::icc_description(icc);
        ASSERT_TRUE(name == "Display P3" || name == "Adobe RGB (1998)") << name;
        // How far the wide-gamut pixels lie from the picture when read as sRGB.
        const double unmanaged = mean_de00(original, wide);
        // Without this gap the test would prove little, because a decoder that skipped the
        // conversion could stay within the limits of 0.5 and 1.0.
        EXPECT_GT(unmanaged, 2.0) << name;
        struct Case {
            const char* container;
            std::string bytes;
            cv::Mat same_loss;  // the picture as plain sRGB through the same encoding
            double limit;       // JPEG's chroma loss differs between the two encodings
        };
        std::vector<uchar> jpg;
        cv::imencode(".jpg", original, jpg, {cv::IMWRITE_JPEG_QUALITY, 98});
        const Case cases[] = {{"png", ts::png_with_icc(wide, icc), original, 0.5},
                              {"jpeg in segments", ts::jpeg_with_icc(wide, icc, 98, 200),
                               cv::imdecode(jpg, cv::IMREAD_COLOR), 1.0},
                              {"tiff", ts::tiff_with_icc(wide, icc), original, 0.5}};
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " in " + c.container);
            ASSERT_EQ(cal::embedded_icc(c.bytes).value_or(""), icc);
            const cal::DecodedPicture pic = cal::decode_picture(c.bytes, "sample");
            ASSERT_EQ(pic.bgr.size(), original.size());
            EXPECT_EQ(pic.color_profile, name);
            EXPECT_TRUE(pic.converted);
            EXPECT_LT(mean_de00(c.same_loss, pic.bgr), c.limit);
        }
    }
}

TEST(EmbeddedProfile, PlainAndSrgbPicturesKeepTheirPixels) {
    const cv::Mat original = picture();
    const std::string plain = ts::png_bytes(original);
    EXPECT_FALSE(cal::embedded_icc(plain).has_value());
    const cal::DecodedPicture pic = cal::decode_picture(plain, "sample");
    EXPECT_EQ(pic.color_profile, cal::kAssumedSrgb);
    EXPECT_EQ(cv::norm(pic.bgr, original, cv::NORM_INF), 0.0);
    // An embedded sRGB profile is named but leaves the pixels as they are.
    const cal::DecodedPicture tagged = cal::decode_picture(ts::png_with_icc(original, ts::srgb_icc()), "sample");
    EXPECT_EQ(tagged.color_profile, "sRGB IEC61966-2.1");
    EXPECT_FALSE(tagged.converted);
    EXPECT_EQ(cv::norm(tagged.bgr, original, cv::NORM_INF), 0.0);
}

TEST(EmbeddedProfile, AnUnreadableProfilePrintsOneErrorLineAndKeepsThePixels) {
    const cv::Mat original = picture();
    const std::string garbage(600, 'x');
    // The decoder reports the problem on standard output, so capturing must be running before the
    // call; the checks then require exactly one line that begins with "Error".
    testing::internal::CaptureStdout();
    const cal::DecodedPicture pic = cal::decode_picture(ts::png_with_icc(original, garbage), "sample");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(pic.color_profile, cal::kAssumedSrgb);
    EXPECT_EQ(cv::norm(pic.bgr, original, cv::NORM_INF), 0.0);
}

/// The picture as 16 bits a channel: each 8-bit value v becomes 257 v (the same colour).
cv::Mat widened(const cv::Mat& bgr) {
    cv::Mat out;
    // Scaling by 65535 / 255 = 257 repeats the byte, 0x12 to 0x1212, so dividing by 257 later
    // returns the same 8-bit value.
    bgr.convertTo(out, CV_16U, 257.0);
    return out;
}

/// A 16-bit sRGB picture converted into an RGB profile at 16 bits.
cv::Mat srgb16_to_profile(const cv::Mat& bgr16, const std::string& icc) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGR_16, out, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cv::Mat res(bgr16.size(), CV_16UC3);
    // `total()` counts pixels, not bytes, and lcms2 walks them as one unbroken run, so the input
    // may not be a view with gaps between rows.
    cmsDoTransform(t, bgr16.data, res.data, static_cast<cmsUInt32Number>(bgr16.total()));
    // lcms2 hands out plain handles, so the transform and both profiles have to be released here.
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return res;
}

std::string encoded(const cv::Mat& m, const char* ext) {
    std::vector<uchar> buf;
    cv::imencode(ext, m, buf);
    return std::string(buf.begin(), buf.end());
}

TEST(PictureDecoding, GreyCmykAndSixteenBitFilesReadAsTheirSrgbTwin) {
    const cv::Mat colour = picture();
    cv::Mat neutral, grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, neutral, cv::COLOR_GRAY2BGR);
    const std::string grey_icc = ts::linear_grey_icc(), cmyk_icc = ts::test_cmyk_icc();
    // The inks are derived from `colour`, so the CMYK files must decode back to that same sRGB
    // picture once their profile is applied.
    const cv::Mat inks = ts::test_cmyk_inks(colour);
    struct Case {
        const char* what;
        std::string file;
        cv::Mat twin;      // the 8-bit sRGB picture it shows
        std::string profile;
        bool sixteen;
        double limit;      // mean ΔE2000 to the twin, pixel by pixel
    };
    // Limits follow the losses on the way: 0.0 for lossless files without a profile, a small
    // allowance for conversion through one, and more where JPEG comes on top.
    const Case cases[] = {
        {"grey JPEG, linear profile",
         ts::jpeg_with_icc(ts::srgb_to_grey_profile(neutral, grey_icc), grey_icc, 98), neutral,
         "Linear grey", false, 0.45},
        {"grey PNG, no profile", encoded(grey, ".png"), neutral, cal::kAssumedSrgb, false, 0.0},
        {"CMYK JPEG with profile", ts::cmyk_file(inks, cmyk_icc, "jpg"), colour, "Test CMYK", false, 0.7},
        {"CMYK TIFF with profile", ts::cmyk_file(inks, cmyk_icc, "tif"), colour, "Test CMYK", false, 0.01},
        {"16-bit PNG", encoded(widened(colour), ".png"), colour, cal::kAssumedSrgb, true, 0.0},
        {"16-bit TIFF", encoded(widened(colour), ".tiff"), colour, cal::kAssumedSrgb, true, 0.0},
        {"16-bit PNG, Display P3",
         ts::png_with_icc(srgb16_to_profile(widened(colour), ts::display_p3_icc()), ts::display_p3_icc()),
         colour, "Display P3", true, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cal::DecodedPicture pic = cal::decode_picture(c.file, "sample");
        ASSERT_EQ(pic.bgr.type(), CV_8UC3);
        ASSERT_EQ(pic.bgr.size(), c.twin.size());
        EXPECT_EQ(pic.color_profile, c.profile);
        // The 16-bit picture is filled for 16-bit files and stays empty for the others, so its
        // emptiness tells the two kinds apart.
        EXPECT_EQ(pic.bgr16.empty(), !c.sixteen);
        const double de = mean_de00(c.twin, pic.bgr);
        EXPECT_LE(de, c.limit);
        if (c.sixteen) {
            ASSERT_EQ(pic.bgr16.type(), CV_16UC3);
            cv::Mat rounded;
            pic.bgr16.convertTo(rounded, CV_8U, 1.0 / 257.0);
            // Ties the two outputs together: rounding the 16-bit picture must give exactly the
            // 8-bit one, so neither can be converted differently from the other.
            EXPECT_EQ(cv::norm(rounded, pic.bgr, cv::NORM_INF), 0.0);
        }
    }
}

TEST(PictureDecoding, SixteenBitValuesAreRoundedToEightBitsNotCut) {
    // 0x00FF is 0.992 on the 8-bit scale and 0xFF00 254.0: cutting the low byte gives 0 and 255.
    const cv::Mat flat(8, 8, CV_16UC3, cv::Scalar(0x00FF, 0x1280, 0xFF00));
    const cal::DecodedPicture pic = cal::decode_picture(encoded(flat, ".png"), "sample");
    ASSERT_FALSE(pic.bgr.empty());
    // In BGR order the values are 255, 4736 and 65280; divided by 257 they give 0.99, 18.43 and
    // 254.01, which round to 1, 18 and 254.
    EXPECT_EQ(pic.bgr.at<cv::Vec3b>(3, 3), cv::Vec3b(1, 18, 254));
    EXPECT_EQ(cv::norm(pic.bgr16, flat, cv::NORM_INF), 0.0);
}

TEST(PictureDecoding, CmykWithoutAProfileIsRefused) {
    const cv::Mat inks = ts::test_cmyk_inks(picture());
    for (const char* ext : {"jpg", "tif"}) {
        SCOPED_TRACE(ext);
        // EXPECT_THROW would check the type alone; catching the exception lets the message be
        // compared too, and ADD_FAILURE covers the case in which nothing is thrown.
        try {
            cal::decode_picture(ts::cmyk_file(inks, "", ext), "sample");
            ADD_FAILURE() << "a CMYK picture without a profile was read";
        } catch (const cal::PictureRefused& e) {
            EXPECT_STREQ(e.what(), "The sample image is CMYK without a usable colour profile");
        }
    }
    // A CMYK picture whose profile is an RGB one is refused too.
    EXPECT_THROW(cal::decode_picture(ts::cmyk_file(inks, ts::display_p3_icc(), "jpg"), "sample"),
                 cal::PictureRefused);
}
