// Embedded colour profiles and camera calibration, through the real service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/reference_chart.hpp"
#include "color_unit/colorimetry.hpp"
#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "support/colour_fixtures.hpp"
#include "support/pdf_read.hpp"
#include "support/service_harness.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

/// Fixed sampling points, so two analyses measure the same regions.
Json settings(const Json& extra = Json::object()) {
    Json pts = Json::array();
    // The points run from (30, 40) to (205, 140), inside the 256 by 192 pictures most tests use.
    // Their number has to match region_count.
    for (int i = 0; i < 6; ++i) pts.push_back({{"x", 30 + 35 * i}, {"y", 40 + 20 * i}});
    Json s = {{"thresholds", default_thresholds()},
              {"sampling_mode", "manual"},
              {"region_count", 6},
              {"sampling_points", pts}};
    // A key in extra replaces the whole value, with no merging inside it: one new sampling point
    // replaces all six, and region_count must then be set along with it.
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

// Holds one running service for all tests of the suite, with a temporary data home. Saved
// calibration profiles therefore outlast the test that made them, and a test has to delete its
// own. The helpers post forms and hand back the replies.
class ColourManagementTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        data_home_ = fs::temp_directory_path() / ("tintora-cm-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        // The service starts after the variable is set, so it sees the temporary data home and no
        // thread of its own reads the environment during the change.
        service_ = new ServiceRunner();
    }
    static void TearDownTestSuite() {
        // The service goes first, so that nothing still uses the folder when it is removed.
        delete service_;
        fs::remove_all(data_home_);
        ::unsetenv("XDG_DATA_HOME");
    }

    // Posts a reference and a sample and returns the parsed reply. Refusals come back the same
    // way, so a test expecting 400 can read the error text.
    static Json analyse(const std::string& ref, const std::string& sample, const Json& s,
                        int status = 200) {
        // The part names end in .png whatever the bytes are; some tests send JPEG data through
        // here.
        auto res = service_->client().Post(
            "/api/analyze", httplib::MultipartFormDataItems{file_part("ref_image", ref, "ref.png"),
                                                            file_part("sample_image", sample, "s.png"),
                                                            text_part("settings", s.dump())});
        // The ASSERT macros need a function returning void, so a missing response is recorded here
        // and an empty value returned.
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, status) << res->body;
        return Json::parse(res->body);
    }

    // extra is the name of one more form field, sent with the value "true"; without it the field
    // is left out altogether.
    static httplib::Result calibrate(const std::string& photo, const std::string& name,
                                     const std::string& extra = "") {
        httplib::MultipartFormDataItems form{file_part("chart_image", photo, "chart.png"),
                                             text_part("name", name)};
        if (!extra.empty()) form.push_back(text_part(extra, "true"));
        return service_->client().Post("/api/calibration/profile", form);
    }

    static inline fs::path data_home_;
    static inline ServiceRunner* service_ = nullptr;
};

/// Mean ΔE2000 between the regions of two replies, reference and sample alike.
double region_distance(const Json& a, const Json& b) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < a["color_regions"].size(); ++i)
        for (const char* key : {"ref_lab", "sam_lab"}) {
            const auto la = a["color_regions"][i][key].get<color_unit::Triple>();
            const auto lb = b["color_regions"][i][key].get<color_unit::Triple>();
            sum += color_unit::deltaE2000(la, lb);
            ++n;
        }
    // Without regions the result is huge, not zero, so an empty reply cannot pass for a perfect
    // match.
    return n ? sum / n : 1e9;
}

/// Mean ΔE2000 of the regions from their XYZ (not cut to 8 bits, unlike the Lab of the reply).
double xyz_de00(const Json& reply) {
    // Reference and sample are converted with the same white, so only the difference between their
    // colours remains.
    const color_unit::Triple white = color_unit::WHITE_POINTS[0].xyz;
    double sum = 0;
    for (const Json& region : reply["color_regions"])
        sum += color_unit::deltaE2000(
            color_unit::xyz_to_lab(region["ref_xyz"].get<color_unit::Triple>(), white),
            color_unit::xyz_to_lab(region["sam_xyz"].get<color_unit::Triple>(), white));
    return reply["color_regions"].empty() ? 1e9 : sum / double(reply["color_regions"].size());
}

// A strong red warp and green weft, since colours near the edge of sRGB make a misread wide-gamut
// picture easy to tell from a well read one.
cv::Mat saturated_weave() {
    WeaveOptions o;
    o.warp_bgr = {40, 40, 210};
    o.weft_bgr = {60, 190, 50};
    return make_weave({256, 192}, o);
}

}  // namespace

TEST_F(ColourManagementTest, AWideGamutSampleIsMeasuredAsTheSamePicture) {
    const cv::Mat picture = saturated_weave();
    const std::string icc = display_p3_icc();
    // The same colours written in the wider profile's numbers: the pixel values change, the
    // picture they describe does not.
    const cv::Mat p3 = srgb_to_profile(picture, icc);
    const Json managed = analyse(png_bytes(picture), png_with_icc(p3, icc),
                                 settings({{"sampling_mode", "random"}}));
    // What is left is mostly rounding to 8 bits, hence a small limit and not zero.
    EXPECT_LT(managed["mean_de00"].get<double>(), 0.5);
    // A picture without a profile is read as sRGB, and the reply says that this was assumed.
    EXPECT_EQ(managed["color_profile"], Json({{"ref", "sRGB (assumed)"}, {"sample", "Display P3"}}));
    EXPECT_FALSE(managed.contains("calibration_profile"));
    // The same pixels without their profile: what was measured before.
    const Json unmanaged = analyse(png_bytes(picture), png_bytes(p3), settings());
    // The lower bound gives the first check its meaning: if ignoring the profile made little
    // difference, a small result above would prove nothing.
    EXPECT_GT(unmanaged["mean_de00"].get<double>(), 2.0);
    EXPECT_EQ(unmanaged["color_profile"]["sample"], "sRGB (assumed)");

    // The service leaves its PDFs in this folder, named by session id and a suffix for each
    // report.
    const fs::path uploads = service_->temp_root() / "textile_qc_uploads";
    const std::string sid = managed["session_id"];
    const std::string receipt = test_pdf::pdf_text(uploads / (sid + "_receipt.pdf"));
    EXPECT_NE(receipt.find("Colour profile: Reference: sRGB (assumed); Sample: Display P3"),
              std::string::npos)
        << receipt;
    EXPECT_NE(test_pdf::pdf_text(uploads / (sid + "_color.pdf"), 1).find("Display P3"),
              std::string::npos);
    // The single-image mode reads the sample the same way.
    auto single = service_->client().Post(
        "/api/analyze", httplib::MultipartFormDataItems{file_part("sample_image", png_with_icc(p3, icc), "s.png"),
                                                        text_part("single_image_mode", "true"),
                                                        text_part("settings", settings().dump())});
    ASSERT_TRUE(single);
    ASSERT_EQ(single->status, 200) << single->body;
    const Json one = Json::parse(single->body);
    // Comparing the whole object also shows that no entry for a reference appears when there is
    // none.
    EXPECT_EQ(one["color_profile"], Json({{"sample", "Display P3"}}));
    EXPECT_NE(test_pdf::pdf_text(uploads / (one["session_id"].get<std::string>() + "_report.pdf"), 1)
                  .find("Display P3"),
              std::string::npos);
    // Without a profile the reports say nothing new.
    const std::string plain = test_pdf::pdf_text(
        uploads / (unmanaged["session_id"].get<std::string>() + "_receipt.pdf"));
    EXPECT_EQ(plain.find("Colour profile"), std::string::npos);
}

TEST_F(ColourManagementTest, AnUnreadableProfileIsReportedAndTheAnalysisGoesOn) {
    const auto pair = make_weave_pair({256, 192});
    // The same pair without the damaged profile is the yardstick for the last two checks.
    const Json plain = analyse(png_bytes(pair.ref), png_bytes(pair.sample), settings());
    // Capturing starts after the first analysis, so only lines printed during the broken one are
    // counted.
    testing::internal::CaptureStdout();
    // Seven hundred equal bytes are no valid ICC profile, but they are embedded in the file like a
    // real one.
    const Json broken = analyse(png_bytes(pair.ref),
                                png_with_icc(pair.sample, std::string(700, '\x07')), settings());
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    int errors = 0;
    for (std::string line; std::getline(lines, line);)
        errors += line.rfind("Error", 0) == 0 && line.find("colour profile") != std::string::npos;
    EXPECT_EQ(errors, 1) << out;
    EXPECT_EQ(broken["color_profile"]["sample"], "sRGB (assumed)");
    // Falling back to sRGB must give the very same figures, so they are compared without a margin;
    // the fixed sampling points make that possible.
    EXPECT_EQ(broken["mean_de00"], plain["mean_de00"]);
    EXPECT_EQ(broken["color_regions"], plain["color_regions"]);
}

TEST_F(ColourManagementTest, GreyCmykAndSixteenBitPicturesMeasureAsTheirSrgbTwin) {
    const cv::Mat colour = saturated_weave();
    cv::Mat grey, neutral, wide;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // Back to three equal channels, so the grey file has an sRGB twin showing the same picture.
    cv::cvtColor(grey, neutral, cv::COLOR_GRAY2BGR);
    // 257 is 65535 / 255, so each 8-bit value has an exact 16-bit counterpart: 128 becomes 32896
    // and 255 becomes 65535.
    colour.convertTo(wide, CV_16U, 257.0);
    std::vector<uchar> png16;
    cv::imencode(".png", wide, png16);
    const std::string grey_icc = linear_grey_icc(), cmyk_icc = test_cmyk_icc();
    // Pairs an encoded file with the 8-bit sRGB picture it should measure as, and with the profile
    // text expected in the reply.
    struct Case {
        const char* what;
        cv::Mat twin;
        std::string file;
        const char* profile;
    };
    const Case cases[] = {
        {"grey JPEG", neutral, jpeg_with_icc(srgb_to_grey_profile(neutral, grey_icc), grey_icc, 95),
         "Linear grey"},
        {"CMYK JPEG", colour, cmyk_file(test_cmyk_inks(colour), cmyk_icc, "jpg"),
         "Test CMYK"},
        {"16-bit PNG", colour, std::string(png16.begin(), png16.end()), "sRGB (assumed), 16-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json r = analyse(png_bytes(c.twin), c.file, settings({{"sampling_mode", "random"}}));
        // Uses XYZ because the 8-bit Lab of the reply would add rounding of its own, which matters
        // against so tight a limit.
        EXPECT_LT(xyz_de00(r), 0.3);
        EXPECT_EQ(r["color_profile"]["sample"], c.profile);
    }

    // A dark flat 16-bit colour is measured from its 16-bit values, not from 8 bits.
    const cv::Vec3d rgb16{3000, 1500, 700};
    // The values are reversed because OpenCV stores B, G, R.
    const cv::Mat flat(96, 128, CV_16UC3, cv::Scalar(rgb16[2], rgb16[1], rgb16[0]));
    std::vector<uchar> flat_png;
    cv::imencode(".png", flat, flat_png);
    const std::string flat_file(flat_png.begin(), flat_png.end());
    // The flat picture is only 128 by 96, so the usual points would fall outside it; one point is
    // enough for a single colour.
    const Json r = analyse(flat_file, flat_file, settings({{"region_count", 1},
                                                           {"sampling_points", Json::array({{{"x", 60}, {"y", 50}}})}}));
    const color_unit::Triple white = color_unit::WHITE_POINTS[0].xyz;
    // The expected colour is worked out straight from the 16-bit fractions, without passing
    // through a picture file.
    const color_unit::Triple exact = color_unit::xyz_to_lab(
        color_unit::srgb_to_xyz({rgb16[0] / 65535, rgb16[1] / 65535, rgb16[2] / 65535}), white);
    const color_unit::Triple read =
        color_unit::xyz_to_lab(r["color_regions"][0]["sam_xyz"].get<color_unit::Triple>(), white);
    EXPECT_LT(color_unit::deltaE2000(exact, read), 0.05);
    // With exact CIELAB the reply's Lab itself is that of the 16-bit colour.
    const Json fine = analyse(flat_file, flat_file,
                              settings({{"region_count", 1}, {"lab_precision", "exact"},
                                        {"sampling_points", Json::array({{{"x", 60}, {"y", 50}}})}}));
    EXPECT_LT(color_unit::deltaE2000(exact, fine["color_regions"][0]["sam_lab"].get<color_unit::Triple>()),
              0.05);

    // CMYK without a profile cannot be known: refused, whichever picture it is.
    const std::string bare = cmyk_file(test_cmyk_inks(colour), "", "jpg");
    // The missing profile is tried on either side, because the message has to name the picture at
    // fault.
    EXPECT_EQ(analyse(png_bytes(colour), bare, settings(), 400)["error"],
              "The sample image is CMYK without a usable colour profile");
    EXPECT_EQ(analyse(bare, png_bytes(colour), settings(), 400)["error"],
              "The reference image is CMYK without a usable colour profile");
}

TEST_F(ColourManagementTest, CalibrationFromAChartHalvesTheCastOfLaterPictures) {
    const CameraCast cast;
    // The chart is given the same cast as the pictures later on, as if one camera under one light
    // had taken them all.
    auto res = calibrate(png_bytes(apply_cast(chart_scene(), cast)), "Cabinet 1");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json fit = Json::parse(res->body);
    EXPECT_TRUE(fit["saved"].get<bool>());
    EXPECT_EQ(fit["profile"]["name"], "Cabinet 1");
    EXPECT_EQ(fit["profile"]["patches"].size(), 24u);
    // The residual over the patches must be small, or a correction built on this fit could not be
    // expected to help.
    EXPECT_LT(fit["profile"]["mean_de00"].get<double>(), 1.5);
    EXPECT_EQ(fit["profile"]["poor"], false);
    // The blank becomes an underscore in the file name only; the profile keeps the name it was
    // given.
    EXPECT_TRUE(fs::exists(data_home_ / "tintora" / "profiles" / "Cabinet_1.json"));

    const auto pair = make_weave_pair({256, 192});
    // The pair without the cast is the truth from which both later results are measured, at the
    // same fixed points.
    const Json truth = analyse(png_bytes(pair.ref), png_bytes(pair.sample), settings());
    const std::string ref_cast = png_bytes(apply_cast(pair.ref, cast));
    const std::string sample_cast = png_bytes(apply_cast(pair.sample, cast));
    const Json raw = analyse(ref_cast, sample_cast, settings());
    const Json corrected =
        analyse(ref_cast, sample_cast, settings({{"calibration_profile", "Cabinet 1"}}));
    const double before = region_distance(raw, truth), after = region_distance(corrected, truth);
    // The limit is relative, so the test does not depend on how strong the cast is: a distance of
    // 8 would have to fall below 4.
    EXPECT_LT(after, 0.5 * before) << "before " << before << ", after " << after;
    // A saved profile is not applied by itself; the settings have to ask for it by name.
    EXPECT_FALSE(raw.contains("calibration_profile"));
    EXPECT_EQ(corrected["calibration_profile"]["name"], "Cabinet 1");
    // The reply and every report say which model was fitted and how good it is.
    EXPECT_EQ(fit["profile"]["quality"], "good");
    EXPECT_EQ(corrected["calibration_profile"]["quality"], "good");
    EXPECT_EQ(corrected["calibration_profile"]["model_type"], "affine");
    EXPECT_LT(corrected["calibration_profile"]["cv_mean_de00"].get<double>(), 1.5);
    const fs::path uploads = service_->temp_root() / "textile_qc_uploads";
    const std::string sid = corrected["session_id"];
    for (const char* pdf : {"_receipt.pdf", "_cover.pdf", "_color.pdf"}) {
        const std::string text = test_pdf::pdf_text(uploads / (sid + pdf));
        EXPECT_NE(text.find("Camera calibration"), std::string::npos) << pdf;
        EXPECT_NE(text.find("quality: good"), std::string::npos) << pdf;
    }

    // Listed, refused twice under one name unless replaced, removed.
    res = service_->client().Get("/api/calibration/profiles");
    ASSERT_TRUE(res);
    const Json list = Json::parse(res->body)["profiles"];
    // Exactly one entry also means that no other test has left a profile in the shared data home.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Cabinet 1");
    // A name already taken is a conflict, so an existing calibration is not overwritten by
    // accident; the next call sends the replace field and succeeds.
    EXPECT_EQ(calibrate(png_bytes(chart_scene()), "Cabinet 1")->status, 409);
    EXPECT_EQ(calibrate(png_bytes(chart_scene()), "Cabinet 1", "replace")->status, 200);
    // %20 is the blank in the name. The second removal finds nothing and answers 404, which shows
    // that the first one took effect.
    EXPECT_EQ(service_->client().Delete("/api/calibration/profile/Cabinet%201")->status, 200);
    EXPECT_EQ(service_->client().Delete("/api/calibration/profile/Cabinet%201")->status, 404);
    // Asking for a removed profile is an error; going on without correction would return figures
    // that look calibrated but are not.
    const Json gone = analyse(ref_cast, sample_cast,
                              settings({{"calibration_profile", "Cabinet 1"}}), 400);
    EXPECT_EQ(gone["error"], "Calibration profile not found");
}

TEST_F(ColourManagementTest, RefusedCalibrations) {
    struct Case {
        const char* what;
        std::string photo;
        std::string name;
        int status;
        const char* error;
    };
    // Each case has one thing wrong: the two bad names come with a good chart, so only the name
    // can be the reason for the refusal.
    const Case cases[] = {
        {"no chart", png_bytes(make_weave({400, 300})), "x", 400, "No colour chart found"},
        {"not a picture", "junk", "x", 400, "Invalid chart image format"},
        {"a path as name", png_bytes(chart_scene()), "../../x", 400, "Invalid profile name"},
        {"a hidden name", png_bytes(chart_scene()), ".x", 400, "Invalid profile name"},
    };
    for (const Case& c : cases) {
        auto res = calibrate(c.photo, c.name);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        // value() gives an empty text when the reply has no error, which then shows up as a plain
        // mismatch.
        EXPECT_EQ(Json::parse(res->body).value("error", ""), c.error) << c.what;
    }
    // A form with no parts at all must be answered as a bad request.
    auto res = service_->client().Post("/api/calibration/profile", httplib::MultipartFormDataItems{});
    EXPECT_EQ(res->status, 400);
    // 400 and not 404: the name itself is refused, as opposed to being looked up and not found.
    EXPECT_EQ(service_->client().Delete("/api/calibration/profile/..")->status, 400);
    const auto pair = make_weave_pair({128, 96});
    // The rule for names also holds where a profile is only read, so the settings cannot point
    // outside the profile folder.
    const Json bad = analyse(png_bytes(pair.ref), png_bytes(pair.sample),
                             settings({{"calibration_profile", "../secret"}}), 400);
    EXPECT_EQ(bad["error"], "Invalid profile name");
    EXPECT_FALSE(fs::exists(data_home_ / "tintora" / "x.json"));
}

TEST(CalibrateCommand, WritesAProfileFileThatAnalyzeApplies) {
    const fs::path exe = fs::path(TINTORA_BINARY_DIR) / "src" / "tintora";
    // The test runs the program itself, so it is skipped where only the tests were built.
    if (!fs::exists(exe)) GTEST_SKIP() << "the tintora program is not built";
    const fs::path dir = fs::temp_directory_path() / ("tintora-calibrate-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "chart.png", std::ios::binary) << png_bytes(apply_cast(chart_scene(), {}));
    std::ofstream(dir / "plain.png", std::ios::binary) << png_bytes(make_weave({300, 200}));
    // Set in front of the command, the variable holds for that one process and leaves this one's
    // environment alone.
    const std::string env = "XDG_DATA_HOME=" + (dir / "data").string() + " ";
    // Each command overwrites the log, so log() shows the output of the latest one only.
    const std::string quiet = " > " + (dir / "log.txt").string() + " 2>&1";
    // The file is read anew at every call, because its content changes between commands.
    auto log = [&] {
        std::ifstream in(dir / "log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(std::system((env + exe.string() + " calibrate --chart " + (dir / "chart.png").string() +
                           " --name Lamp --out " + (dir / "lamp.json").string() + quiet)
                              .c_str()),
              0)
        << log();
    EXPECT_NE(log().find("Profile \"Lamp\": mean residual dE2000 "), std::string::npos) << log();
    std::ifstream in(dir / "lamp.json");
    const Json profile = Json::parse(in);
    EXPECT_EQ(profile["name"], "Lamp");
    EXPECT_LT(profile["mean_de00"].get<double>(), 1.5);
    // With --out the profile goes to the named file alone; not even the folder for saved profiles
    // is created.
    EXPECT_FALSE(fs::exists(dir / "data" / "tintora" / "profiles")) << "--out writes the file only";

    // The text ends in the option, so each call below appends what it wants to pass: a file path
    // or a saved name.
    const std::string analyze = env + exe.string() + " analyze --ref " + (dir / "plain.png").string() +
                                " --sample " + (dir / "plain.png").string() + " --out " +
                                (dir / "out").string() + " --profile ";
    // Reference and sample are the same picture, since only the use of the profile matters here,
    // not the measured difference.
    ASSERT_EQ(std::system((analyze + (dir / "lamp.json").string() + quiet).c_str()), 0) << log();
    std::ifstream reply_in(dir / "out" / "reply.json");
    EXPECT_EQ(Json::parse(reply_in)["calibration_profile"]["name"], "Lamp");
    // This is neither a file nor a saved profile. The raw wait status is enough here, as any value
    // other than zero means failure.
    EXPECT_NE(std::system((analyze + "Nowhere" + quiet).c_str()), 0);
    EXPECT_NE(log().find("Calibration profile not found"), std::string::npos) << log();

    // The weave is a readable picture without a chart, so the refusal comes from the search for
    // the chart and not from loading the file.
    EXPECT_NE(std::system((env + exe.string() + " calibrate --chart " + (dir / "plain.png").string() + quiet).c_str()), 0);
    EXPECT_NE(log().find("No colour chart found"), std::string::npos) << log();
    fs::remove_all(dir);
}
