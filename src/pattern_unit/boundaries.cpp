#include "pattern_unit/boundaries.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tintora::pattern_unit {

namespace {

// Regions smaller than this are never drawn, whatever the dial.
constexpr double kMinRegionArea = 150.0;
// Tint of the filled picture: 60 % of the sample, 40 % red.
constexpr double kFillKeep = 0.6;
constexpr double kFillRed = 0.4;
constexpr int kOutlineThickness = 4;
constexpr std::size_t kOutlineGroups = 4;

BoundaryResult boundary_result(const cv::Mat& sample, const DiffRecord& rec, double sensitivity) {
    if (rec.diff.empty() || rec.diff.type() != CV_32FC1) {
        throw std::invalid_argument("difference boundaries: expected a CV_32F difference map");
    }
    cv::Mat valid = rec.valid_mask;
    if (valid.empty()) valid = cv::Mat(rec.diff.size(), CV_8UC1, cv::Scalar(255));
    const ProblemRegions regions = detect_problem_regions(rec.diff, valid, sensitivity);
    auto [contoured, filled] = draw_boundary_overlays(sample, regions.mask, regions.contours);
    const auto [binary, weighted] = similarity_metrics(rec.diff, regions.mask, regions.valid_count);
    return {std::move(contoured), std::move(filled), binary, weighted,
            static_cast<int>(regions.contours.size())};
}

}  // namespace

BoundaryThresholds sensitivity_to_thresholds(double sensitivity) {
    const double s =
        std::isnan(sensitivity) ? kBoundarySensitivity : std::clamp(sensitivity, 1.0, 10.0);
    const double step = (s - 1.0) / 9.0;
    return {90.0 - 35.0 * step, 0.1 - 0.09 * step, 0.001 - 0.0009 * step};
}

ProblemRegions detect_problem_regions(const cv::Mat& diff_map, const cv::Mat& valid_mask,
                                      double sensitivity) {
    if (diff_map.empty() || diff_map.type() != CV_32FC1) {
        throw std::invalid_argument("detect_problem_regions: expected a CV_32F map");
    }
    if (!valid_mask.empty() && (valid_mask.size() != diff_map.size() || valid_mask.type() != CV_8UC1)) {
        throw std::invalid_argument("detect_problem_regions: mask does not fit the map");
    }
    const int rows = diff_map.rows, cols = diff_map.cols;
    // The valid pixels (any nonzero mask value) and their count, over the workers.
    cv::Mat valid(diff_map.size(), CV_8UC1);
    std::vector<long long> counts(static_cast<std::size_t>(rows), 0);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* m = valid_mask.empty() ? nullptr : valid_mask.ptr<uchar>(y);
            uchar* v = valid.ptr<uchar>(y);
            long long n = 0;
            for (int x = 0; x < cols; ++x) {
                v[x] = !m || m[x] ? 255 : 0;
                n += v[x] != 0;
            }
            counts[static_cast<std::size_t>(y)] = n;
        }
    });
    const BoundaryThresholds th = sensitivity_to_thresholds(sensitivity);

    ProblemRegions out;
    out.valid_count = 0;
    for (const long long n : counts) out.valid_count += n;
    if (out.valid_count == 0) {
        out.mask = cv::Mat::zeros(diff_map.size(), CV_8UC1);
        return out;
    }
    const double thr = std::max(masked_percentile(diff_map, valid, th.percentile), th.abs_floor);

    // cv::compare of a float map with a number compares with the number as a float.
    const float thr32 = static_cast<float>(thr);
    out.mask.create(diff_map.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const float* d = diff_map.ptr<float>(y);
            const uchar* v = valid.ptr<uchar>(y);
            uchar* o = out.mask.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) o[x] = d[x] > thr32 && v[x] ? 255 : 0;
        }
    });
    const cv::Mat k5 = cv::Mat::ones(5, 5, CV_8U), k3 = cv::Mat::ones(3, 3, CV_8U);
    cv::morphologyEx(out.mask, out.mask, cv::MORPH_OPEN, k5);
    cv::morphologyEx(out.mask, out.mask, cv::MORPH_CLOSE, k5);
    cv::dilate(out.mask, out.mask, k3);
    cv::bitwise_and(out.mask, valid, out.mask);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(out.mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // The whole map's area counts, not the valid area.
    const double min_area = std::max(
        kMinRegionArea, th.min_area_frac * diff_map.rows * static_cast<double>(diff_map.cols));
    for (auto& c : contours) {
        if (cv::contourArea(c) >= min_area) out.contours.push_back(std::move(c));
    }
    return out;
}

namespace {

// The pixels the red outlines of `contours` cover, as drawContours paints them. Each outline is
// painted on its own (the pixels do not depend on the picture's channels, on what else is
// drawn, or on where the canvas's edges lie beyond them), so groups of them are painted side by
// side, each group on a mask just large enough for it, and the masks are joined.
cv::Mat outline_mask(cv::Size size, const std::vector<std::vector<cv::Point>>& contours) {
    std::size_t points = 0;
    for (const auto& c : contours) points += c.size();
    const std::size_t groups = std::clamp<std::size_t>(
        std::min(kOutlineGroups, static_cast<std::size_t>(cv::getNumThreads())), 1, contours.size());
    // Consecutive contours, about the same number of points in each group.
    std::vector<std::size_t> first(groups + 1, contours.size());
    first[0] = 0;
    std::size_t seen = 0, g = 1;
    for (std::size_t i = 0; i < contours.size() && g < groups; ++i) {
        seen += contours[i].size();
        if (seen * groups >= points * g) first[g++] = i + 1;
    }
    cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
    std::vector<cv::Mat> masks(groups);
    std::vector<cv::Rect> areas(groups);
    // Beyond a contour's box an outline reaches half its thickness (and a pixel of rounding).
    const int margin = kOutlineThickness + 2;
    cv::parallel_for_(cv::Range(0, static_cast<int>(groups)), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) {
            const std::size_t i0 = first[static_cast<std::size_t>(k)];
            const std::size_t i1 = first[static_cast<std::size_t>(k) + 1];
            if (i0 == i1) continue;
            cv::Rect box = cv::boundingRect(contours[i0]);
            for (std::size_t i = i0 + 1; i < i1; ++i) box |= cv::boundingRect(contours[i]);
            box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                           box.height + 2 * margin) &
                  cv::Rect(cv::Point(0, 0), size);
            cv::Mat& m = masks[static_cast<std::size_t>(k)];
            areas[static_cast<std::size_t>(k)] = box;
            if (box.empty()) continue;
            m = cv::Mat::zeros(box.size(), CV_8UC1);
            for (std::size_t i = i0; i < i1; ++i)
                cv::drawContours(m, contours, static_cast<int>(i), cv::Scalar(255), kOutlineThickness,
                                 cv::LINE_8, cv::noArray(), INT_MAX, -box.tl());
        }
    });
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            uchar* d = out.ptr<uchar>(y);
            for (std::size_t k = 0; k < groups; ++k) {
                const cv::Rect& a = areas[k];
                if (masks[k].empty() || y < a.y || y >= a.y + a.height) continue;
                const uchar* s = masks[k].ptr<uchar>(y - a.y);
                for (int x = 0; x < a.width; ++x) d[a.x + x] |= s[x];
            }
        }
    });
    return out;
}

}  // namespace

std::pair<cv::Mat, cv::Mat> draw_boundary_overlays(
    const cv::Mat& sample, const cv::Mat& diff_mask,
    const std::vector<std::vector<cv::Point>>& sig_cnts) {
    if (sample.empty() || sample.depth() != CV_8U ||
        (sample.channels() != 3 && sample.channels() != 4)) {
        throw std::invalid_argument("draw_boundary_overlays: expected an 8-bit BGR(A) sample");
    }
    cv::Mat rgb;
    cv::cvtColor(composite_over_black(sample), rgb, cv::COLOR_BGR2RGB);
    if (rgb.size() != diff_mask.size()) cv::resize(rgb, rgb, diff_mask.size());
    if (sig_cnts.empty()) return {rgb.clone(), rgb};
    // Both pictures are the sample with the same red outlines on top; the filled one is tinted
    // inside the regions first. The outlines are painted once and both pictures made in one
    // pass.
    const cv::Mat outline = outline_mask(rgb.size(), sig_cnts);
    cv::Mat region = cv::Mat::zeros(diff_mask.size(), CV_8UC1);
    cv::drawContours(region, sig_cnts, -1, cv::Scalar(255), cv::FILLED);
    cv::Mat contoured(rgb.size(), CV_8UC3);
    cv::Mat filled = rgb;  // the conversion above made a fresh picture
    cv::parallel_for_(cv::Range(0, filled.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* o = outline.ptr<uchar>(y);
            const uchar* m = region.ptr<uchar>(y);
            uchar* c = contoured.ptr<uchar>(y);
            uchar* p = filled.ptr<uchar>(y);
            for (int x = 0; x < filled.cols; ++x, p += 3, c += 3) {
                if (o[x]) {
                    c[0] = p[0] = 255;
                    c[1] = p[1] = 0;
                    c[2] = p[2] = 0;
                    continue;
                }
                c[0] = p[0];
                c[1] = p[1];
                c[2] = p[2];
                if (!m[x]) continue;
                p[0] = static_cast<uchar>(kFillKeep * p[0] + kFillRed * 255.0);
                p[1] = static_cast<uchar>(kFillKeep * p[1]);
                p[2] = static_cast<uchar>(kFillKeep * p[2]);
            }
        }
    });
    return {contoured, filled};
}

BoundaryResult create_gradient_red_boundaries(const cv::Mat& sample,
                                              const DiffRecord& gradient_data, double sensitivity) {
    return boundary_result(sample, gradient_data, sensitivity);
}

BoundaryResult create_phase_red_boundaries(const cv::Mat& sample, const DiffRecord& phase_data,
                                           double sensitivity) {
    return boundary_result(sample, phase_data, sensitivity);
}

}  // namespace tintora::pattern_unit
