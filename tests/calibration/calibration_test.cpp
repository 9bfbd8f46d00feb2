/*
 * Tests the colour side of picture input from three angles: decoding files with embedded colour
 * profiles to 8-bit sRGB, fitting and applying chart calibrations, and keeping the resulting
 * profiles on disk. Many of the tests share a weave picture with strong colours and a mean ΔE2000
 * over a pixel grid, which turns a comparison into one number against a limit. For decoding, a
 * picture with known pixels is encoded in memory, read back and compared with the original. The
 * save and load test redirects the store through XDG_DATA_HOME before writing to it, so it works
 * in a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <lcms2.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include "calibration/embedded_profile.hpp"
#include "calibration/profile.hpp"
#include "calibration/store.hpp"
#include "color_unit/colorimetry.hpp"
#include "support/colour_fixtures.hpp"
#include "support/weave.hpp"

namespace cal = tintora::calibration;
namespace ts = tintora::test_support;

namespace {

/// Mean ΔE2000 between two sRGB pictures of the same size, on a grid of pixels.
double mean_de00(const cv::Mat& a, const cv::Mat& b) {
    // Sizes are not checked: `b` is read at the coordinates of `a`, and both must hold 8-bit BGR
    // triples. Stepping by 3 in both directions samples 80 × 60 = 4800 of the 43200 pixels in a
    // 240 × 180 picture.
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.rows; y += 3)
        for (int x = 0; x < a.cols; x += 3) {
            const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
            sum += tintora::color_unit::deltaE2000(cal::srgb_lab({p[2] / 255.0, p[1] / 255.0, p[0] / 255.0}),
                                                   cal::srgb_lab({q[2] / 255.0, q[1] / 255.0, q[0] / 255.0}));
            ++n;
        }
    return sum / n;
}

cv::Mat picture() {
    ts::WeaveOptions o;
    o.warp_bgr = {40, 40, 210};  // saturated red and green: where the gamuts differ most
    o.weft_bgr = {60, 190, 50};
    o.thread_px = 24;  // smooth enough that JPEG loss stays small
    return ts::make_weave({240, 180}, o);
}

}  // namespace

TEST(EmbeddedProfile, EveryContainerCarriesItsProfileAndIsConvertedBack) {
    const cv::Mat original = picture();
    for (const std::string& icc : {ts::display_p3_icc(), ts::adobe_rgb_icc()}) {
        const cv::Mat wide = ts::srgb_to_profile(original, icc);
        const std::string name = cal::icc_description(icc);
        ASSERT_TRUE(name == "Display P3" || name == "Adobe RGB (1998)") << name;
        // How far the wide-gamut pixels lie from the picture when read as sRGB.
        const double unmanaged = mean_de00(original, wide);
        // Guards the test itself: if the pixels were already close when read as sRGB, a decoder
        // that ignored the profile could pass. A distance above 2.0 lies clear of the limits 0.5
        // and 1.0 used below.
        EXPECT_GT(unmanaged, 2.0) << name;
        struct Case {
            const char* container;
            std::string bytes;
            cv::Mat same_loss;  // the picture as plain sRGB through the same encoding
            double limit;       // JPEG's chroma loss differs between the two encodings
        };
        // For JPEG the reference itself goes through quality 98, so that the loss of the encoding
        // is in both pictures and the limit measures mainly the colour conversion.
        std::vector<uchar> jpg;
        cv::imencode(".jpg", original, jpg, {cv::IMWRITE_JPEG_QUALITY, 98});
        const Case cases[] = {{"png", ts::png_with_icc(wide, icc), original, 0.5},
                              {"jpeg in segments", ts::jpeg_with_icc(wide, icc, 98, 200),
                               cv::imdecode(jpg, cv::IMREAD_COLOR), 1.0},
                              {"tiff", ts::tiff_with_icc(wide, icc), original, 0.5}};
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " in " + c.container);
            // The extracted profile has to match byte for byte. In the JPEG case it is spread over
            // segments, so their payloads must be joined in order without the headers.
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
    // Capturing starts just before the decode and ends right after it, so the text holds what this
    // one call printed and nothing else.
    testing::internal::CaptureStdout();
    const cal::DecodedPicture pic = cal::decode_picture(ts::png_with_icc(original, garbage), "sample");
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match at the start of the string alone, which makes it a prefix
    // test; the newline count then pins the output to one line.
    EXPECT_EQ(out.rfind("Error", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(pic.color_profile, cal::kAssumedSrgb);
    EXPECT_EQ(cv::norm(pic.bgr, original, cv::NORM_INF), 0.0);
}

/// The picture as 16 bits a channel: each 8-bit value v becomes 257 v (the same colour).
cv::Mat widened(const cv::Mat& bgr) {
    cv::Mat out;
    // 257 is 65535 / 255, so the ends of the range meet exactly: 255 becomes 65535, and 128
    // becomes 32896, or 0x8080.
    bgr.convertTo(out, CV_16U, 257.0);
    return out;
}

/// A 16-bit sRGB picture converted into an RGB profile at 16 bits.
cv::Mat srgb16_to_profile(const cv::Mat& bgr16, const std::string& icc) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGR_16, out, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cv::Mat res(bgr16.size(), CV_16UC3);
    // lcms2 gets the whole picture as one run of total() pixels, which needs rows without padding
    // between them; `bgr16` must therefore be continuous, as a freshly allocated Mat such as `res`
    // is.
    cmsDoTransform(t, bgr16.data, res.data, static_cast<cmsUInt32Number>(bgr16.total()));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return res;
}

// Encodes in memory; the extension with its dot, such as ".png", selects the format. Building the
// string from iterators keeps the zero bytes that image files contain.
std::string encoded(const cv::Mat& m, const char* ext) {
    std::vector<uchar> buf;
    cv::imencode(ext, m, buf);
    return std::string(buf.begin(), buf.end());
}

TEST(PictureDecoding, GreyCmykAndSixteenBitFilesReadAsTheirSrgbTwin) {
    const cv::Mat colour = picture();
    cv::Mat neutral, grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // A grey file decodes to three channels, so its twin repeats the grey value in blue, green and
    // red; mean_de00 also needs three-channel input.
    cv::cvtColor(grey, neutral, cv::COLOR_GRAY2BGR);
    const std::string grey_icc = ts::linear_grey_icc(), cmyk_icc = ts::test_cmyk_icc();
    const cv::Mat inks = ts::test_cmyk_inks(colour);
    struct Case {
        const char* what;
        std::string file;
        cv::Mat twin;      // the 8-bit sRGB picture it shows
        std::string profile;
        bool sixteen;
        double limit;      // mean ΔE2000 to the twin, pixel by pixel
    };
    // A limit of 0.0 is used where neither the encoding nor a profile may alter a value, since 257
    // v divided by 257 gives v again. The lossy JPEG rows get the widest limits, 0.45 and 0.7.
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
        // These are assertions because the comparison below reads both pictures as Vec3b at the
        // same coordinates; a wrong type or size has to stop the test first.
        ASSERT_EQ(pic.bgr.type(), CV_8UC3);
        ASSERT_EQ(pic.bgr.size(), c.twin.size());
        EXPECT_EQ(pic.color_profile, c.profile);
        EXPECT_EQ(pic.bgr16.empty(), !c.sixteen);
        const double de = mean_de00(c.twin, pic.bgr);
        EXPECT_LE(de, c.limit);
        if (c.sixteen) {
            ASSERT_EQ(pic.bgr16.type(), CV_16UC3);
            cv::Mat rounded;
            // convertTo rounds to the nearest level, so this demands that the 8-bit picture be the
            // rounded form of the 16-bit one at each pixel, also after a profile conversion.
            pic.bgr16.convertTo(rounded, CV_8U, 1.0 / 257.0);
            EXPECT_EQ(cv::norm(rounded, pic.bgr, cv::NORM_INF), 0.0);
        }
    }
}

TEST(PictureDecoding, SixteenBitValuesAreRoundedToEightBitsNotCut) {
    // 0x00FF is 0.992 on the 8-bit scale and 0xFF00 254.0: cutting the low byte gives 0 and 255.
    const cv::Mat flat(8, 8, CV_16UC3, cv::Scalar(0x00FF, 0x1280, 0xFF00));
    const cal::DecodedPicture pic = cal::decode_picture(encoded(flat, ".png"), "sample");
    ASSERT_FALSE(pic.bgr.empty());
    // The middle value, 0x1280 = 4736, gives 4736 / 257 = 18.43 and thus 18, the same as its high
    // byte 0x12; the outer two channels are what tell rounding from cutting.
    EXPECT_EQ(pic.bgr.at<cv::Vec3b>(3, 3), cv::Vec3b(1, 18, 254));
    EXPECT_EQ(cv::norm(pic.bgr16, flat, cv::NORM_INF), 0.0);
}

TEST(PictureDecoding, CmykWithoutAProfileIsRefused) {
    const cv::Mat inks = ts::test_cmyk_inks(picture());
    for (const char* ext : {"jpg", "tif"}) {
        SCOPED_TRACE(ext);
        // A try block instead of EXPECT_THROW, because the wording of the refusal is checked as
        // well. The expected text includes "sample", the word passed as the second argument.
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

TEST(Calibration, ChartUnderACastIsFoundAndFitted) {
    const cv::Mat scene = ts::apply_cast(ts::chart_scene(), {});
    const auto chart = cal::detect_chart(scene);
    ASSERT_TRUE(chart.has_value());
    const cal::CalibrationProfile p = cal::fit_profile(*chart, "cabinet", "2026-01-02 03:04:05");
    EXPECT_LT(p.mean_de00, 1.5);
    // Keeps the test from passing on a cast too weak to need correcting: the error before the fit
    // must be more than twice what remains after it.
    EXPECT_GT(p.uncorrected_mean_de00, 2 * p.mean_de00);
    EXPECT_FALSE(p.poor);
    // The patches are measured in chart order: white is brighter than black.
    EXPECT_GT(p.patches[18].measured_lab[0], p.patches[23].measured_lab[0] + 50);

    // The stored record reads back to the same correction, and pictures get it pixel by pixel.
    const cal::CalibrationProfile back = cal::profile_from_json(cal::profile_to_json(p));
    EXPECT_EQ(back.name, "cabinet");
    EXPECT_NEAR(back.mean_de00, p.mean_de00, 1e-4);
    EXPECT_EQ(cv::norm(cv::Mat(back.model.matrix), cv::Mat(p.model.matrix), cv::NORM_INF), 0.0);
    cv::Mat img = scene.clone();
    cal::apply_model(back.model, img);
    for (cv::Point at : {cv::Point(10, 10), cv::Point(scene.cols / 2, scene.rows / 2)}) {
        const cv::Vec3b s = scene.at<cv::Vec3b>(at), d = img.at<cv::Vec3b>(at);
        const cal::Triple want = cal::apply_model(back.model, {s[2] / 255.0, s[1] / 255.0, s[0] / 255.0});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[2 - c], want[static_cast<size_t>(c)] * 255, 1.0);
    }
}

/// A camera under a booth's light: linear light times `gain`, veiling glare `flare` added, the
/// camera's curve (gamma, or the sRGB curve when 0), noise, and JPEG at `jpeg_quality` (0: none).
struct Camera {
    cv::Vec3d gain_rgb{1.0, 1.0, 1.0};
    double gamma = 0.0;
    double flare = 0.0;
    // Standard deviation in 8-bit levels, since shoot adds the noise after scaling to 255. A
    // camera written as `{}` still has it.
    double noise_sigma = 1.5;
    int jpeg_quality = 0;
};

cv::Mat shoot(const cv::Mat& scene, const Camera& cam) {
    cv::Mat out(scene.size(), CV_8UC3);
    cv::RNG rng(11);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                // Worked for white under the warm booth, with gains 1.08, 1.0, 0.78 and gamma 2.0:
                // red reaches 1.08 and is clamped to 1.0, level 255, while blue becomes 0.78,
                // whose square root 0.883 is level 225, both before noise.
                double lin = cal::srgb_decode(scene.at<cv::Vec3b>(y, x)[c] / 255.0) * cam.gain_rgb[2 - c];
                lin = std::clamp(lin * (1.0 - cam.flare) + cam.flare, 0.0, 1.0);
                const double v = cam.gamma > 0 ? std::pow(lin, 1.0 / cam.gamma) : cal::srgb_encode(lin);
                // saturate_cast rounds and limits to 0..255, so noise on near-black or near-white
                // pixels cannot wrap round to the other end.
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(v * 255.0 + rng.gaussian(cam.noise_sigma));
            }
    if (cam.jpeg_quality == 0) return out;
    std::vector<uchar> jpg;
    cv::imencode(".jpg", out, jpg, {cv::IMWRITE_JPEG_QUALITY, cam.jpeg_quality});
    return cv::imdecode(jpg, cv::IMREAD_COLOR);
}

TEST(Calibration, ACorrectionIsKeptOnlyWhereItMakesTheFabricBetter) {
    const cv::Mat fabric = picture();
    struct Case {
        const char* what;
        Camera cam;
        double limit;  // fabric mean ΔE00 after the correction; < 0: uncorrected + 0.05
    };
    // The first two cameras bring no colour cast, so an eager fit could chase noise and make the
    // fabric worse; a negative limit ties the result to the uncorrected shot. The third has a real
    // cast and gets an absolute limit.
    const Case cases[] = {
        {"sRGB-correct camera", {}, -1},
        {"noisy JPEG camera", {{1, 1, 1}, 0.0, 0.0, 3.0, 70}, -1},
        {"warm booth, gamma 2.0", {{1.08, 1.0, 0.78}, 2.0, 0.0, 1.5, 0}, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chart = cal::detect_chart(shoot(ts::chart_scene(), c.cam));
        ASSERT_TRUE(chart.has_value());
        const cal::CalibrationProfile p = cal::fit_profile(*chart, "booth", "");
        const cv::Mat shot = shoot(fabric, c.cam);
        cv::Mat corrected = shot.clone();
        cal::apply_model(p.model, corrected);
        const double before = mean_de00(fabric, shot), after = mean_de00(fabric, corrected);
        EXPECT_LE(after, c.limit < 0 ? before + 0.05 : c.limit)
            << "before " << before << ", model " << cal::model_description(p.model);
        // The choice is judged on patches each fit has not seen, and recorded.
        EXPECT_LE(p.cv_mean_de00, p.uncorrected_mean_de00 + 1e-9);
        EXPECT_FALSE(p.poor) << p.quality;
        const cal::CalibrationProfile back = cal::profile_from_json(cal::profile_to_json(p));
        EXPECT_EQ(back.model.type, p.model.type);
        EXPECT_EQ(back.quality, p.quality);
        EXPECT_NEAR(back.cv_mean_de00, p.cv_mean_de00, 1e-4);
    }
}

TEST(Calibration, HazeAndClippingMarkTheProfilePoorWithTheirReason) {
    struct Case {
        const char* what;
        Camera cam;
        const char* reason;
    };
    const Case cases[] = {
        {"hazy booth", {{1, 1, 1}, 0.0, 0.08, 1.5, 0}, "flare"},
        {"over-exposed", {{1.3, 1.3, 1.3}, 0.0, 0.0, 1.5, 0}, "clipped_white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chart = cal::detect_chart(shoot(ts::chart_scene(), c.cam));
        ASSERT_TRUE(chart.has_value());
        const cal::CalibrationProfile p = cal::fit_profile(*chart, "booth", "");
        EXPECT_TRUE(p.poor);
        EXPECT_EQ(p.quality, "poor");
        EXPECT_NE(std::find(p.quality_reasons.begin(), p.quality_reasons.end(), c.reason),
                  p.quality_reasons.end());
        const tintora::Json j = cal::profile_to_json(p);
        EXPECT_EQ(j["quality"], "poor");
        EXPECT_NE(j["quality_reasons"].dump().find(c.reason), std::string::npos);
    }
}

TEST(Calibration, AVersionOneProfileLoadsAndCorrectsAsBefore) {
    // A stored gamma + 3 × 3 profile, as the first version wrote it.
    const tintora::Json old = tintora::Json::parse(R"({"format": "tintora-calibration-profile", "version": 1,
        "name": "Old cabinet", "created": "2026-01-02 03:04:05",
        "model": {"type": "3x3", "linearization": "gamma", "gamma": 1.9,
                  "matrix": [[0.9, 0.05, 0.0], [0.1, 1.0, 0.02], [0.0, -0.05, 1.1]]},
        "mean_de00": 1.2, "max_de00": 3.0, "uncorrected_mean_de00": 4.0, "poor": false})");
    const cal::CalibrationProfile p = cal::profile_from_json(old);
    EXPECT_EQ(p.model.type, "3x3");
    EXPECT_EQ(p.quality, "good");
    cv::Mat img(4, 4, CV_8UC3, cv::Scalar(40, 120, 200));
    cal::apply_model(p.model, img);
    // lin = v^1.9, out = sRGB(lin · matrix), rounded down as the 8-bit table does.
    const double r = std::pow(200 / 255.0, 1.9), g = std::pow(120 / 255.0, 1.9), b = std::pow(40 / 255.0, 1.9);
    const double want_r = cal::srgb_encode(r * 0.9 + g * 0.1 + b * 0.0) * 255.0;
    // Green shows the negative coefficient at work. With r 0.630, g 0.239 and b 0.030 the sum is
    // 0.630 · 0.05 + 0.239 - 0.030 · 0.05 = 0.269, about level 142.
    const double want_g = cal::srgb_encode(r * 0.05 + g * 1.0 - b * 0.05) * 255.0;
    const double want_b = cal::srgb_encode(r * 0.0 + g * 0.02 + b * 1.1) * 255.0;
    const cv::Vec3b got = img.at<cv::Vec3b>(1, 1);
    EXPECT_NEAR(got[2], want_r, 1.0);
    EXPECT_NEAR(got[1], want_g, 1.0);
    EXPECT_NEAR(got[0], want_b, 1.0);
    // Saved again, it is a version 2 record of the same model.
    EXPECT_EQ(cal::profile_to_json(p)["version"], 2);
    EXPECT_EQ(cal::profile_from_json(cal::profile_to_json(p)).model.matrix, p.model.matrix);
}

TEST(Calibration, AFitThatCannotMatchTheChartIsMarkedPoor) {
    // Patches in the wrong places: no colour correction brings them to the reference.
    cal::ChartDetection chart;
    chart.image_size = {600, 400};
    // With 24 patches, position i receives colour (7i + 3) mod 24: 18 gets 129 mod 24 = 9, for
    // example. Seven has no common factor with 24, so each colour is used once.
    for (int i = 0; i < cal::kPatchCount; ++i)
        chart.patch_rgb[static_cast<size_t>(i)] = cal::reference_srgb((i * 7 + 3) % cal::kPatchCount);
    const cal::CalibrationProfile p = cal::fit_profile(chart, "scrambled", "");
    EXPECT_GT(p.mean_de00, cal::kPoorResidual);
    EXPECT_TRUE(p.poor);
    EXPECT_TRUE(cal::profile_to_json(p)["poor"].get<bool>());
}

TEST(Calibration, APhotoWithoutAChartFindsNone) {
    EXPECT_FALSE(cal::detect_chart(ts::make_weave({400, 300})).has_value());
    EXPECT_FALSE(cal::detect_chart(ts::make_uniform({300, 200}, {128, 128, 128})).has_value());
}

TEST(Calibration, DamagedProfileRecordsAreRefused) {
    const auto chart = cal::detect_chart(ts::chart_scene());
    ASSERT_TRUE(chart.has_value());
    const tintora::Json good = cal::profile_to_json(cal::fit_profile(*chart, "x", ""));
    for (auto damage : {+[](tintora::Json& j) { j["version"] = 99; },
                        +[](tintora::Json& j) { j["format"] = "other"; },
                        +[](tintora::Json& j) { j["model"]["matrix"] = {1, 2}; },
                        +[](tintora::Json& j) { j["model"]["gamma"] = -1; }}) {
        // Works on a fresh copy, so each kind of damage must be refused by itself.
        tintora::Json j = good;
        damage(j);
        EXPECT_THROW(cal::profile_from_json(j), std::runtime_error) << j["model"].dump();
    }
}

TEST(ProfileStore, NamesStayInsideTheProfilesFolder) {
    const std::string dir = cal::profiles_dir().string();
    struct Case {
        const char* name;
        const char* file;  // nullptr: refused
    };
    // A space, colon or inner dot becomes an underscore, while hyphens and the Turkish letters
    // stay. Path separators, a leading dot, a line break and blanks alone are refused rather than
    // replaced.
    const Case cases[] = {{"Cabinet D65", "Cabinet_D65.json"},
                          {"2026-01-02 10:00:00", "2026-01-02_10_00_00.json"},
                          {"Işık kabini", "Işık_kabini.json"},
                          {"a.b", "a_b.json"},
                          {"../../etc/passwd", nullptr},
                          {"..", nullptr},
                          {".hidden", nullptr},
                          {"a/b", nullptr},
                          {"a\\b", nullptr},
                          {"", nullptr},
                          {"   ", nullptr},
                          {"line\nbreak", nullptr}};
    for (const Case& c : cases) {
        if (!c.file) {
            EXPECT_THROW(cal::profile_file(c.name), cal::BadProfileName) << c.name;
            continue;
        }
        const auto f = cal::profile_file(c.name);
        // Parent and file name are compared separately, so a name that added a folder level would
        // fail even if its last part looked right.
        EXPECT_EQ(f.parent_path().string(), dir) << c.name;
        EXPECT_EQ(f.filename().string(), c.file) << c.name;
    }
}

TEST(ProfileStore, SaveListLoadRemove) {
    // The process id keeps test runs that overlap from sharing a folder.
    const auto home = std::filesystem::temp_directory_path() / ("tintora-profiles-" + std::to_string(::getpid()));
    // Has to come before the first store call, so that the profiles folder is looked up under the
    // temporary home; the 1 replaces a value already set.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const auto chart = cal::detect_chart(ts::chart_scene());
    ASSERT_TRUE(chart.has_value());
    cal::save_profile(cal::fit_profile(*chart, "Older", "2026-01-01 09:00:00"));
    cal::save_profile(cal::fit_profile(*chart, "Newer", "2026-01-02 09:00:00"));
    // Written after the saves, because ofstream does not create a missing folder. The temporary
    // stream closes at the end of the statement, so the unfinished JSON is on disk before the list
    // is read.
    std::ofstream(cal::profiles_dir() / "broken.json") << "{";
    const auto list = cal::list_profiles();
    // Two, not three: the unreadable record is left out of the list without failing it, yet
    // loading it by name throws. The profile with the later creation time comes first.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Newer");
    EXPECT_EQ(cal::load_profile("Older").created, "2026-01-01 09:00:00");
    EXPECT_THROW(cal::load_profile("broken"), std::runtime_error);
    EXPECT_THROW(cal::load_profile("missing"), cal::ProfileNotFound);
    cal::remove_profile("Older");
    EXPECT_THROW(cal::remove_profile("Older"), cal::ProfileNotFound);
    EXPECT_EQ(cal::list_profiles().size(), 1u);
    std::filesystem::remove_all(home);
    unsetenv("XDG_DATA_HOME");
}
