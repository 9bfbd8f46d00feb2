/*
 * Checks the print analysis on synthetic pictures whose colours and area shares are known
 * beforehand. A map of colour indices is built first and painted into pictures with texture and
 * noise; the analysis result is then held against that map and the palette. Painted colours are
 * matched to found ones by their nearest reference Lab, so these checks don't depend on the order
 * of the result. Some tests go through the full colour analysis with posted settings, to set the
 * print verdict beside the solid one, while others call the print analysis directly. The rest
 * cover option reading, refused input and the exact Lab conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/print_colors.hpp"
#include "common/analysis_settings.hpp"

using namespace tintora::color_unit;
using tintora::Json;
using tintora::Status;

namespace {

constexpr double kShareTol = 1.0;  // percentage points, the precision the area change needs
constexpr double kDeTol = 0.15;    // ΔE00 of a colour measured through texture and noise

using Rgb = cv::Vec3d;  // R, G, B 0..255

const std::vector<Rgb> kPalette = {{30, 40, 110}, {200, 40, 40},   {230, 200, 60},
                                   {40, 140, 70}, {235, 230, 220}, {120, 60, 140}};

/// Colour index of each 16-pixel tile: a hash spread over `shares` (fractions summing to 1).
cv::Mat tile_index(cv::Size size, const std::vector<double>& shares) {
    cv::Mat idx(size, CV_8U);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // Integer division gives all pixels of a tile the same hash, so colours form 16-pixel
            // blocks, not single-pixel speckle.
            const unsigned h = (static_cast<unsigned>(x / 16) * 73856093u) ^
                               (static_cast<unsigned>(y / 16) * 19349663u);
            // The unsigned product wraps modulo 2^32, which is well defined, and the remainder
            // puts u in [0, 1).
            const double u = static_cast<double>((h * 2654435761u) % 10007u) / 10007.0;
            double acc = 0.0;
            int k = 0;
            // Walks the cumulative shares until u falls inside one. With shares 0.4, 0.25, 0.2,
            // 0.15 and u = 0.7 it passes 0.4 and 0.65, then stops at k = 2 because 0.7 < 0.85. The
            // bound on k leaves the last colour whatever remains, so a sum rounded just below 1
            // cannot run off the end.
            while (k + 1 < static_cast<int>(shares.size()) && u >= acc + shares[k])
                acc += shares[k++];
            idx.at<uchar>(y, x) = static_cast<uchar>(k);
        }
    return idx;
}

/// The print painted from `index` with a weave texture and camera noise (fixed seed).
cv::Mat paint(const cv::Mat& index, const std::vector<Rgb>& colours, unsigned seed = 3) {
    cv::Mat noise(index.size(), CV_32FC3);
    // The seed alone decides the noise: equal seeds repeat it exactly, so a sample painted with
    // another seed differs from its reference even where the colours are the same.
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    cv::Mat out(index.size(), CV_8UC3);
    for (int y = 0; y < index.rows; ++y)
        for (int x = 0; x < index.cols; ++x) {
            // Each index value must be below colours.size(), as the lookup is unchecked.
            const Rgb& c = colours[index.at<uchar>(y, x)];
            const double weave = 3.0 * std::sin(x * 0.9) * std::sin(y * 0.7);
            const cv::Vec3f n = noise.at<cv::Vec3f>(y, x);
            // Colours are held as R, G, B but the picture is BGR, hence the 2 - ch. saturate_cast
            // rounds and clamps, so texture on a very light or dark colour cannot wrap around.
            for (int ch = 0; ch < 3; ++ch)
                out.at<cv::Vec3b>(y, x)[2 - ch] = cv::saturate_cast<uchar>(c[ch] + weave + n[ch]);
        }
    return out;
}

Triple lab_of(const Rgb& c) {
    return exact_lab({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
}

/// `c` moved along its blue channel until its ΔE00 from the original is `target`.
Rgb shifted(const Rgb& c, double target) {
    // Bisection: lo stays where ΔE00 is below the target and hi where it is not, and 60 halvings
    // shrink the 120-wide interval to the limit of double. This needs ΔE00 to grow with blue and
    // to reach the target within 120 steps; otherwise the result just ends up near the upper
    // limit. The returned blue is fractional and is rounded only when painted.
    double lo = 0.0, hi = 120.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2.0;
        const Rgb m{c[0], c[1], c[2] + mid};
        (deltaE2000(lab_of(c), lab_of(m)) < target ? lo : hi) = mid;
    }
    return {c[0], c[1], c[2] + lo};
}

// Counts the share from the map itself, since hashed tiles meet the requested fractions only
// approximately.
double percent_of(const cv::Mat& index, int k) {
    return 100.0 * cv::countNonZero(index == k) / static_cast<double>(index.total());
}

tintora::AnalysisSettings settings_of(Json extra) {
    Json s = {{"thresholds", {{"pass", 1.0}, {"conditional", 2.0}}},
              {"global_threshold_de", 2.0},
              {"sampling_seed", 11},
              {"test_illuminants", Json::array({"D65"})}};
    // Keys in `extra` replace the defaults of the same name. An argument of {} is null rather than
    // an object, so it leaves the defaults alone.
    if (extra.is_object()) s.update(extra);
    tintora::AnalysisSettings a = tintora::read_analysis_settings(s);
    tintora::resolve_sampling_seed(a.sampling);
    return a;
}

// Matches on the reference Lab, so a colour that drifted in the sample is still found by what it
// was painted as. The result refers into p.colors: p must outlive it, and the list must not be
// empty.
const PrintColor& colour_near(const PrintAnalysis& p, const Rgb& c) {
    const PrintColor* best = &p.colors.front();
    for (const PrintColor& pc : p.colors)
        if (deltaE76(pc.ref_lab, lab_of(c)) < deltaE76(best->ref_lab, lab_of(c))) best = &pc;
    return *best;
}

}  // namespace

TEST(PrintColors, AutoFindsTheNumberOfColours) {
    for (int k = 3; k <= 6; ++k) {
        std::vector<double> shares(static_cast<std::size_t>(k), 1.0 / k);
        const cv::Mat print = paint(tile_index({320, 240}, shares),
                                    std::vector<Rgb>(kPalette.begin(), kPalette.begin() + k));
        // The same picture serves as reference and sample, so the count is the real question and
        // each colour's difference must vanish.
        const PrintAnalysis p = analyze_print(print, print, PrintOptions{.enabled = true}, {}, {});
        EXPECT_TRUE(p.automatic);
        EXPECT_EQ(p.colors.size(), static_cast<std::size_t>(k)) << k << " colours";
        for (const PrintColor& c : p.colors) EXPECT_NEAR(c.de00, 0.0, 1e-9);
    }
}

TEST(PrintColors, OneShiftedColourFailsAloneWhileTheSolidMeanPasses) {
    const std::vector<double> shares = {0.4, 0.25, 0.2, 0.15};
    const std::vector<Rgb> ref_colours(kPalette.begin(), kPalette.begin() + 4);
    std::vector<Rgb> sam_colours = ref_colours;
    // Only the colour with a share of 0.15 moves. Weighted by area its drift is about 0.15 · 3.0 =
    // 0.45, which is how a mean can stay below the pass bound of 1.0 while this colour is beyond
    // the conditional bound of 2.0.
    sam_colours[3] = shifted(ref_colours[3], 3.0);
    const cv::Mat index = tile_index({400, 300}, shares);
    const cv::Mat ref = paint(index, ref_colours), sample = paint(index, sam_colours, 5);

    const ColorResults solid = analyze_color(ref, sample, settings_of({}));
    EXPECT_FALSE(solid.print);
    EXPECT_LT(solid.mean_de00, 1.0) << "the regions' mean hides the drift";
    EXPECT_EQ(solid.overall_status, Status::Pass);

    const ColorResults print = analyze_color(ref, sample, settings_of({{"color_mode", "print"}}));
    // ASSERT, not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(print.print);
    const PrintAnalysis& p = *print.print;
    ASSERT_EQ(p.colors.size(), 4u);
    const PrintColor& drifted = colour_near(p, ref_colours[3]);
    EXPECT_NEAR(drifted.de00, 3.0, kDeTol);
    EXPECT_EQ(drifted.status, Status::Fail);
    for (const PrintColor& c : p.colors) {
        // Comparing addresses works because `drifted` refers to an element of this same vector.
        if (&c == &drifted) continue;
        EXPECT_EQ(c.status, Status::Pass) << "colour " << c.index;
    }
    EXPECT_EQ(p.status, Status::Fail);
    EXPECT_EQ(&p.colors[static_cast<std::size_t>(p.worst)], &drifted);
    // The largest colour comes first, and the shares add up.
    double total = 0.0;
    for (const PrintColor& c : p.colors) total += c.ref_share;
    EXPECT_NEAR(total, 100.0, 1e-9);
    EXPECT_GE(p.colors[0].ref_share, p.colors[1].ref_share);
}

TEST(PrintColors, AreaChangeOfOneColourIsReported) {
    const std::vector<Rgb> colours(kPalette.begin(), kPalette.begin() + 5);
    const cv::Mat ref_index = tile_index({400, 300}, {0.3, 0.25, 0.2, 0.15, 0.1});
    // In the sample a stripe of colour 0 becomes colour 4: about 10 points of the area move.
    cv::Mat sam_index = ref_index.clone();
    int moved = 0;
    // The limit is tested between rows, so the last row is always finished. The target is 0.1 ·
    // 120000 = 12000 pixels and a row holds 400, so the overshoot stays below 400 pixels, a third
    // of a percentage point.
    for (int y = 0; y < sam_index.rows && moved < 0.1 * sam_index.total(); ++y)
        for (int x = 0; x < sam_index.cols; ++x)
            if (sam_index.at<uchar>(y, x) == 0) sam_index.at<uchar>(y, x) = 4, ++moved;
    const double truth = percent_of(sam_index, 4) - percent_of(ref_index, 4);
    // Guards the test's own set-up: if too little of colour 0 were repainted, the checks below
    // would prove nothing.
    ASSERT_NEAR(truth, 10.0, 1.0);

    const PrintAnalysis p = analyze_print(paint(ref_index, colours), paint(sam_index, colours, 9),
                                          PrintOptions{.enabled = true}, {}, {});
    ASSERT_EQ(p.colors.size(), 5u);
    const PrintColor& grown = colour_near(p, colours[4]);
    EXPECT_NEAR(grown.ref_share, percent_of(ref_index, 4), kShareTol);
    EXPECT_NEAR(grown.share_change, truth, kShareTol);
    // Each repainted pixel leaves colour 0 and joins colour 4, so the two changes are equal and
    // opposite.
    EXPECT_NEAR(colour_near(p, colours[0]).share_change, -truth, kShareTol);
}

TEST(PrintColors, SolidFabricFindsOneColourWithTheSolidVerdict) {
    const cv::Mat index(240, 320, CV_8U, cv::Scalar(0));
    const cv::Mat ref = paint(index, {{150, 110, 80}});
    // Red 1 and 9 higher: about ΔE00 0.3 (PASS) and 3 (FAIL) against bounds 1 / 2.
    for (double red : {1.0, 9.0}) {
        const cv::Mat sample = paint(index, {{150 + red, 110, 80}}, 8);
        const ColorResults solid = analyze_color(ref, sample, settings_of({}));
        const ColorResults print =
            analyze_color(ref, sample, settings_of({{"color_mode", "print"}}));
        ASSERT_TRUE(print.print);
        // Weave and noise alone must not be split into further colours.
        ASSERT_EQ(print.print->colors.size(), 1u);
        EXPECT_NEAR(print.print->colors[0].ref_share, 100.0, 1e-9);
        EXPECT_EQ(print.print->status, solid.overall_status) << red;
        // The regions' Lab comes from the 8-bit conversion, the colour's from the exact one.
        EXPECT_NEAR(print.print->colors[0].de00, solid.mean_de00, 0.25);
    }
}

TEST(PrintColors, FixedCountAndRegionOutsideAlpha) {
    const cv::Mat index = tile_index({200, 160}, {0.5, 0.5});
    cv::Mat print = paint(index, {kPalette[0], kPalette[1]});
    cv::Mat bgra;
    cv::cvtColor(print, bgra, cv::COLOR_BGR2BGRA);
    // The left half lies outside the region and holds a third colour that must not count.
    bgra(cv::Rect(0, 0, 100, 160)).setTo(cv::Scalar(0, 255, 0, 0));
    PrintOptions o{.enabled = true};
    // One more than the two colours painted: a fixed count is kept as given and turns the
    // automatic choice off.
    o.colors = 3;
    const PrintAnalysis p = analyze_print(bgra, bgra, o, {}, {});
    EXPECT_FALSE(p.automatic);
    EXPECT_EQ(p.colors.size(), 3u);
    for (const PrintColor& c : p.colors) EXPECT_GT(deltaE76(c.ref_lab, lab_of({0, 255, 0})), 30.0);
    // 255 in the index map marks a pixel outside the region; this one is in the transparent half.
    EXPECT_EQ(p.index_map.at<uchar>(0, 0), 255);
    // A 16-bit copy finds the same colours with the same shares.
    cv::Mat wide;
    // 257 maps the 8-bit range exactly onto 16 bits (255 · 257 = 65535), alpha included, so no
    // rounding enters the comparison.
    bgra.convertTo(wide, CV_16U, 257.0);
    const PrintAnalysis w = analyze_print(wide, wide, o, {}, {});
    ASSERT_EQ(w.colors.size(), p.colors.size());
    // Compares entry by entry, so the order of the colours must match as well.
    for (std::size_t i = 0; i < p.colors.size(); ++i) {
        EXPECT_NEAR(w.colors[i].ref_share, p.colors[i].ref_share, 1e-9);
        EXPECT_NEAR(deltaE76(w.colors[i].ref_lab, p.colors[i].ref_lab), 0.0, 1e-6);
    }
}

TEST(PrintColors, EightBitPixelsTakeTheColourTheirOwnCielabGives) {
    // 8-bit pictures are assigned code by code, 16-bit ones pixel by pixel: a noisy six-colour
    // print and its drifted sample give the same assignment either way, and mixed alike.
    const cv::Mat index = tile_index({480, 360}, {0.3, 0.2, 0.15, 0.15, 0.1, 0.1});
    std::vector<Rgb> drifted = kPalette;
    drifted[2] = shifted(kPalette[2], 2.5);
    const cv::Mat ref = paint(index, kPalette), sample = paint(index, drifted, 5);
    cv::Mat ref16, sample16;
    ref.convertTo(ref16, CV_16U, 257.0);
    sample.convertTo(sample16, CV_16U, 257.0);
    const PrintOptions o{.enabled = true};
    const PrintAnalysis narrow = analyze_print(ref, sample, o, {}, {});
    ASSERT_EQ(narrow.colors.size(), 6u);
    // Both pictures wide, then only the sample narrow, then only the reference narrow; each is
    // held against the run with both at 8 bits.
    const std::pair<const cv::Mat*, const cv::Mat*> pairs[] = {
        {&ref16, &sample16}, {&ref16, &sample}, {&ref, &sample16}};
    for (const auto& [r, s] : pairs) {
        const PrintAnalysis wide = analyze_print(*r, *s, o, {}, {});
        ASSERT_EQ(wide.colors.size(), narrow.colors.size());
        // A zero maximum norm means no pixel changed its colour, a stricter check than equal
        // shares, where swaps could cancel out.
        EXPECT_EQ(cv::norm(wide.index_map, narrow.index_map, cv::NORM_INF), 0.0);
        for (std::size_t i = 0; i < narrow.colors.size(); ++i) {
            EXPECT_NEAR(wide.colors[i].ref_share, narrow.colors[i].ref_share, 1e-9);
            EXPECT_NEAR(wide.colors[i].sam_share, narrow.colors[i].sam_share, 1e-9);
            EXPECT_NEAR(deltaE76(wide.colors[i].sam_lab, narrow.colors[i].sam_lab), 0.0, 1e-6);
        }
    }
    // The drifted colour alone is off.
    EXPECT_GT(colour_near(narrow, kPalette[2]).de00, 2.0);
}

TEST(PrintColors, SettingsAreReadStrictly) {
    struct Case {
        Json posted;
        bool ok;
        // Expected count, with 0 standing for automatic; it is not looked at when `ok` is false.
        int colors;
    };
    const Case cases[] = {
        {{{"color_mode", "print"}}, true, 0},
        {{{"color_mode", "print"}, {"print_colors", "auto"}}, true, 0},
        {{{"color_mode", "print"}, {"print_colors", 7}}, true, 7},
        {{{"color_mode", "stripes"}}, false, 0},
        {{{"print_colors", 1}}, false, 0},
        {{{"print_colors", 13}}, false, 0},
        {{{"print_colors", 2.5}}, false, 0},
        {{{"print_colors", "five"}}, false, 0},
        {{{"print_merge_de", 0}}, false, 0},
    };
    for (const Case& c : cases) {
        // Sits outside EXPECT_THROW on purpose of the check: reading the settings must accept even
        // the bad values, and the refusal has to come from read_print_options.
        const tintora::AnalysisSettings s = tintora::read_analysis_settings(c.posted);
        if (!c.ok) {
            EXPECT_THROW(read_print_options(s.color), std::invalid_argument) << c.posted.dump();
            continue;
        }
        const PrintOptions o = read_print_options(s.color);
        EXPECT_TRUE(o.enabled);
        EXPECT_EQ(o.colors, c.colors);
    }
    EXPECT_FALSE(read_print_options(tintora::read_analysis_settings(Json::object()).color).enabled);
}

TEST(PrintColors, PreservesInputsAndRefusesBadPictures) {
    const cv::Mat print = paint(tile_index({96, 64}, {0.5, 0.5}), {kPalette[0], kPalette[2]});
    const cv::Mat copy = print.clone();
    (void)analyze_print(print, print, PrintOptions{.enabled = true}, {}, {});
    EXPECT_EQ(cv::norm(print, copy, cv::NORM_INF), 0.0);
    EXPECT_THROW(analyze_print(cv::Mat(), print, {}, {}, {}), std::invalid_argument);
    EXPECT_THROW(analyze_print(print, print(cv::Rect(0, 0, 10, 10)).clone(), {}, {}, {}),
                 std::invalid_argument);
    // Alpha is 0 everywhere, so the region holds no pixel to analyse and the call must throw
    // instead of returning an empty result.
    cv::Mat empty_region(40, 40, CV_8UC4, cv::Scalar(9, 9, 9, 0));
    EXPECT_THROW(analyze_print(empty_region, empty_region, {}, {}, {}), std::invalid_argument);
}

TEST(ExactLab, PixelsMatchTheColourFunctions) {
    cv::Mat px(1, 6, CV_8UC3);
    const std::vector<Rgb> colours = {{0, 0, 0},       {255, 255, 255}, {10, 10, 10},
                                      {240, 240, 235}, {200, 40, 40},   {30, 40, 110}};
    for (int i = 0; i < 6; ++i)
        px.at<cv::Vec3b>(0, i) = {static_cast<uchar>(colours[i][2]),
                                  static_cast<uchar>(colours[i][1]),
                                  static_cast<uchar>(colours[i][0])};
    cv::Mat wide;
    px.convertTo(wide, CV_16U, 257.0);
    for (const cv::Mat& img : {px, wide}) {
        const cv::Mat lab = lab_image_exact(img);
        for (int i = 0; i < 6; ++i) {
            const Triple want = lab_of(colours[i]);
            const cv::Vec3f got = lab.at<cv::Vec3f>(0, i);
            // The picture stores Lab as float while lab_of works in double, so the match is within
            // 1e-3, not exact.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-3) << i << "/" << c;
        }
    }
    EXPECT_THROW(lab_image_exact(cv::Mat(4, 4, CV_32FC3)), std::invalid_argument);
}
