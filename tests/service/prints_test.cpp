// Prints judged colour by colour and shade within one piece, over real HTTP: a synthetic print
// whose smallest colour drifted and a roll whose selvedges are lighter, read back from the reply,
// the colour report and the single-image report in both languages.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include <opencv2/imgcodecs.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "support/pdf_read.hpp"
#include "support/service_harness.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

using Rgb = cv::Vec3d;

// Red, green, blue on a 0 to 255 scale. tile_colour returns an index into this array, so the order
// fixes how much of the area each colour gets; the last entry is the smallest and the one that
// drifts.
const Rgb kColours[] = {{30, 40, 110}, {200, 40, 40}, {230, 200, 60}, {40, 140, 70}};

/// The colour of the 20-pixel tile holding (x, y): about 40 / 25 / 20 / 15 % of the area.
int tile_colour(int x, int y) {
    // Running totals of the shares: 0.4, then 0.25, 0.2 and 0.15 more. For example u = 0.7 passes
    // 0.4 and 0.65 and stops at 0.85, which gives colour 2.
    const double bounds[] = {0.4, 0.65, 0.85, 1.0};
    // Hashes the tile's column and row, so all 400 pixels of a tile agree. No seed goes in: two
    // pictures made with different seeds still have the same layout and can be compared place by
    // place. The unsigned products wrap, which is well defined.
    const unsigned h =
        (static_cast<unsigned>(x / 20) * 73856093u) ^ (static_cast<unsigned>(y / 20) * 19349663u);
    // The remainder is at most 10006, so u stays below 1.0. The loop below relies on that to stop
    // at index 3 at the latest instead of reading past the bounds.
    const double u = static_cast<double>((h * 2654435761u) % 10007u) / 10007.0;
    int k = 0;
    while (u >= bounds[k]) ++k;
    return k;
}

// exact_lab is given channels from 0 to 1, hence the division by 255.
color_unit::Triple lab_of(const Rgb& c) {
    return color_unit::exact_lab({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
}

/// The blue added to the last colour to move it by `target` ΔE00.
double blue_for(double target) {
    // Bisection: lo stays where the difference is below the target, hi where it is at or above it.
    // This needs a difference that grows with the added blue and a target reached within 100 steps
    // of blue; from 70 the blue goes no higher than 170, so it does not clip.
    double lo = 0.0, hi = 100.0;
    // Fifty halvings shrink the interval of 100 to about 1e-13, far finer than the pictures' 8-bit
    // channels can show.
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2.0;
        // Red and green are kept, so the whole difference comes from the blue channel.
        const Rgb c = kColours[3], m{c[0], c[1], c[2] + mid};
        (color_unit::deltaE2000(lab_of(c), lab_of(m)) < target ? lo : hi) = mid;
    }
    return lo;
}

/// Four flat colours in tiles with a weave texture and noise; `drift` is added to the blue of
/// the last colour.
cv::Mat print_picture(double drift, unsigned seed) {
    // 480 by 360 pixels make 24 by 18 tiles, 432 in all. The noise is held as floats because half
    // of it is negative, which an 8-bit picture would cut to zero.
    cv::Mat noise(360, 480, CV_32FC3), out(360, 480, CV_8UC3);
    cv::RNG rng(seed);
    // Mean 0 and standard deviation 2: single pixels scatter, but the average of a colour hardly
    // moves. The seed makes the picture the same on each run.
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const int k = tile_colour(x, y);
            Rgb c = kColours[k];
            // Added before texture and noise, so the drifted colour gets the same surface as the
            // others and differs in its base colour alone.
            if (k == 3) c[2] += drift;
            // The same value goes to all three channels, so the weave changes lightness by up to 3
            // levels and roughly cancels out over an area.
            const double weave = 3.0 * std::sin(x * 0.9) * std::sin(y * 0.7);
            // OpenCV keeps pixels as blue, green, red while c is red, green, blue, hence the index
            // 2 - ch: red, ch 0, lands in place 2. saturate_cast rounds and clamps to 0..255 where
            // a plain cast could wrap.
            for (int ch = 0; ch < 3; ++ch)
                out.at<cv::Vec3b>(y, x)[2 - ch] =
                    cv::saturate_cast<uchar>(c[ch] + weave + noise.at<cv::Vec3f>(y, x)[ch]);
        }
    return out;
}

/// A plain roll whose outer thirds are brighter by the factor `gain` on every channel.
cv::Mat roll_picture(double gain) {
    cv::Mat noise(360, 480, CV_32FC3), out(360, 480, CV_8UC3);
    // A fixed seed, so the measured shade difference is the same on each run.
    cv::RNG rng(4);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // The width of 480 splits into thirds at 160 and 320. The gain depends on x alone, so
            // the roll varies from side to side but not from top to bottom.
            const double g = x < 160 || x >= 320 ? gain : 1.0;
            // With a gain of 1.065 the sides become about 160, 117, 85 against 150, 110, 80 in the
            // centre: the same hue, lighter, and well clear of clipping at 255.
            const Rgb c = Rgb{150, 110, 80} * g;
            for (int ch = 0; ch < 3; ++ch)
                out.at<cv::Vec3b>(y, x)[2 - ch] =
                    cv::saturate_cast<uchar>(c[ch] + noise.at<cv::Vec3f>(y, x)[ch]);
        }
    return out;
}

// PNG is lossless, so the service decodes exactly the pixels computed here; a lossy format would
// shift the small differences under test.
std::string png(const cv::Mat& img) {
    std::vector<uchar> buf;
    cv::imencode(".png", img, buf);
    return std::string(buf.begin(), buf.end());
}

// Text taken from a PDF can break a phrase across lines. Turning each run of white space into one
// space lets a plain search find titles of two words.
std::string folded(std::string text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// One service and one pair of pictures are shared by the whole suite and built once, since making
// them is slow compared with a request. Tests read them and must not change them.
class PrintService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceRunner();
        // Reference and sample use different seeds, 3 and 5, so their noise differs as it would
        // between two real pieces, while the tile layout is identical.
        ref_ = new std::string(png(print_picture(0.0, 3)));
        // The drift of 3.0 lies above the conditional limit of 2.0 set in settings(), so the last
        // colour has to fail when judged alone.
        sample_ = new std::string(png(print_picture(blue_for(3.0), 5)));
        // The hash does not give the last colour exactly 15 % of 432 tiles, so its real share is
        // counted and the reply is compared with that.
        int last = 0;
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 480; ++x) last += tile_colour(x, y) == 3;
        // Starting with 100.0 makes the division a floating-point one; with integers the fraction
        // would be lost.
        last_share_ = 100.0 * last / (360 * 480);
    }
    static void TearDownTestSuite() {
        delete service_;
        delete ref_;
        delete sample_;
    }

    // Expects success: any status but 200 is recorded with the body as explanation. Without a
    // connection an empty object is returned, so the result is not dereferenced and the caller
    // goes on to fail at its own checks.
    static Json post(httplib::MultipartFormDataItems form) {
        auto res = service_->client().Post("/api/analyze", form);
        EXPECT_TRUE(res);
        if (!res) return Json::object();
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }
    // Pictures and region are fixed and the settings alone vary, so two replies that differ do so
    // because of the settings.
    static Json analyze(const Json& settings) {
        return post({file_part("ref_image", *ref_, "ref.png"),
                     file_part("sample_image", *sample_, "sample.png"),
                     text_part("settings", settings.dump()),
                     text_part("region_data", R"({"type": "full"})")});
    }
    // A failed download is recorded but does not stop the test; the file is then written with
    // whatever body came, or empty. Each call needs its own name, or a later report replaces an
    // earlier one.
    static std::string download_text(const std::string& url, const std::string& name) {
        auto res = service_->client().Get(url);
        EXPECT_TRUE(res && res->status == 200) << url;
        const fs::path file = service_->temp_root() / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before pdf_text opens it.
        std::ofstream(file, std::ios::binary) << (res ? res->body : "");
        return folded(test_pdf::pdf_text(file));
    }

    // The colour limits are passed explicitly so that the expected verdicts do not move with the
    // defaults: up to 1.0 passes, up to 2.0 is conditional, 3.0 fails.
    static Json settings(const std::string& lang) {
        Json thr = default_thresholds();
        thr["pass"] = 1.0;
        thr["conditional"] = 2.0;
        // The colour verdict is CONDITIONAL up to global_threshold_de.
        thr["Structural SSIM"] = {{"pass", -100.0}, {"conditional", -100.0}};
        // SSIM is the pattern method and its limits are set to -100, so the pattern side passes
        // and the decision hangs on colour. The fixed sampling seed makes repeated analyses
        // measure the same points.
        return {{"report_lang", lang},
                {"thresholds", thr},
                {"global_threshold_de", 2.0},
                {"pattern_scoring_method", "ssim"},
                {"sampling_seed", 21}};
    }

    // Plain pointers, because the objects must be made and destroyed in the suite's set-up and
    // tear-down rather than at program start and exit.
    static inline ServiceRunner* service_ = nullptr;
    static inline std::string* ref_ = nullptr;
    static inline std::string* sample_ = nullptr;
    static inline double last_share_ = 0.0;  ///< percent of the area in the drifted colour
};

}  // namespace

TEST_F(PrintService, PrintModeFailsTheDriftedColourInReplyAndReport) {
    // Without color_mode the piece is judged as a whole. A drift of 3.0 on about 15 % of the area
    // comes to roughly 0.45 on average, under the pass limit of 1.0, so the fault is hidden; print
    // mode has to find it below.
    const Json solid = analyze(settings("en"));
    EXPECT_EQ(solid["color_status"], "PASS") << solid["mean_de00"];
    EXPECT_FALSE(solid.contains("print_colors"));
    EXPECT_FALSE(solid.contains("uniformity"));

    // What the PDF must say in each language: the section's title and the word for a failed
    // colour.
    struct Words {
        const char* lang;
        const char* title;
        const char* fail;
    };
    for (const Words& w :
         {Words{"en", "Print Colours", "FAIL"}, Words{"tr", "Baskı Renkleri", "KALDI"}}) {
        SCOPED_TRACE(w.lang);
        Json s = settings(w.lang);
        s["color_mode"] = "print";
        const Json r = analyze(s);
        // ASSERT stops here because the rest indexes into this array. The reply can be large, so
        // the message shows just its first 400 characters.
        ASSERT_TRUE(r.contains("print_colors")) << r.dump().substr(0, 400);
        const Json& colours = r["print_colors"];
        ASSERT_EQ(colours.size(), 4u);
        int failed = 0;
        for (const Json& c : colours) {
            EXPECT_EQ(c["ref_lab"].size(), 3u);
            EXPECT_EQ(c["sam_rgb"].size(), 3u);
            // Status codes in the reply are the same English words in both rounds; the translated
            // word w.fail is looked for in the PDF alone.
            if (c["status"] == "FAIL") {
                ++failed;
                // Noise, weave and rounding to 8 bits move the measured colour slightly, hence the
                // tolerance. The share below may be off by one percentage point, which leaves room
                // for pixels assigned to a neighbouring colour.
                EXPECT_NEAR(c["de00"].get<double>(), 3.0, 0.15);
                EXPECT_NEAR(c["ref_share"].get<double>(), last_share_, 1.0);
            } else {
                // The other three must pass outright; CONDITIONAL would mean the drift had leaked
                // into a colour that did not change.
                EXPECT_EQ(c["status"], "PASS");
            }
        }
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(r["color_status"], "FAIL");
        // One failed colour out of four, and the smallest at that, is enough to reject the piece.
        EXPECT_EQ(r["decision"], "REJECT");
        EXPECT_EQ(r["print_summary"]["status"], "FAIL");
        // The request names no colours, so the four were found from the picture itself.
        EXPECT_EQ(r["print_summary"]["automatic"], true);
        const std::string text = download_text(r["color_report_url"].get<std::string>(),
                                               std::string("print_") + w.lang + ".pdf");
        EXPECT_NE(text.find(w.title), std::string::npos);
        EXPECT_NE(text.find(w.fail), std::string::npos);
    }
}

TEST_F(PrintService, UniformityInTheSingleImageReplyAndReport) {
    // Outer thirds about 3 L* lighter: ΔE CMC(2:1) about 1.4 between side and centre.
    const std::string roll = png(roll_picture(1.065));
    for (const char* lang : {"en", "tr"}) {
        SCOPED_TRACE(lang);
        // The settings carry no limits and no grid, so the expected verdict and cell count below
        // rest on the service's defaults.
        const Json s = {{"report_lang", lang}, {"sections", {{"uniformity", true}}}};
        const Json r =
            post({file_part("sample_image", roll, "roll.png"), text_part("settings", s.dump()),
                  text_part("single_image_mode", "true")});
        ASSERT_TRUE(r.contains("uniformity"));
        const Json& u = r["uniformity"];
        EXPECT_EQ(u["method_label"], "ΔE CMC(2:1)");
        EXPECT_EQ(u["cells"].size(), 5u);
        // Listing is the side-to-side difference, which the brighter thirds cause. Ending, checked
        // below, runs along the piece, where roll_picture changes nothing, so it has to pass.
        EXPECT_NEAR(u["listing_de"].get<double>(), 1.4, 0.25);
        EXPECT_EQ(u["listing_status"], "CONDITIONAL");
        EXPECT_EQ(u["ending_status"], "PASS");
        const std::string text =
            download_text(r["pdf_url"].get<std::string>(), std::string("roll_") + lang + ".pdf");
        // Wrapping lang in a string compares the characters; comparing the two pointers would not.
        EXPECT_NE(text.find(std::string(lang) == "tr" ? "Ton Düzgünlüğü" : "Shade Uniformity"),
                  std::string::npos);
        EXPECT_NE(text.find(std::string(lang) == "tr" ? "KOŞULLU" : "CONDITIONAL"),
                  std::string::npos);
    }
    // The same roll without settings: the section stays out of the reply unless it is asked for.
    const Json plain =
        post({file_part("sample_image", roll, "roll.png"), text_part("single_image_mode", "true")});
    EXPECT_FALSE(plain.contains("uniformity"));
}

TEST_F(PrintService, BadPrintSettingsAreRefusedWithTheirKey) {
    for (const Json& bad : {Json{{"color_mode", "stripes"}}, Json{{"print_colors", 40}},
                            Json{{"uniformity_rows", 0}, {"sections", {{"uniformity", true}}}}}) {
        Json s = settings("en");
        // Merged over settings that are otherwise accepted, so the refusal can come from the bad
        // entry alone.
        s.update(bad);
        // Sent directly rather than through post(), which would record a failure for any status
        // other than 200.
        auto res = service_->client().Post(
            "/api/analyze",
            httplib::MultipartFormDataItems{file_part("ref_image", *ref_, "ref.png"),
                                            file_part("sample_image", *sample_, "sample.png"),
                                            text_part("settings", s.dump())});
        ASSERT_TRUE(res);
        EXPECT_GE(res->status, 400) << bad.dump();
        // The reply has to name the key that begin() yields for the object, so which key comes
        // first matters where an object holds two, as in the uniformity case.
        EXPECT_NE(res->body.find(bad.begin().key()), std::string::npos) << res->body;
    }
}
