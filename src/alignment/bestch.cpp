// "bestch": the pair of equally sized regions, one per image, that resemble each other most.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "alignment/correlation.hpp"
#include "alignment/image_ops.hpp"
#include "common/numbers.hpp"

namespace tintora::alignment {

namespace {

// Applied after the caps by the image sizes, so for a very small image the patch can come out
// larger than the image itself.
constexpr int kMinPatchSide = 32;
// Floor for the reduced patch: a full patch of 32 at a factor of 5 would shrink to 6 pixels and is
// held at 8.
constexpr int kMinCoarsePatchSide = 8;
// Full-resolution patches larger than this (larger side) are matched through the frequency
// domain; matchTemplate takes seconds and close to a gigabyte for a 12-megapixel sample.
constexpr int kExactSearchMaxSide = 640;

// The outer max wins when hi is negative (image smaller than the patch), so the result is then 0
// and not a negative offset.
int clamp_to(int v, int hi) {
    return std::max(0, std::min(v, hi));
}

}  // namespace

// Both sides are scaled by the square root of the target area ratio, so their product is about
// that share of the reference area. With a root of 0.5, a reference width of 1000 gives 500, and a
// sample 300 wide cuts that to 300. Width and height are handled apart, so the patch need not keep
// the reference's proportions.
cv::Size bestch_patch_size(cv::Size ref_size, cv::Size sample_size) {
    const double side = std::sqrt(BESTCH_TARGET_AREA_RATIO);
    auto one = [&](int ref, int sam) {
        int p = static_cast<int>(ref * side);
        p = std::min(p, ref);
        p = std::min(p, sam);
        return std::max(p, kMinPatchSide);
    };
    return {one(ref_size.width, sample_size.width), one(ref_size.height, sample_size.height)};
}

// One factor serves both images, taken from the longest side of either, so their relative scale
// survives the reduction. A quotient of 2.5 gives 2 and 3.5 gives 4; small images round to 0 and
// are raised to 1, which means no reduction.
int bestch_downscale_factor(cv::Size ref_size, cv::Size sample_size) {
    const int largest =
        std::max({ref_size.width, ref_size.height, sample_size.width, sample_size.height});
    // nearbyint rounds halves to the even neighbour under the default rounding mode.
    const double ds = std::nearbyint(static_cast<double>(largest) / BESTCH_WORKING_DIM);
    return std::max(1, static_cast<int>(ds));
}

// A refusal still carries usable pictures: whole, uncropped copies of both inputs with an identity
// matrix. The low-similarity mark is set here whatever the caller's force flag says.
AlignmentResult bestch_fail(const cv::Mat& ref_img, const cv::Mat& sample_img,
                            std::string_view reason) {
    AlignmentResult r;
    r.aligned_sample = sample_img.clone();
    r.ref_cropped = ref_img.clone();
    r.transform_matrix = cv::Mat::eye(3, 3, CV_64F);
    r.method = "bestch";
    r.metrics.kind = AlignmentMetrics::Kind::kBestchRefused;
    r.metrics.reason = std::string(reason);
    r.metrics.low_similarity = true;
    return r;
}

// Works in two passes. Reference patches on a grid are each searched for in the whole reduced
// sample; the best one is then searched for again at full resolution, which fixes the final sample
// position and score. Empty input throws, while an unsuccessful search returns bestch_fail.
AlignmentResult align_bestch(const cv::Mat& ref_img, const cv::Mat& sample_img,
                             const Json& /*region_data*/, bool force_low_similarity) {
    if (ref_img.empty() || sample_img.empty()) {
        throw std::invalid_argument("best-region search needs two non-empty images");
    }
    const int w_ref = ref_img.cols, h_ref = ref_img.rows;
    const int w_sam = sample_img.cols, h_sam = sample_img.rows;
    const cv::Size patch = bestch_patch_size(ref_img.size(), sample_img.size());
    const int pw = patch.width, ph = patch.height;

    // Coarse search at about BESTCH_WORKING_DIM pixels on the larger side.
    const cv::Mat g_ref = detail::gray_of(ref_img);
    const cv::Mat g_sam = detail::gray_of(sample_img);
    const int ds = bestch_downscale_factor(ref_img.size(), sample_img.size());
    // These headers share pixels with the full-size grays. The resize below allocates new buffers
    // for the smaller sizes, so g_ref and g_sam stay intact for the refinement.
    cv::Mat c_ref = g_ref, c_sam = g_sam;
    cv::Size c_patch = patch;
    if (ds > 1) {
        // The lower bound of 1 matters for thin strips: a side shorter than ds would divide to 0,
        // which resize rejects.
        cv::resize(g_ref, c_ref, {std::max(1, w_ref / ds), std::max(1, h_ref / ds)}, 0, 0,
                   cv::INTER_AREA);
        cv::resize(g_sam, c_sam, {std::max(1, w_sam / ds), std::max(1, h_sam / ds)}, 0, 0,
                   cv::INTER_AREA);
        c_patch = {std::max(kMinCoarsePatchSide, pw / ds), std::max(kMinCoarsePatchSide, ph / ds)};
    }
    // Only the sample is tested, since matchTemplate needs a template no larger than the searched
    // image. A reference that is too small leaves the position lists empty and is refused after
    // the search.
    if (c_patch.width > c_sam.cols || c_patch.height > c_sam.rows) {
        return bestch_fail(ref_img, sample_img, "Sample image too small for patch matching");
    }

    // A sixth of the shorter side, so neighbouring patches overlap heavily: a 60 x 48 patch moves
    // in steps of 8. The lower bound keeps the loops below advancing.
    const int stride = std::max(1, std::min(c_patch.width, c_patch.height) / 6);
    // Every reference position is matched on its own (rows side by side); the best is then
    // taken in row-major order, so the first of equal scores still wins.
    std::vector<int> rows, cols;
    for (int ry = 0; ry <= c_ref.rows - c_patch.height; ry += stride) rows.push_back(ry);
    for (int rx = 0; rx <= c_ref.cols - c_patch.width; rx += stride) cols.push_back(rx);
    // One slot per grid position, indexed row * column count + column. Workers write to separate
    // slots, so no lock is needed.
    std::vector<double> scores(rows.size() * cols.size(), -1.0);
    std::vector<cv::Point> locs(scores.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows.size())), [&](const cv::Range& range) {
        // Local to the worker's range; sharing one result matrix between threads would mix their
        // surfaces.
        cv::Mat res;
        for (int i = range.start; i < range.end; ++i) {
            for (std::size_t j = 0; j < cols.size(); ++j) {
                cv::matchTemplate(c_sam, c_ref(cv::Rect({cols[j], rows[i]}, c_patch)), res,
                                  cv::TM_CCOEFF_NORMED);
                cv::minMaxLoc(res, nullptr, &scores[i * cols.size() + j], nullptr,
                              &locs[i * cols.size() + j]);
            }
        }
    });
    double best = -1.0;
    cv::Point ref_pos, sam_loc;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < cols.size(); ++j) {
            const double v = scores[i * cols.size() + j];
            if (v > best) {
                best = v;
                ref_pos = {cols[j], rows[i]};
                sam_loc = locs[i * cols.size() + j];
            }
        }
    }
    // Covers both an empty grid and a grid whose best scores are all negative; a score of exactly
    // 0 goes on.
    if (best < 0.0) return bestch_fail(ref_img, sample_img, "No matching region found");

    // Full-resolution refinement of the winning reference patch only.
    int ref_x = clamp_to(ref_pos.x * ds, w_ref - pw);
    int ref_y = clamp_to(ref_pos.y * ds, h_ref - ph);
    const cv::Rect ref_rect = detail::clip_rect({ref_x, ref_y, pw, ph}, ref_img.size());
    int sam_x = 0, sam_y = 0;
    // Passing the coarse test does not prove that the full patch fits: at ds 3, a sample 30 wide
    // and a patch 32 wide both reduce to 10. Such cases keep the coarse score and the scaled
    // coarse position.
    if (ref_rect.size() == patch && w_sam >= pw && h_sam >= ph) {
        const cv::Mat patch_gray = g_ref(ref_rect);
        if (std::max(pw, ph) > kExactSearchMaxSide) {
            // matchTemplate's answer through the frequency domain, confirmed exactly.
            const detail::SurfaceBest m = detail::best_match(g_sam, patch_gray);
            best = m.score;
            sam_x = m.location.x;
            sam_y = m.location.y;
        } else {
            cv::Mat res;
            cv::matchTemplate(g_sam, patch_gray, res, cv::TM_CCOEFF_NORMED);
            double max_v = 0.0;
            cv::Point max_loc;
            cv::minMaxLoc(res, nullptr, &max_v, nullptr, &max_loc);
            best = max_v;
            sam_x = max_loc.x;
            sam_y = max_loc.y;
        }
    } else {
        sam_x = clamp_to(sam_loc.x * ds, w_sam - pw);
        sam_y = clamp_to(sam_loc.y * ds, h_sam - ph);
    }
    ref_x = clamp_to(ref_x, w_ref - pw);
    ref_y = clamp_to(ref_y, h_ref - ph);
    sam_x = clamp_to(sam_x, w_sam - pw);
    sam_y = clamp_to(sam_y, h_sam - ph);

    AlignmentResult r;
    // Clipped like an array slice, so an image smaller than the patch cannot be overrun.
    r.ref_cropped = ref_img(detail::clip_rect({ref_x, ref_y, pw, ph}, ref_img.size())).clone();
    r.aligned_sample =
        sample_img(detail::clip_rect({sam_x, sam_y, pw, ph}, sample_img.size())).clone();
    // The result is a pair of crops and not a warp, so the matrix stays identity; the offsets are
    // recorded in the metrics.
    r.transform_matrix = cv::Mat::eye(3, 3, CV_64F);
    r.method = "bestch";

    // The refined score replaces the coarse one and may be negative, so the reported figures are
    // floored at 0.
    const double score = std::max(best, 0.0);
    // Converted before multiplying, so the pixel counts are not computed in int. The ratio is
    // relative to the reference only.
    const double area_ratio = static_cast<double>(pw) * ph / (static_cast<double>(w_ref) * h_ref);
    const double similarity = round_to(score * 100.0, 1);
    const double area_percent = round_to(area_ratio * 100.0, 1);
    AlignmentMetrics& m = r.metrics;
    m.kind = AlignmentMetrics::Kind::kBestch;
    m.applied = true;
    m.similarity = similarity;
    m.raw_similarity = round_to(score, 6);
    m.area_ratio = round_to(area_ratio, 4);
    m.area_percent = area_percent;
    m.ref_crop = {ref_x, ref_y, patch.width, patch.height};
    m.sample_crop = {sam_x, sam_y, patch.width, patch.height};
    m.crop_size = {pw, ph};
    m.original_size = {w_ref, h_ref};
    // The force flag only silences the mark; the measured similarity is still reported unchanged.
    m.low_similarity = best < BESTCH_SIMILARITY_LOW && !force_low_similarity;
    m.description = "BESTCH: " + fixed(similarity, 1) + "% region match, " +
                       fixed(area_percent, 1) + "% area, ref@(" + std::to_string(ref_x) + "," +
                       std::to_string(ref_y) + ") sample@(" + std::to_string(sam_x) + "," +
                       std::to_string(sam_y) + ")";
    return r;
}

}  // namespace tintora::alignment
