// "ai_smart_match": template and feature strategies, ECC refinement and ECC fallback.
#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "alignment/alignment.hpp"
#include "alignment/image_ops.hpp"
#include "alignment/template_search.hpp"
#include "common/numbers.hpp"
#include "common/stop_point.hpp"

namespace tintora::alignment {

namespace {

constexpr double kTemplateMinScore = 0.3;
constexpr int kMinKeypoints = 8;
constexpr int kMinGoodMatches = 8;
constexpr double kRatioTest = 0.7;  // Lowe's ratio test
constexpr double kRansacThresholdPx = 5.0;
constexpr double kMaxRotationDeg = 15.0;
constexpr double kMinScale = 0.7, kMaxScale = 1.4;
constexpr int kRefineIterations = 50;
constexpr double kRefineEpsilon = 1e-05;
// Pictures larger than this (larger side) are described on a copy scaled down to it: AKAZE's
// scale space costs the area, and a 12-megapixel photograph gains nothing but keypoints.
constexpr int kFeatureWorkSide = 2048;
// At most this many keypoints per picture go to the matcher (brute force costs the product of
// the two counts; a keypoint-rich photograph gives well over 100 000), chosen spread over the
// picture.
constexpr std::size_t kMaxKeypoints = 5000;
constexpr int kKeypointGrid = 8;  // cells per side for the spread selection

double degrees(double rad) {
    return rad * 180.0 / std::numbers::pi;
}

// ECC works on a pyramid once the larger side exceeds this: it registers the coarsest levels
// first and with its full criteria at the first level whose larger side is at most this (the
// cost of a level that does not converge stays bounded); the warp found there is scaled up.
// Smaller pictures are registered in one level as they are.
constexpr int kEccWorkSide = 1024;
// The registration then polishes one level finer, with a few iterations only, so that its
// sub-pixel result survives the scaling up.
constexpr int kEccPolishSide = 2048;
constexpr int kEccPolishIterations = 10;
// The refinement starts from an aligned picture and only polishes it: it works at the finer
// level directly and needs no coarser levels.
constexpr int kRefineWorkSide = 2048;
// Coarser levels registered before the working level, each half the size of the next.
constexpr int kEccCoarseLevels = 2;
constexpr int kEccMinSide = 48;

struct EccPyramid {
    int work_side = kEccWorkSide;
    int coarse_levels = kEccCoarseLevels;
    int polish_side = kEccPolishSide;  // no polish when not larger than work_side
};

// findTransformECC of `sample` onto `ref` (equal sizes, 8-bit gray); `warp` (2 × 3, CV_32F) is
// the full-resolution start and receives the full-resolution result. On a pyramid level a
// pixel p stands for 2p one level down (pyrDown samples the even pixels), so only the
// translation changes between levels. A failure on a coarse or a polish level leaves the warp
// it started from; a failure on the working level is the registration's failure.
double ecc_registration(const cv::Mat& ref, const cv::Mat& sample, cv::Mat& warp, int motion,
                        const cv::TermCriteria& criteria, int gauss_size,
                        const EccPyramid& plan = {}) {
    if (std::max(ref.cols, ref.rows) <= plan.work_side) {
        cv::Mat r32, s32;
        ref.convertTo(r32, CV_32F);
        sample.convertTo(s32, CV_32F);
        return cv::findTransformECC(r32, s32, warp, motion, criteria, cv::noArray(), gauss_size);
    }
    // A narrow strip stops halving before its short side gets too thin to register.
    std::vector<cv::Mat> ref_pyr{ref}, sam_pyr{sample};
    auto halve = [&] {
        const cv::Mat& last = ref_pyr.back();
        if (std::min(last.cols, last.rows) / 2 < kEccMinSide) return false;
        cv::Mat r, s;
        cv::pyrDown(ref_pyr.back(), r);
        cv::pyrDown(sam_pyr.back(), s);
        ref_pyr.push_back(r);
        sam_pyr.push_back(s);
        return true;
    };
    auto larger_side = [](const cv::Mat& m) { return std::max(m.cols, m.rows); };
    int finest = 0;  // the polish level: the first whose larger side is at most polish_side
    while (larger_side(ref_pyr.back()) > plan.work_side && halve()) {
        if (larger_side(ref_pyr[finest]) > plan.polish_side) ++finest;
    }
    const int work_level = static_cast<int>(ref_pyr.size()) - 1;
    finest = std::min(finest, work_level);
    for (int i = 0; i < plan.coarse_levels && halve(); ++i) {
    }
    // Levels finer than the polish level are not needed any more.
    for (int l = 0; l < finest; ++l) {
        ref_pyr[l].release();
        sam_pyr[l].release();
    }
    const int top = static_cast<int>(ref_pyr.size()) - 1;
    const cv::TermCriteria polish(criteria.type | cv::TermCriteria::COUNT,
                                  std::min(criteria.maxCount, kEccPolishIterations),
                                  criteria.epsilon);
    cv::Mat w = warp.clone();
    w.col(2) /= static_cast<float>(1 << top);
    double cc = 0.0;
    for (int level = top; level >= finest; --level) {
        cv::Mat r32, s32;
        ref_pyr[level].convertTo(r32, CV_32F);
        sam_pyr[level].convertTo(s32, CV_32F);
        cv::Mat attempt = w.clone();
        try {
            cc = cv::findTransformECC(r32, s32, attempt, motion,
                                      level < work_level ? polish : criteria, cv::noArray(),
                                      gauss_size);
            w = attempt;
        } catch (const cv::Exception&) {
            if (level == work_level) throw;
        }
        if (level > finest) w.col(2) *= 2.0f;
    }
    w.col(2) *= static_cast<float>(1 << finest);
    w.copyTo(warp);
    return cc;
}

// The strongest keypoints, spread over the picture: each cell of a grid keeps its strongest up
// to an equal share, and what the share leaves over goes to the strongest of the rest. Returns
// the indices kept, in their original order.
std::vector<int> spread_strongest(const std::vector<cv::KeyPoint>& kps, cv::Size size,
                                  std::size_t cap) {
    std::vector<int> all(kps.size());
    for (std::size_t i = 0; i < kps.size(); ++i) all[i] = static_cast<int>(i);
    if (kps.size() <= cap) return all;
    auto stronger = [&](int a, int b) { return kps[a].response > kps[b].response; };
    std::stable_sort(all.begin(), all.end(), stronger);
    const int cells = kKeypointGrid * kKeypointGrid;
    const std::size_t share = cap / cells;
    std::vector<std::size_t> taken(cells, 0);
    std::vector<char> kept(kps.size(), 0);
    std::size_t count = 0;
    for (int i : all) {
        const cv::Point2f& p = kps[i].pt;
        const int cx = std::clamp(static_cast<int>(p.x * kKeypointGrid / size.width), 0,
                                  kKeypointGrid - 1);
        const int cy = std::clamp(static_cast<int>(p.y * kKeypointGrid / size.height), 0,
                                  kKeypointGrid - 1);
        std::size_t& t = taken[cy * kKeypointGrid + cx];
        if (t < share) {
            ++t;
            kept[i] = 1;
            ++count;
        }
    }
    for (int i : all) {
        if (count >= cap) break;
        if (!kept[i]) {
            kept[i] = 1;
            ++count;
        }
    }
    std::vector<int> out;
    out.reserve(cap);
    for (std::size_t i = 0; i < kps.size(); ++i) {
        if (kept[i]) out.push_back(static_cast<int>(i));
    }
    return out;
}

// AKAZE keypoints and descriptors of a gray picture. A picture scaled down by `factor` is
// described and its keypoints are put back into full-resolution coordinates (pixel centres
// kept); more than kMaxKeypoints are thinned to a spread selection.
void describe(const cv::Mat& gray, double factor, std::vector<cv::KeyPoint>& kps,
              cv::Mat& desc) {
    cv::Mat work = gray;
    if (factor < 1.0) {
        cv::resize(gray, work,
                   {std::max(1, static_cast<int>(std::lround(gray.cols * factor))),
                    std::max(1, static_cast<int>(std::lround(gray.rows * factor)))},
                   0, 0, cv::INTER_AREA);
    }
    cv::AKAZE::create()->detectAndCompute(work, cv::noArray(), kps, desc);
    if (kps.size() > kMaxKeypoints) {
        const std::vector<int> keep = spread_strongest(kps, work.size(), kMaxKeypoints);
        std::vector<cv::KeyPoint> k2;
        cv::Mat d2(static_cast<int>(keep.size()), desc.cols, desc.type());
        for (std::size_t j = 0; j < keep.size(); ++j) {
            k2.push_back(kps[keep[j]]);
            desc.row(keep[j]).copyTo(d2.row(static_cast<int>(j)));
        }
        kps = std::move(k2);
        desc = d2;
    }
    if (work.size() != gray.size()) {
        const double fx = static_cast<double>(work.cols) / gray.cols;
        const double fy = static_cast<double>(work.rows) / gray.rows;
        for (cv::KeyPoint& k : kps) {
            k.pt.x = static_cast<float>((k.pt.x + 0.5) / fx - 0.5);
            k.pt.y = static_cast<float>((k.pt.y + 0.5) / fy - 0.5);
        }
    }
}

}  // namespace

std::optional<StrategyResult> multi_scale_template_match(
    const cv::Mat& template_gray, const cv::Mat& search_gray, double scale_lo, double scale_hi,
    int scale_steps, const cv::Mat& color_sample, cv::Size ref_size, TemplateSearch search) {
    if (template_gray.empty() || search_gray.empty()) return std::nullopt;
    const cv::Mat tmpl = detail::gray_of(template_gray);
    const cv::Mat srch = detail::gray_of(search_gray);
    const detail::TemplateMatch best = detail::search_template_scales(
        tmpl, srch, detail::linspace(scale_lo, scale_hi, scale_steps), search);
    if (best.score < kTemplateMinScore || color_sample.empty()) return std::nullopt;

    const double sx = 1.0 / best.scale, sy = sx;
    const double tx = -best.location.x * sx, ty = -best.location.y * sy;
    // Single precision like the warp OpenCV applies, so the reported matrix is the one used.
    cv::Mat m32 = (cv::Mat_<float>(2, 3) << static_cast<float>(sx), 0.0f, static_cast<float>(tx),
                   0.0f, static_cast<float>(sy), static_cast<float>(ty));
    const cv::Size out_size = ref_size.area() > 0 ? ref_size : tmpl.size();

    StrategyResult r;
    cv::warpAffine(color_sample, r.aligned_sample, m32, out_size, cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    m32.convertTo(r.transform, CV_64F);
    r.match_score = round_to(best.score, 4);
    r.scale_factor = round_to(best.scale, 4);
    r.translation_x = round_to(tx, 2);
    r.translation_y = round_to(ty, 2);
    return r;
}

std::optional<StrategyResult> feature_guided_alignment(const cv::Mat& ref_img,
                                                       const cv::Mat& sample_img) {
    const cv::Mat g_ref = detail::gray_of(ref_img);
    const cv::Mat g_sam = detail::gray_of(sample_img);
    if (g_ref.empty() || g_sam.empty()) return std::nullopt;

    // Both pictures are scaled by one factor, so that a keypoint keeps its size relation.
    const int largest = std::max({g_ref.cols, g_ref.rows, g_sam.cols, g_sam.rows});
    const double factor = largest > kFeatureWorkSide
                              ? static_cast<double>(kFeatureWorkSide) / largest
                              : 1.0;
    // The two pictures are described independently, so the sample's keypoints are found on a
    // second thread while this one does the reference's (one detector per thread). Scaled-down
    // photographs are described one after the other: AKAZE's scale space of a 2048-pixel
    // picture takes about 450 MB, and its own loops already use every core.
    std::vector<cv::KeyPoint> kp_ref, kp_sam;
    cv::Mat desc_ref, desc_sam;
    if (factor < 1.0) {
        describe(g_sam, factor, kp_sam, desc_sam);
        describe(g_ref, factor, kp_ref, desc_ref);
    } else {
        auto sample_side = async_stoppable([&] { describe(g_sam, factor, kp_sam, desc_sam); });
        describe(g_ref, factor, kp_ref, desc_ref);
        sample_side.get();
    }
    if (desc_ref.empty() || desc_sam.empty()) return std::nullopt;
    if (static_cast<int>(kp_ref.size()) < kMinKeypoints ||
        static_cast<int>(kp_sam.size()) < kMinKeypoints) {
        return std::nullopt;
    }

    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(desc_sam, desc_ref, knn, 2);
    std::vector<cv::Point2f> src, dst;
    for (const auto& pair : knn) {
        if (pair.size() == 2 && pair[0].distance < kRatioTest * pair[1].distance) {
            src.push_back(kp_sam[pair[0].queryIdx].pt);
            dst.push_back(kp_ref[pair[0].trainIdx].pt);
        }
    }
    const int good = static_cast<int>(src.size());
    if (good < kMinGoodMatches) return std::nullopt;

    cv::Mat inlier_mask;
    cv::Mat m = cv::estimateAffinePartial2D(src, dst, inlier_mask, cv::RANSAC, kRansacThresholdPx);
    if (m.empty()) return std::nullopt;
    m.convertTo(m, CV_64F);
    const int inliers = inlier_mask.empty() ? 0 : cv::countNonZero(inlier_mask);
    const double rotation = degrees(std::atan2(m.at<double>(1, 0), m.at<double>(0, 0)));
    const double scale = std::hypot(m.at<double>(0, 0), m.at<double>(1, 0));
    const double tx = m.at<double>(0, 2), ty = m.at<double>(1, 2);
    if (std::abs(rotation) > kMaxRotationDeg || scale < kMinScale || scale > kMaxScale) {
        return std::nullopt;
    }

    StrategyResult r;
    cv::warpAffine(sample_img, r.aligned_sample, m, ref_img.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    r.transform = m;
    r.good_matches = good;
    r.inliers = inliers;
    r.rotation_deg = round_to(rotation, 3);
    r.scale_factor = round_to(scale, 4);
    r.translation_x = round_to(tx, 2);
    r.translation_y = round_to(ty, 2);
    return r;
}

AlignmentResult align_ecc(const cv::Mat& ref_img, const cv::Mat& sample_img,
                          std::string_view motion_type, int max_iterations, double epsilon) {
    int motion = cv::MOTION_AFFINE;
    if (motion_type == "translation") motion = cv::MOTION_TRANSLATION;
    if (motion_type == "euclidean") motion = cv::MOTION_EUCLIDEAN;

    cv::Mat work = sample_img;
    if (work.size() != ref_img.size()) cv::resize(sample_img, work, ref_img.size());
    const cv::Mat g_ref = detail::gray_of(ref_img);
    const cv::Mat g_sam = detail::gray_of(work);

    AlignmentResult r;
    r.method = "ecc_internal";
    cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
    double cc = 0.0;
    try {
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                        max_iterations, epsilon);
        cc = ecc_registration(g_ref, g_sam, warp, motion, criteria, 5);
        cv::warpAffine(work, r.aligned_sample, warp, ref_img.size(),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    } catch (const cv::Exception& e) {
        r.aligned_sample = work.data == sample_img.data ? sample_img.clone() : work;
        r.transform_matrix = cv::Mat::eye(2, 3, CV_64F);
        r.metrics.kind = AlignmentMetrics::Kind::kRefused;
        r.metrics.reason = std::string("ECC convergence failed: ") + e.what();
        return r;
    }
    cv::Mat w;
    warp.convertTo(w, CV_64F);
    r.transform_matrix = w;
    const double rotation = degrees(std::atan2(w.at<double>(1, 0), w.at<double>(0, 0)));
    const double scale_x = std::hypot(w.at<double>(0, 0), w.at<double>(1, 0));
    const double scale_y = std::hypot(w.at<double>(0, 1), w.at<double>(1, 1));
    const double tx = w.at<double>(0, 2), ty = w.at<double>(1, 2);
    r.metrics.kind = AlignmentMetrics::Kind::kEcc;
    r.metrics.applied = true;
    r.metrics.correlation_coefficient = round_to(cc, 6);
    r.metrics.motion_type = std::string(motion_type);
    r.metrics.rotation_deg = round_to(rotation, 3);
    r.metrics.scale_x = round_to(scale_x, 4);
    r.metrics.scale_y = round_to(scale_y, 4);
    r.metrics.translation_x = round_to(tx, 2);
    r.metrics.translation_y = round_to(ty, 2);
    r.metrics.description = "ECC: cc=" + fixed(cc, 4) + ", rotation=" + fixed(rotation, 2) +
                               "°, shift=(" + fixed(tx, 1) + ", " + fixed(ty, 1) + ")px";
    return r;
}

AlignmentResult align_ai_smart_match(const cv::Mat& ref_img, const cv::Mat& sample_img,
                                     const Json& /*region_data*/) {
    if (ref_img.empty() || sample_img.empty()) {
        throw std::invalid_argument("SmartMatch needs two non-empty images");
    }
    const cv::Mat g_ref = detail::gray_of(ref_img);
    const cv::Mat g_sam = detail::gray_of(sample_img);

    // Both strategies always run; they share nothing, so they run side by side.
    auto feat_job = async_stoppable([&] { return feature_guided_alignment(ref_img, sample_img); });
    auto tmpl = multi_scale_template_match(g_ref, g_sam, 0.85, 1.15, 7, sample_img, ref_img.size());
    auto feat = feat_job.get();

    if (!tmpl && !feat) {
        AlignmentResult ecc = align_ecc(ref_img, sample_img, "euclidean", 200, 1e-06);
        AlignmentResult r;
        r.aligned_sample = ecc.aligned_sample;
        r.transform_matrix = ecc.transform_matrix;
        r.method = "ai_smart_match";
        r.metrics = ecc.metrics;
        r.metrics.ecc_fallback = true;
        r.metrics.description = "AI SmartMatch: ECC fallback — " + ecc.metrics.description;
        return r;
    }

    // Highest correlation with the reference wins; on a tie the template strategy (tried first).
    std::string best_name;
    StrategyResult best;
    double best_q = -1.0;
    auto consider = [&](const char* name, std::optional<StrategyResult>& cand) {
        if (!cand) return;
        const double q = compute_alignment_quality(ref_img, cand->aligned_sample);
        if (q > best_q) {
            best_q = q;
            best_name = name;
            best = std::move(*cand);
        }
    };
    consider("template", tmpl);
    consider("feature", feat);

    cv::Mat result = best.aligned_sample;
    try {
        const cv::Mat r_gray = detail::gray_of(ref_img);
        cv::Mat w_gray = detail::gray_of(result);
        if (w_gray.size() != r_gray.size()) cv::resize(w_gray, w_gray, r_gray.size());
        cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
        const cv::TermCriteria criteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT,
                                        kRefineIterations, kRefineEpsilon);
        const double cc =
            ecc_registration(r_gray, w_gray, warp, cv::MOTION_EUCLIDEAN, criteria, 3,
                             {kRefineWorkSide, 0, kRefineWorkSide});
        cv::Mat refined;
        cv::warpAffine(result, refined, warp, ref_img.size(),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        const double q = compute_alignment_quality(ref_img, refined);
        if (q > best_q) {
            result = refined;
            best_q = q;
            best.ecc_cc = round_to(cc, 6);
        }
    } catch (const std::exception&) {
        // The refinement is optional: the unrefined winner stands.
    }

    const double lighting = analyze_lighting_difference(ref_img, result);
    AlignmentResult r;
    r.aligned_sample = result;
    r.transform_matrix = best.transform;
    r.method = "ai_smart_match";
    AlignmentMetrics& m = r.metrics;
    m.kind = AlignmentMetrics::Kind::kSmartMatch;
    m.applied = true;
    m.strategy = best_name;
    m.alignment_quality = round_to(best_q, 4);
    m.rotation_deg = best.rotation_deg;
    m.scale_factor = best.scale_factor;
    m.translation_x = best.translation_x;
    m.translation_y = best.translation_y;
    m.ecc_refined = best.ecc_cc.has_value();
    m.ecc_cc = best.ecc_cc;
    m.lighting_delta = lighting;
    m.description = "AI SmartMatch via " + best_name + ": quality=" + fixed(best_q, 4) +
                               ", lighting_delta=" + fixed(lighting, 2);
    return r;
}

}  // namespace tintora::alignment
