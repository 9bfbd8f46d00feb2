/*
 * Checks image alignment from the mode table and the dispatcher down to the template, feature, ECC
 * and best-region searches, on generated pictures whose true shift, turn or zoom is known.
 * Expected values come either from the geometry a test applied or from OpenCV's own matchTemplate,
 * which the frequency-domain search has to reproduce. Small helpers turn metrics and matrices into
 * JSON, so results are compared in the form the service's replies use. The pictures come from
 * fixed seeds, and the tests share no mutable state, so their order does not matter.
 */
#include "alignment/alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "alignment/correlation.hpp"
#include "alignment/image_ops.hpp"
#include "alignment/template_search.hpp"
#include "fixtures.hpp"
#include "service/alignment_reply.hpp"

namespace tintora::alignment {
namespace {

using testing::decode_base64_png;

// A result's figures as the replies give them.
Json record(const AlignmentResult& r) { return service::alignment_metrics_json(r.metrics); }

// A transform's rows, to compare with a written matrix.
Json transform_rows(const cv::Mat& transform) {
    // The cells are read as double, so the matrix must be CV_64F; `at` does not convert another
    // element type. Both 2x3 and 3x3 transforms pass through here, and the row count tells them
    // apart.
    Json rows = Json::array();
    for (int r = 0; r < transform.rows; ++r) {
        Json row = Json::array();
        for (int c = 0; c < transform.cols; ++c) row.push_back(transform.at<double>(r, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A strategy's figures, to compare two searches.
Json figures(const StrategyResult& s) {
    // A missing score is written as -1.0 so that the key is there in both records. Comparing two
    // of these records is exact, down to the last bit of each number.
    return {{"match_score", s.match_score.value_or(-1.0)},
            {"scale_factor", s.scale_factor},
            {"translation_x", s.translation_x},
            {"translation_y", s.translation_y},
            {"transform", transform_rows(s.transform)}};
}
using testing::texture;
using testing::weave;

// Allowed errors of an estimated model: half a pixel of shift, 0.3 degrees of turn and 0.01 of the
// scale factor.
constexpr double kPixelTol = 0.5;
constexpr double kAngleTolDeg = 0.3;
constexpr double kScaleTol = 0.01;
// The frequency-domain correlation surface against cv::matchTemplate's: float sums in another
// order.
constexpr double kMatchTemplateAgreement = 1e-4;

// Size and type are compared first because cv::norm raises an error on two matrices that differ in
// them. The infinity norm is the largest single difference, so 0 means equality in each channel of
// each pixel.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

/// The feature model of `ref` against a copy of it warped by `rot` (getRotationMatrix2D's turn
/// `angle` and zoom `scale`, perhaps with a shift), its turn and zoom checked when it is found:
/// it maps the sample back, so the inverse zoom, and the inverse of getRotationMatrix2D's turn
/// (whose own atan2 angle is −angle), i.e. +angle.
std::optional<StrategyResult> feature_model_of_warped(const cv::Mat& ref, const cv::Mat& rot,
                                                      double angle, double scale) {
    cv::Mat sample;
    // The reflected border fills the corners that the turn uncovers with mirrored texture, where a
    // constant border would add hard edges that are not in the reference.
    cv::warpAffine(ref, sample, rot, ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    auto f = feature_guided_alignment(ref, sample);
    if (f) {
        // A model without a rotation becomes NaN here, which is near nothing, so the check fails
        // instead of passing unnoticed. The scale is the inverse one: a copy zoomed by 1.1 must
        // report about 0.909.
        EXPECT_NEAR(f->rotation_deg.value_or(NAN), angle, kAngleTolDeg);
        EXPECT_NEAR(f->scale_factor, 1.0 / scale, kScaleTol);
    }
    return f;
}

TEST(AlignmentModes, TableOrderAndRecords) {
    const Json modes = service::alignment_modes_json();
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0]["id"], "direct");
    EXPECT_EQ(modes[1]["id"], "ai_smart_match");
    EXPECT_EQ(modes[2]["id"], "bestch");
    // Each mode record has exactly eight keys; adding or dropping one in the reply has to be
    // matched here.
    for (const auto& m : modes) EXPECT_EQ(m.size(), 8u) << m.dump();
    EXPECT_EQ(modes[0]["name_tr"], "Doğrudan Piksel");
    EXPECT_TRUE(modes[0]["handles"].empty());
    EXPECT_EQ(modes[1]["handles"].size(), 5u);
    EXPECT_EQ(modes[2]["handles"], Json::parse(R"(["translation","cropping"])"));
    EXPECT_EQ(mode_info(AlignmentMode::kBestch).icon, "crop");
    // Goes from id to mode and back for each row of the table, so two rows sharing an id or a mode
    // would fail.
    for (const auto& row : kAlignmentModes) {
        EXPECT_EQ(parse_alignment_mode(row.id), row.mode);
        EXPECT_EQ(mode_info(row.mode).id, row.id);
    }
    // An unknown id gives no mode rather than a default, and case counts: "Direct" is not
    // "direct". Falling back to the direct mode is left to apply_alignment, as the next test
    // shows.
    EXPECT_EQ(parse_alignment_mode("nonsense"), std::nullopt);
    EXPECT_EQ(parse_alignment_mode("Direct"), std::nullopt);
}

TEST(AlignmentDispatch, UnknownModeRunsDirect) {
    const cv::Mat img = texture({64, 48});
    const AlignmentResult r = apply_alignment(img, img, "warp_drive");
    EXPECT_EQ(r.method, "direct");
    EXPECT_EQ(record(r)["applied"], false);
    EXPECT_EQ(record(r)["description"], "No alignment applied — direct pixel comparison");
    EXPECT_TRUE(same_pixels(r.aligned_sample, img));
    // Direct mode reports the identity as a 3x3 matrix, not as the 2x3 form of the template
    // strategy.
    EXPECT_EQ(transform_rows(r.transform_matrix),
              Json::parse("[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]"));
}

// "force_low_similarity" belongs to the best-region mode. Given to another mode it does not throw
// at the caller: the result keeps the requested mode's name, is marked as not applied and returns
// the sample untouched with an identity-sized 3x3 matrix.
TEST(AlignmentDispatch, OptionTheModeDoesNotTakeEndsInFallback) {
    const cv::Mat ref = texture({96, 80}, 1);
    const cv::Mat sample = texture({96, 80}, 2);
    Json opts = {{"force_low_similarity", true}};
    for (const char* mode : {"direct", "ai_smart_match"}) {
        const AlignmentResult r = apply_alignment(ref, sample, mode, nullptr, opts);
        EXPECT_EQ(r.method, mode);
        EXPECT_EQ(record(r)["applied"], false);
        // rfind with start position 0 can match only at the very beginning, so this is a
        // starts-with test; the text after the prefix is left open.
        EXPECT_EQ(record(r)["reason"].get<std::string>().rfind("Error: ", 0), 0u);
        EXPECT_FALSE(r.ref_cropped.has_value());
        EXPECT_TRUE(same_pixels(r.aligned_sample, sample));
        EXPECT_EQ(r.transform_matrix.size(), cv::Size(3, 3));
    }
    // The best-region mode takes it.
    const AlignmentResult b = apply_alignment(ref, sample, "bestch", nullptr, opts);
    EXPECT_EQ(b.method, "bestch");
    // The two textures come from different seeds, yet the option keeps the low-similarity flag
    // off.
    EXPECT_EQ(record(b)["low_similarity"], false);
}

TEST(AlignmentDispatch, FailingModeEndsInFallback) {
    // A 16-bit image is refused inside the mode; the caller still gets a result.
    const cv::Mat ref(40, 40, CV_16UC3, cv::Scalar::all(1000));
    const AlignmentResult r = apply_alignment(ref, ref, "bestch");
    EXPECT_EQ(r.method, "bestch");
    EXPECT_EQ(record(r)["applied"], false);
    // The dispatcher's fallback carries no cropped reference. That differs from a failure which
    // align_bestch reports itself, where the cropped reference is the whole reference image (see
    // FailuresKeepBothImages).
    EXPECT_FALSE(r.ref_cropped.has_value());
}

TEST(AlignmentQuality, SelfFlatAndLighting) {
    const cv::Mat img = texture({80, 60});
    EXPECT_DOUBLE_EQ(compute_alignment_quality(img, img), 1.0);
    // A flat picture has no variance to correlate with, and the quality must then be exactly 0
    // instead of NaN.
    const cv::Mat flat(60, 80, CV_8UC3, cv::Scalar::all(90));
    EXPECT_EQ(compute_alignment_quality(img, flat), 0.0);
    // A resized aligned image is compared at the reference's size.
    cv::Mat big;
    // Nearest-neighbour doubling turns each pixel into a 2x2 block, so bringing 160x120 back to
    // 80x60 loses little. The bound of 0.95 leaves room for the resampling.
    cv::resize(img, big, {160, 120}, 0, 0, cv::INTER_NEAREST);
    EXPECT_GT(compute_alignment_quality(img, big), 0.95);

    // Gray levels 10·k against 11·k: exactly 10 % brighter.
    cv::Mat ref(20, 20, CV_8UC1), bright(20, 20, CV_8UC1);
    // A single index walks the continuous 20x20 matrix row by row, so each row is the same ramp.
    // The levels run from 10 to 200 and from 11 to 220, below the 255 limit, so nothing saturates:
    // the means are 105 and 115.5, and 10.5 / 105 is 10 %.
    for (int i = 0; i < 400; ++i) {
        ref.at<uchar>(i) = static_cast<uchar>(10 * (1 + i % 20));
        bright.at<uchar>(i) = static_cast<uchar>(11 * (1 + i % 20));
    }
    cv::Mat ref3, bright3;
    cv::cvtColor(ref, ref3, cv::COLOR_GRAY2BGR);
    cv::cvtColor(bright, bright3, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(analyze_lighting_difference(ref3, bright3), 10.0);
    // A black reference has a mean of 0, by which no relative difference can be formed; the
    // expected answer is 0.
    EXPECT_EQ(analyze_lighting_difference(cv::Mat::zeros(20, 20, CV_8UC3), bright3), 0.0);
}

TEST(AlignmentPreviews, KeysSizesAndChannels) {
    const cv::Mat ref = texture({120, 90}, 3);
    cv::Mat sample4;
    // The sample gets an alpha channel and a size other than the reference's, so the previews
    // below must both drop the fourth channel and, in direct mode, bring 100x80 to 120x90.
    cv::cvtColor(texture({100, 80}, 3), sample4, cv::COLOR_BGR2BGRA);

    const AlignmentResult direct = align_direct(ref, sample4);
    const Json p = service::preview_images_json(preview_images(ref, direct));
    ASSERT_EQ(p.size(), 2u);
    const cv::Mat aligned = decode_base64_png(p["aligned"]);
    EXPECT_EQ(aligned.size(), ref.size());
    EXPECT_EQ(aligned.channels(), 3);
    EXPECT_TRUE(same_pixels(decode_base64_png(p["ref_source"]), ref));

    const AlignmentResult best = align_bestch(ref, sample4);
    const Json pb = service::preview_images_json(preview_images(ref, best));
    ASSERT_EQ(pb.size(), 3u);
    // The order of the keys is part of the check: the object has to keep insertion order, since a
    // sorted one would begin with "aligned".
    EXPECT_EQ(pb.begin().key(), "ref_source");
    EXPECT_EQ(std::next(pb.begin()).key(), "ref_cropped");
    const cv::Mat crop = decode_base64_png(pb["aligned"]);
    EXPECT_EQ(crop.channels(), 3);
    EXPECT_EQ(crop.size(), best.aligned_sample.size());
}

TEST(SmartMatch, IdenticalPairMatchesAtScaleOne) {
    const cv::Mat img = texture({200, 160}, 11);
    const cv::Mat gray = detail::gray_of(img);
    // Seven scales from 0.85 to 1.15 lie 0.05 apart, so the fourth is 1.0 and an identical pair
    // can be met without any resampling. That is why the checks below ask for equality and not for
    // a tolerance.
    auto t = multi_scale_template_match(gray, gray, 0.85, 1.15, 7, img, img.size());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->scale_factor, 1.0);
    EXPECT_EQ(t->translation_x, 0.0);
    EXPECT_EQ(t->translation_y, 0.0);
    EXPECT_TRUE(same_pixels(t->aligned_sample, img));

    const AlignmentResult r = align_ai_smart_match(img, img);
    EXPECT_EQ(r.method, "ai_smart_match");
    EXPECT_EQ(record(r)["applied"], true);
    EXPECT_EQ(record(r)["strategy"], "template");
    EXPECT_EQ(record(r)["alignment_quality"], 1.0);
    EXPECT_EQ(record(r)["scale_factor"], 1.0);
    // With a perfect template match no ECC refinement is recorded, and its coefficient stays 0.
    EXPECT_EQ(record(r)["ecc_refined"], false);
    EXPECT_EQ(record(r)["ecc_cc"], 0);
    EXPECT_EQ(record(r)["lighting_delta"], 0.0);
    EXPECT_EQ(record(r)["description"],
              "AI SmartMatch via template: quality=1.0000, lighting_delta=0.00");
    EXPECT_EQ(r.aligned_sample.size(), img.size());
}

TEST(SmartMatch, ShiftedSampleMovesBack) {
    // Sample content lies 20 px right and 10 px down of where the reference has it.
    const cv::Mat canvas = texture({300, 260}, 5);
    // A detail at canvas (60, 50) lies at (20, 10) in the reference and at (40, 20) in the sample.
    // The transform maps the sample onto the reference, so its translation must be (-20, -10).
    const cv::Mat ref = canvas(cv::Rect(40, 40, 220, 200)).clone();
    const cv::Mat sample = canvas(cv::Rect(20, 30, 220, 200)).clone();
    for (TemplateSearch mode : {TemplateSearch::kExhaustive, TemplateSearch::kFrequency}) {
        auto t = multi_scale_template_match(detail::gray_of(ref), detail::gray_of(sample), 0.85,
                                            1.15, 7, sample, ref.size(), mode);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->scale_factor, 1.0);
        EXPECT_EQ(t->translation_x, -20.0);
        EXPECT_EQ(t->translation_y, -10.0);
        EXPECT_EQ(transform_rows(t->transform), Json::parse("[[1.0,0.0,-20.0],[0.0,1.0,-10.0]]"));
        // Inside the overlap the warped sample is the reference.
        const cv::Rect overlap(0, 0, 200, 190);
        EXPECT_TRUE(same_pixels(t->aligned_sample(overlap), ref(overlap)));
    }
    const AlignmentResult r = align_ai_smart_match(ref, sample);
    // The whole mode is held to half a pixel rather than to equality, because it may choose or
    // refine a strategy other than the plain template match.
    EXPECT_NEAR(record(r)["translation_x"].get<double>(), -20.0, kPixelTol);
    EXPECT_NEAR(record(r)["translation_y"].get<double>(), -10.0, kPixelTol);
    EXPECT_GT(record(r)["alignment_quality"].get<double>(), 0.9);
}

TEST(SmartMatch, FeatureStrategyRecoversRotationAndScale) {
    const cv::Mat ref = texture({320, 320}, 21);
    const cv::Point2f centre(160, 160);
    const double angle = 8.0, scale = 1.1;
    // The same matrix makes the sample and states the truth to recover: turned by 8 degrees and
    // zoomed by 1.1, the model has to answer +8 degrees and about 0.909.
    const cv::Mat rot = cv::getRotationMatrix2D(centre, angle, scale);

    auto f = feature_model_of_warped(ref, rot, angle, scale);
    ASSERT_TRUE(f);
    EXPECT_GE(f->inliers.value_or(0), 8);
    EXPECT_EQ(f->aligned_sample.size(), ref.size());
    EXPECT_GT(compute_alignment_quality(ref, f->aligned_sample), 0.9);

    // Turned beyond 15° the model is refused.
    cv::Mat sample;
    cv::warpAffine(ref, sample, cv::getRotationMatrix2D(centre, 25.0, 1.0), ref.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // The refusal is an empty result, not a model clamped to the limit, so the caller can go on to
    // another strategy.
    EXPECT_FALSE(feature_guided_alignment(ref, sample));
}

TEST(SmartMatch, TexturelessPairFallsBackToEcc) {
    // Two smooth ramps at right angles: no corners for AKAZE, and a template that varies only
    // along x correlates to zero with windows that vary only along y.
    cv::Mat ramp_x(120, 160, CV_8UC1), ramp_y(120, 160, CV_8UC1);
    // The ramps reach 199 along x and 159 along y, so neither saturates; a clipped ramp would have
    // an edge and no longer be smooth.
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            ramp_x.at<uchar>(y, x) = static_cast<uchar>(40 + x);
            ramp_y.at<uchar>(y, x) = static_cast<uchar>(40 + y);
        }
    }
    cv::Mat ref, sample;
    cv::cvtColor(ramp_x, ref, cv::COLOR_GRAY2BGR);
    cv::cvtColor(ramp_y, sample, cv::COLOR_GRAY2BGR);
    // Both earlier strategies must come back empty on this pair first; otherwise the fallback
    // checked below would not be reached for the reason named above.
    EXPECT_FALSE(feature_guided_alignment(ref, sample));
    EXPECT_FALSE(multi_scale_template_match(ramp_x, ramp_y, 0.85, 1.15, 7, sample, ref.size()));

    const AlignmentResult r = align_ai_smart_match(ref, sample);
    EXPECT_EQ(r.method, "ai_smart_match");
    EXPECT_EQ(record(r)["strategy"], "ecc_fallback");
    const std::string desc = record(r)["description"];
    EXPECT_EQ(desc.rfind("AI SmartMatch: ECC fallback — ", 0), 0u) << desc;
    // Ramps at right angles do not correlate at all: ECC does not converge either, and the
    // fallback says so (a converging registration is checked on the blob below).
    EXPECT_EQ(record(r)["applied"], false);
    // The default "" makes a missing reason fail this check with the record printed, where plain
    // access to an absent key would not.
    EXPECT_EQ(record(r).value("reason", "").rfind("ECC convergence failed: ", 0), 0u) << record(r);
    EXPECT_EQ(r.aligned_sample.size(), ref.size());
}

TEST(SmartMatch, EccRegistrationFindsSmoothShift) {
    // A soft blob carries no corners, but ECC registers it.
    cv::Mat ref(120, 160, CV_8UC3, cv::Scalar::all(60));
    cv::circle(ref, {70, 60}, 30, cv::Scalar::all(200), cv::FILLED);
    cv::GaussianBlur(ref, ref, {0, 0}, 8);
    cv::Mat sample;
    cv::warpAffine(ref, sample, cv::Mat((cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, 4)), ref.size(),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const AlignmentResult e = align_ecc(ref, sample, "euclidean");
    EXPECT_EQ(e.method, "ecc_internal");
    ASSERT_EQ(record(e)["applied"], true) << record(e).dump();
    // The sign is the opposite of the template strategy's. ECC estimates where a reference point
    // lies in the sample, so content moved by (+6, +4) is reported as (+6, +4), while the template
    // transform moves the sample back and would read (-6, -4).
    EXPECT_NEAR(record(e)["translation_x"].get<double>(), 6.0, kPixelTol);
    EXPECT_NEAR(record(e)["translation_y"].get<double>(), 4.0, kPixelTol);
    EXPECT_EQ(record(e)["motion_type"], "euclidean");
    EXPECT_GT(record(e)["correlation_coefficient"].get<double>(), 0.99);
}

TEST(SmartMatch, ReferenceMuchLargerThanSampleHasNoTemplateMatch) {
    const cv::Mat ref = texture({300, 300}, 4);
    const cv::Mat sample = texture({100, 100}, 4);
    // A size ratio of 3 to 1 is far outside the scales 0.85 to 1.15, so the search has to return
    // nothing instead of forcing a match.
    EXPECT_FALSE(multi_scale_template_match(detail::gray_of(ref), detail::gray_of(sample), 0.85,
                                            1.15, 7, sample, ref.size()));
}

// A tile of the weave repeated without seams: every repeat correlates alike, so only the
// replicated border and the yarn noise of the copy tell the repeats apart.
cv::Mat tiled(cv::Size size, cv::Size tile, uint64_t seed) {
    const cv::Mat t = weave(tile, seed);
    cv::Mat out(size, CV_8UC3);
    for (int y = 0; y < size.height; y += tile.height) {
        for (int x = 0; x < size.width; x += tile.width) {
            // The last tile in a row or column is cut to the picture: at width 420 with tiles 50
            // wide, the one starting at x = 400 keeps just 20 columns. The source is cut to the
            // same size, because copyTo into a differently sized region would allocate a new
            // matrix and leave `out` unwritten.
            const cv::Rect r = cv::Rect(x, y, tile.width, tile.height) & cv::Rect({0, 0}, size);
            t(cv::Rect({0, 0}, r.size())).copyTo(out(r));
        }
    }
    return out;
}

cv::Mat with_noise(const cv::Mat& img, double sigma, uint64_t seed) {
    // Noise takes negative values, so it is drawn and added in signed 16 bits; the conversion back
    // to 8 bits clamps the sum to 0..255. Added directly to 8-bit pixels, the negative half would
    // be lost. The seed makes the noise repeatable.
    cv::Mat noise(img.size(), CV_16SC3), out;
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    img.convertTo(wide, CV_16SC3);
    cv::Mat(wide + noise).convertTo(out, CV_8UC3);
    return out;
}

// Runs both search methods over the same pairs and asks for the same scale and the same place. The
// cases are chosen to be hard to tell apart: zooms between two tested scales, repeated tiles with
// nearly equal peaks, unrelated pictures without a true peak, and a template without variance.
TEST(SmartMatch, FrequencySearchAgreesWithExhaustive) {
    struct Case {
        const char* what;
        cv::Mat ref, sample;
    };
    // Scales about the top left corner and then shifts, so the zoom itself also moves the content.
    // With a noise of 0 the picture is returned as warped and the seed has no effect.
    auto moved = [](const cv::Mat& img, double scale, cv::Point2d shift, double noise,
                    uint64_t seed) {
        cv::Mat out;
        cv::warpAffine(img, out,
                       cv::Mat((cv::Mat_<double>(2, 3) << scale, 0, shift.x, 0, scale, shift.y)),
                       img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        return noise > 0 ? with_noise(out, noise, seed) : out;
    };
    const cv::Mat tex = texture({400, 300}, 31);
    const cv::Mat wv = weave({400, 300}, 5);
    const cv::Mat tiles = tiled({420, 320}, {50, 40}, 9);
    cv::Mat rolled;  // the tiles rolled by a few pixels and brightened, as a second shot
    cv::Mat shifted_tiles;
    // Wrapping brings the pixels pushed out on the right and at the bottom back in on the opposite
    // side. The shift is in whole pixels and nearest-neighbour sampling keeps the values as they
    // are.
    cv::warpAffine(tiles, shifted_tiles, cv::Mat((cv::Mat_<double>(2, 3) << 1, 0, 7, 0, 1, 3)),
                   tiles.size(), cv::INTER_NEAREST, cv::BORDER_WRAP);
    // The tint is 1.04 times the level plus 2, so 100 becomes 106. Normalised correlation ignores
    // such a change as long as nothing is clipped at 255.
    shifted_tiles.convertTo(rolled, -1, 1.04, 2);
    const Case cases[] = {
        {"zoomed texture", tex, moved(tex, 1.05, {7, -5}, 0, 0)},
        {"shrunk texture with noise", tex, moved(tex, 0.93, {-12, 9}, 6, 1)},
        {"shifted weave", wv, moved(wv, 1.0, {23, -11}, 0, 0)},
        {"weave a little zoomed, noisy", wv, moved(wv, 1.02, {-31, 17}, 8, 2)},
        {"tiles rolled and tinted", tiles, with_noise(rolled, 3, 3)},
        {"tiles against other tiles", tiles, tiled({420, 320}, {50, 40}, 10)},
        {"unrelated textures", tex, texture({400, 300}, 77)},
        // matchTemplate scores a template without variance 1 everywhere: first scale, first place.
        {"flat reference", cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(120)), tex},
    };
    for (const Case& c : cases) {
        const cv::Mat g_ref = detail::gray_of(c.ref), g_sam = detail::gray_of(c.sample);
        const auto scales = detail::linspace(0.85, 1.15, 7);
        const detail::TemplateMatch full =
            detail::search_template_scales(g_ref, g_sam, scales, TemplateSearch::kExhaustive);
        const detail::TemplateMatch fast =
            detail::search_template_scales(g_ref, g_sam, scales, TemplateSearch::kFrequency);
        // Scale and place have to be equal, not close: choosing a neighbouring scale or another
        // repeat of a tile would give a visibly different alignment even if the scores were almost
        // the same.
        EXPECT_EQ(fast.scale, full.scale) << c.what;
        EXPECT_EQ(fast.location, full.location) << c.what;
        // matchTemplate rounds its numerator more coarsely than the exact sums do.
        EXPECT_NEAR(fast.score, full.score, 2e-4) << c.what;
    }
}

TEST(SmartMatch, FrequencySearchMatchesTemplateMetricsAndSkips) {
    // The strategy record is the exhaustive one, digit for digit.
    const cv::Mat canvas = texture({300, 260}, 5);
    const cv::Mat ref = canvas(cv::Rect(40, 40, 220, 200)).clone();
    const cv::Mat sample = canvas(cv::Rect(20, 30, 220, 200)).clone();
    const cv::Mat g_ref = detail::gray_of(ref), g_sam = detail::gray_of(sample);
    auto full = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, sample, ref.size(),
                                           TemplateSearch::kExhaustive);
    auto fast = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, sample, ref.size(),
                                           TemplateSearch::kFrequency);
    ASSERT_TRUE(full && fast);
    // Compares score, scale, shift and matrix for equality, which is stricter than the score
    // tolerance in the test above: the recorded numbers must not depend on the search method.
    EXPECT_EQ(figures(*fast), figures(*full));
    EXPECT_TRUE(same_pixels(fast->aligned_sample, full->aligned_sample));
    // Nothing fits: a reference three times the sample.
    const cv::Mat big = texture({300, 300}, 4), small = texture({100, 100}, 4);
    EXPECT_FALSE(multi_scale_template_match(detail::gray_of(big), detail::gray_of(small), 0.85,
                                            1.15, 7, small, big.size(),
                                            TemplateSearch::kFrequency));
}

TEST(Correlation, SurfaceIsMatchTemplates) {
    // Textured, partly flat (a flat window scores 0) and a flat template (1 everywhere).
    cv::Mat img = detail::gray_of(texture({180, 140}, 12));
    // Flattens the top left 90x70 pixels. The first template, at x 60..129 and y 40..89, then
    // straddles the border of the flat part, the second lies wholly inside it and has no variance,
    // and the third comes from another texture with odd side lengths.
    img(cv::Rect(0, 0, 90, 70)).setTo(100);
    const cv::Mat templates[] = {img(cv::Rect(60, 40, 70, 50)).clone(),
                                 img(cv::Rect(0, 0, 40, 30)).clone(),
                                 detail::gray_of(texture({33, 21}, 13))};
    for (const cv::Mat& t : templates) {
        cv::Mat expected;
        cv::matchTemplate(img, t, expected, cv::TM_CCOEFF_NORMED);
        const cv::Mat got = detail::ccoeff_normed_surface(detail::search_spectrum(img), t);
        // The surface has one value for each place where the template fits: 111x91 for the 70x50
        // template in the 180x140 picture.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_LT(cv::norm(got, expected, cv::NORM_INF), kMatchTemplateAgreement);
        double e_max = 0.0;
        cv::Point e_loc;
        cv::minMaxLoc(expected, nullptr, &e_max, nullptr, &e_loc);
        const detail::SurfaceBest b = detail::best_match(img, t);
        // With the flat template each place scores 1, so this also pins how ties are resolved:
        // best_match has to pick the place that minMaxLoc reports.
        EXPECT_EQ(b.location, e_loc);
        EXPECT_NEAR(b.score, e_max, kMatchTemplateAgreement);
    }
    // The transposed picture is 140 wide but 180 high, taller than the picture searched. No place
    // fits, and the surface is empty.
    EXPECT_TRUE(detail::ccoeff_normed_surface(detail::search_spectrum(img), img.t()).empty());
}

TEST(SmartMatch, LargePicturesAreDescribedScaledDown) {
    // Larger than the feature working size, and with more keypoints than are matched: the
    // model still maps the turned and zoomed sample back in full-resolution pixels.
    const cv::Mat ref = texture({2400, 1800}, 41);
    const cv::Point2f centre(1200, 900);
    const double angle = 6.0, scale = 1.05;
    cv::Mat rot = cv::getRotationMatrix2D(centre, angle, scale);
    // Moves the picture after the turn, so that the translation has to be brought back to full
    // resolution too and not just the angle and the zoom.
    rot.at<double>(0, 2) += 25;
    rot.at<double>(1, 2) -= 14;
    auto f = feature_model_of_warped(ref, rot, angle, scale);
    ASSERT_TRUE(f);
    cv::Mat inverse;
    // The model maps the sample to the reference while `rot` made the sample from it, so the truth
    // to compare with is the inverse of `rot`.
    cv::invertAffineTransform(rot, inverse);
    // Where the model sends the sample's corners and centre, against the true inverse.
    // Where a 2x3 affine model sends `p`.
    const auto sent = [](const cv::Mat& m, cv::Point2d p) {
        return cv::Point2d(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
                           m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2));
    };
    // The corners lie 1500 pixels from the centre, where an angle error of 0.3 degrees would shift
    // a point by about 7.9 pixels. The limit of 2 pixels there is therefore much tighter than the
    // angle check in the helper.
    for (cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(2399, 1799), cv::Point2d(1200, 900)}) {
        const cv::Point2d got = sent(f->transform, p), want = sent(inverse, p);
        EXPECT_NEAR(got.x, want.x, 2.0) << p;
        EXPECT_NEAR(got.y, want.y, 2.0) << p;
    }
}

TEST(SmartMatch, EccOnPyramidRegistersLargePictures) {
    // Above the ECC working size the registration runs on a pyramid; the shift it reports is
    // in full-resolution pixels.
    cv::Mat ref(1600, 2200, CV_8UC3, cv::Scalar::all(60));
    cv::RNG rng(8);
    // Many circles of different size and brightness spread structure over the whole picture. A
    // single round blob would look alike at any angle and leave the rotation checked below
    // undetermined.
    for (int i = 0; i < 40; ++i) {
        cv::circle(ref, {rng.uniform(100, 2100), rng.uniform(100, 1500)}, rng.uniform(30, 120),
                   cv::Scalar::all(rng.uniform(90, 230)), cv::FILLED);
    }
    cv::GaussianBlur(ref, ref, {0, 0}, 12);
    cv::Mat sample;
    // The shift has fractions of a pixel, and at a reduced pyramid level it is smaller still. A
    // result left in reduced pixels would miss 13.5 by far more than the half pixel allowed.
    cv::warpAffine(ref, sample, cv::Mat((cv::Mat_<double>(2, 3) << 1, 0, 13.5, 0, 1, -7.25)),
                   ref.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const AlignmentResult e = align_ecc(ref, sample, "euclidean");
    ASSERT_EQ(record(e)["applied"], true) << record(e).dump();
    EXPECT_NEAR(record(e)["translation_x"].get<double>(), 13.5, kPixelTol);
    EXPECT_NEAR(record(e)["translation_y"].get<double>(), -7.25, kPixelTol);
    EXPECT_NEAR(record(e)["rotation_deg"].get<double>(), 0.0, kAngleTolDeg);
    EXPECT_GT(record(e)["correlation_coefficient"].get<double>(), 0.99);
    EXPECT_EQ(e.aligned_sample.size(), ref.size());
    EXPECT_GT(compute_alignment_quality(ref, e.aligned_sample), 0.99);
}

TEST(Bestch, PatchSizesAndDownscaleFactors) {
    struct Case {
        cv::Size ref, sample, patch;
        int ds;
    };
    // In these cases the patch is half the reference, cut to the sample and at least 32 a side:
    // 1000 / 2 = 500 is cut to 200, and 50 / 2 = 25 is raised to 32. The factor fits the
    // reference's longer side divided by 400, rounded with ties to even and at least 1: 1000 / 400
    // = 2.5 gives 2, while 1001 / 400 = 2.5025 gives 3.
    const Case cases[] = {
        {{800, 600}, {800, 600}, {400, 300}, 2},
        {{800, 600}, {300, 300}, {300, 300}, 2},
        {{50, 50}, {50, 50}, {32, 32}, 1},
        {{1000, 200}, {200, 200}, {200, 100}, 2},  // 2.5 rounds to the even 2
        {{1001, 200}, {200, 200}, {200, 100}, 3},
        {{1400, 900}, {1400, 900}, {700, 450}, 4},  // 3.5 → 4
        {{1800, 900}, {1800, 900}, {900, 450}, 4},  // 4.5 → 4
        {{100, 80}, {100, 80}, {50, 40}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bestch_patch_size(c.ref, c.sample), c.patch) << c.ref << " " << c.sample;
        EXPECT_EQ(bestch_downscale_factor(c.ref, c.sample), c.ds) << c.ref << " " << c.sample;
    }
}

TEST(Bestch, IdenticalImagesCropTheSamePlace) {
    // 640 wide: down-scaled by 2 for the coarse search.
    const cv::Mat img = texture({640, 240}, 8);
    const AlignmentResult r = align_bestch(img, img);
    const Json m = record(r);
    EXPECT_EQ(r.method, "bestch");
    EXPECT_EQ(m["applied"], true);
    EXPECT_EQ(m["similarity"], 100.0);
    // The patch is half of each side, 320x120 out of 640x240, which is a quarter of the area. The
    // percentage and the ratio state the same share in two units.
    EXPECT_EQ(m["area_percent"], 25.0);
    EXPECT_EQ(m["area_ratio"], 0.25);
    EXPECT_EQ(m["low_similarity"], false);
    EXPECT_EQ(m["crop_size"], "320x120");
    EXPECT_EQ(m["original_size"], "640x240");
    // Equal crops show that the place found in the down-scaled search is mapped back to the same
    // full-size pixels in both images.
    EXPECT_EQ(m["ref_crop"], m["sample_crop"]);
    ASSERT_TRUE(r.ref_cropped);
    EXPECT_TRUE(same_pixels(*r.ref_cropped, r.aligned_sample));
    EXPECT_EQ(r.aligned_sample.size(), cv::Size(320, 120));
    EXPECT_EQ(transform_rows(r.transform_matrix).size(), 3u);
}

TEST(Bestch, SmallSampleAndTinyReference) {
    const cv::Mat ref = texture({400, 300}, 9);
    const cv::Mat sample = texture({150, 150}, 9);
    const AlignmentResult r = align_bestch(ref, sample);
    EXPECT_EQ(record(r)["crop_size"], "150x150");
    // Half the reference would be 200x150, cut to 150x150 by the sample: 22500 / 120000 = 0.1875
    // of the reference's area.
    EXPECT_EQ(record(r)["area_ratio"], 0.1875);

    const cv::Mat tiny = texture({50, 50}, 10);
    const AlignmentResult t = align_bestch(tiny, tiny);
    EXPECT_EQ(record(t)["crop_size"], "32x32");
    // 32 x 32 = 1024 of 2500 pixels is 40.96 %, reported as 41.0, so the percentage is rounded to
    // one decimal.
    EXPECT_EQ(record(t)["area_percent"], 41.0);
}

TEST(Bestch, FailuresKeepBothImages) {
    const cv::Mat ref = texture({640, 240}, 12);
    // At 20x20 the sample is below the smallest patch of 32 a side.
    const cv::Mat sample = texture({20, 20}, 12);
    const AlignmentResult r = align_bestch(ref, sample);
    EXPECT_EQ(record(r)["applied"], false);
    EXPECT_EQ(record(r)["reason"], "Sample image too small for patch matching");
    EXPECT_EQ(record(r)["low_similarity"], true);
    EXPECT_EQ(record(r)["similarity"], 0.0);
    EXPECT_EQ(record(r)["area_percent"], 0.0);
    ASSERT_TRUE(r.ref_cropped);
    // Unlike the dispatcher's fallback, a failure inside this mode fills both images, uncropped,
    // so a caller can show the pair either way.
    EXPECT_TRUE(same_pixels(*r.ref_cropped, ref));
    EXPECT_TRUE(same_pixels(r.aligned_sample, sample));

    // A reference narrower than the smallest patch has no position to try.
    const AlignmentResult n = align_bestch(texture({20, 20}, 13), texture({100, 100}, 13));
    EXPECT_EQ(record(n)["reason"], "No matching region found");
}

TEST(Bestch, WeakMatchIsAppliedAndFlagged) {
    const cv::Mat ref = texture({160, 120}, 14);
    const cv::Mat sample = texture({160, 120}, 15);
    const AlignmentResult r = align_bestch(ref, sample);
    ASSERT_EQ(record(r)["applied"], true);
    // This guards the test itself: if the textures ever matched better than the threshold, the
    // flag checked next would prove nothing.
    ASSERT_LT(record(r)["raw_similarity"].get<double>(), BESTCH_SIMILARITY_LOW);
    EXPECT_EQ(record(r)["low_similarity"], true);
    // The last argument switches the flag off for the same weak match; it is the direct
    // counterpart of the "force_low_similarity" option.
    EXPECT_EQ(record(align_bestch(ref, sample, nullptr, true))["low_similarity"], false);
}

TEST(Bestch, LargePatchLandsWhereMatchTemplatePutsIt) {
    // A patch above 640 pixels is matched through the frequency domain: the sample crop and
    // the score are matchTemplate's over the whole sample.
    const cv::Mat canvas = weave({1500, 1080}, 21);
    const cv::Mat ref = canvas(cv::Rect(0, 0, 1400, 1000)).clone();
    // The sample is cut 60 pixels to the right and 45 below the reference, so both share most of
    // the weave, and the noise keeps the best score below a perfect 1.
    const cv::Mat sample = with_noise(canvas(cv::Rect(60, 45, 1400, 1000)), 5, 4);
    const AlignmentResult r = align_bestch(ref, sample);
    const Json m = record(r);
    ASSERT_EQ(m["applied"], true) << m.dump();
    const Json& rc = m["ref_crop"];
    // The reference crop is taken from the result as reported, so the test checks where that patch
    // lands in the sample and not which patch was chosen. `rc` refers into `m`, which has to stay
    // alive as long as it is used.
    const cv::Rect ref_rect(rc["x"], rc["y"], rc["w"], rc["h"]);
    EXPECT_EQ(ref_rect.size(), cv::Size(700, 500));
    cv::Mat res;
    // Searches the full-size sample at each of its 701 x 501 possible places, without any
    // down-scaling, to get the true optimum.
    cv::matchTemplate(detail::gray_of(sample), detail::gray_of(ref)(ref_rect), res,
                      cv::TM_CCOEFF_NORMED);
    double max_v = 0.0;
    cv::Point max_loc;
    cv::minMaxLoc(res, nullptr, &max_v, nullptr, &max_loc);
    EXPECT_EQ(m["sample_crop"]["x"], max_loc.x);
    EXPECT_EQ(m["sample_crop"]["y"], max_loc.y);
    EXPECT_NEAR(m["raw_similarity"].get<double>(), max_v, kMatchTemplateAgreement);
}

TEST(AlignmentInputs, ArePreserved) {
    const cv::Mat ref = texture({120, 100}, 16);
    const cv::Mat sample = texture({120, 100}, 17);
    // Deep copies are needed: assigning a cv::Mat shares its pixels, so a mode writing into its
    // input would change the saved picture as well and the comparison would still pass.
    const cv::Mat ref0 = ref.clone(), sample0 = sample.clone();
    for (const char* mode : {"direct", "ai_smart_match", "bestch"})
        apply_alignment(ref, sample, mode);
    EXPECT_TRUE(same_pixels(ref, ref0));
    EXPECT_TRUE(same_pixels(sample, sample0));
}

}  // namespace
}  // namespace tintora::alignment
