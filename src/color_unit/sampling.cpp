/*
 * Picks the points at which a picture is measured and computes the colour statistics of the disk
 * around a point. The settings are resolved into a full-picture size and rules, the operator's
 * points are filtered by the region test, and random points that pass the same test fill the
 * remainder. The refusal check reads points with the same parser and test, so it agrees with the
 * chooser on which posted points count. Measuring sums the disk's pixels as integers first and
 * derives mean, spread and colour values afterwards. Random draws advance the thread's generator
 * unless a seed is given.
 */
#include "color_unit/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/settings.hpp"

namespace tintora::color_unit {

namespace {

bool is_empty_region(const Json& region) {
    return region.is_null() || (region.is_object() && region.empty());
}

// A missing or non-text type reads as "rect", and the callers treat every type but "circle" as a
// rectangle.
std::string region_type(const Json& region) {
    const Json* t = find_key(region, "type");
    return (t && t->is_string()) ? t->get<std::string>() : std::string("rect");
}

/// A field of the region, or nullopt when absent or not a number.
std::optional<double> region_field(const Json& region, const char* key) {
    const Json* v = find_key(region, key);
    if (!v || !(v->is_number() || v->is_boolean())) return std::nullopt;
    return to_number(*v);
}

double require_field(const Json& region, const char* key) {
    auto v = region_field(region, key);
    if (!v) throw std::invalid_argument(std::string("region_geometry has no '") + key + "'");
    return *v;
}

// Draws a whole number from lo up to but not including hi: 10 and 20 give 10..19. Fractions are
// truncated, so 10.7 and 12.2 give 10 or 11, and the 10 is left for the region test to reject. A
// range with a single value returns at once without using up a random number.
int draw_between(double lo, double hi, std::mt19937_64& rng) {
    const int a = static_cast<int>(lo);
    if (hi <= lo) return a;
    const int b = static_cast<int>(hi - 1);
    if (b <= a) return a;
    return uniform_int(rng, a, b);
}

}  // namespace

SamplingPoint sampling_point_from_json(const Json& entry) {
    // Coordinates beyond the int range (or NaN from numeric text) lie outside every picture;
    // they become -1, which no picture holds, instead of an undefined conversion.
    auto coord = [](const Json* v) {
        if (!v) return 0;
        // Truncating comes before the range test, so -0.5 becomes 0 and can still lie in the
        // picture, while -1.5 becomes -1 and cannot.
        const double d = std::trunc(to_number(*v));
        return std::isfinite(d) && std::abs(d) <= 2147483647.0 ? static_cast<int>(d) : -1;
    };
    if (entry.is_object()) {
        const Json* flag = find_key(entry, "isManual");
        return {coord(find_key(entry, "x")), coord(find_key(entry, "y")),
                flag ? is_truthy(*flag) : true};
    }
    if (entry.is_array() && entry.size() >= 2) return {coord(&entry[0]), coord(&entry[1]), true};
    // The fallback point still goes through the region test in the callers, so it counts only
    // where the region holds the corner (0, 0).
    return {0, 0, true};
}

int sampling_radius(int height, int width) {
    // An 800 × 600 picture gives 24; a shorter side of 200 would give 8 and is raised to 12.
    return std::max(12, static_cast<int>(std::floor(0.04 * std::min(height, width))));
}

bool is_point_valid(int x, int y, const Json& region, int img_w, int img_h) {
    // The picture's far edges are exclusive, unlike the region's, so a region reaching past the
    // picture never admits a pixel that does not exist.
    if (x < 0 || x >= img_w || y < 0 || y >= img_h) return false;
    if (is_empty_region(region)) return true;
    if (region_type(region) == "circle") {
        auto cx = region_field(region, "cx"), cy = region_field(region, "cy"),
             r = region_field(region, "r");
        if (!cx || !cy || !r) return false;
        const double dx = x - *cx, dy = y - *cy;
        return dx * dx + dy * dy <= *r * *r;
    }
    auto rx = region_field(region, "x"), ry = region_field(region, "y"),
         rw = region_field(region, "w"), rh = region_field(region, "h");
    if (!rx || !ry || !rw || !rh) return false;
    return *rx <= x && x <= *rx + *rw && *ry <= y && y <= *ry + *rh;
}

std::vector<std::pair<int, int>> make_points_strict(const Json& region, int n, int img_w,
                                                    int img_h) {
    return make_points_strict(region, n, img_w, img_h, thread_rng());
}

std::vector<std::pair<int, int>> make_points_strict(const Json& region, int n, int img_w, int img_h,
                                                    std::mt19937_64& rng) {
    std::vector<std::pair<int, int>> pts;
    if (n <= 0) return pts;
    double min_x = 0, max_x = img_w, min_y = 0, max_y = img_h;
    if (!is_empty_region(region)) {
        if (region_type(region) == "circle") {
            const double cx = require_field(region, "cx"), cy = require_field(region, "cy"),
                         r = require_field(region, "r");
            min_x = cx - r, max_x = cx + r, min_y = cy - r, max_y = cy + r;
        } else {
            const double x = require_field(region, "x"), y = require_field(region, "y"),
                         w = require_field(region, "w"), h = require_field(region, "h");
            min_x = x, max_x = x + w, min_y = y, max_y = y + h;
        }
        // Cutting the box to the picture saves attempts: a rectangle from -50 to 50 is drawn from
        // 0..49 only. A box wholly beyond the right edge collapses to img_w, where the validity
        // test rejects every draw and the result is empty.
        min_x = std::clamp<double>(min_x, 0, img_w), max_x = std::clamp<double>(max_x, 0, img_w);
        min_y = std::clamp<double>(min_y, 0, img_h), max_y = std::clamp<double>(max_y, 0, img_h);
    }
    // No more distinct points can exist than the draw box holds, so a huge `region_count`
    // cannot keep a request drawing for hours; below that bound nothing changes.
    auto span = [](double lo, double hi) {
        const long long a = static_cast<long long>(lo);
        return hi <= lo ? 1LL : std::max(1LL, static_cast<long long>(hi - 1) - a + 1);
    };
    const long long box = span(min_x, max_x) * span(min_y, max_y);
    // Asking for 50 points in a 3 × 3 box allows 9 * 200 = 1800 attempts instead of 10000. When
    // they run out, fewer than n points are returned without an error.
    const long long attempts = std::min<long long>(n, box) * 200;
    std::unordered_set<long long> taken;
    for (long long i = 0; i < attempts && static_cast<int>(pts.size()) < n; ++i) {
        const int x = draw_between(min_x, max_x, rng);
        const int y = draw_between(min_y, max_y, rng);
        if (!is_point_valid(x, y, region, img_w, img_h)) continue;
        // The key packs x into the upper and y into the lower 32 bits, so (1, 2) and (2, 1) stay
        // different. Both are non-negative here because the validity test came first. A repeated
        // point uses up an attempt.
        if (!taken.insert((static_cast<long long>(x) << 32) | static_cast<unsigned>(y)).second)
            continue;
        pts.emplace_back(x, y);
    }
    return pts;
}

std::vector<SamplingPoint> choose_points(const Json& given, const Json& region, long long wanted,
                                         int full_w, int full_h, const PointRules& rules,
                                         std::optional<unsigned long long> seed) {
    wanted = std::max<long long>(0, wanted);
    std::vector<SamplingPoint> pts;
    if (given.is_array()) {
        for (const Json& entry : given) {
            SamplingPoint p = sampling_point_from_json(entry);
            if (is_point_valid(p.x, p.y, region, full_w, full_h)) {
                pts.push_back(p);
            } else if (rules.console) {
                log_line("WARNING: Invalid manual point rejected: " + std::to_string(p.x) + ", " +
                         std::to_string(p.y));
            }
        }
    }
    // The cut follows the filtering, so rejected entries do not use up places: with 3 wanted and
    // the first of 4 entries invalid, the other three are kept.
    if (static_cast<long long>(pts.size()) > wanted) pts.resize(static_cast<size_t>(wanted));
    if (rules.manual_only) {
        if (rules.console && static_cast<long long>(pts.size()) != wanted) {
            log_line("CRITICAL: Manual mode point count mismatch. Expected " +
                     std::to_string(wanted) + ", got " + std::to_string(pts.size()) +
                     " valid points.");
        }
    } else {
        // With 5 wanted and 3 valid points, 2 are missing. The list was cut above, so the
        // difference is never negative, and the default cap keeps it within int for the cast
        // below.
        const long long missing =
            std::min(wanted - static_cast<long long>(pts.size()), rules.max_random);
        // A seeded generator lives for this call only, so equal inputs and an equal seed repeat
        // the same points and the thread's generator is not advanced.
        std::optional<std::mt19937_64> seeded;
        if (seed) seeded.emplace(*seed);
        for (auto [x, y] : make_points_strict(region, static_cast<int>(missing), full_w, full_h,
                                              seeded ? *seeded : thread_rng()))
            pts.push_back({x, y, false});
    }
    if (rules.console && pts.empty() && wanted > 0) log_line("ERROR: No valid points for analysis.");
    return pts;
}

namespace {

/// The full-picture size the points are given in: the posted one, else the picture's own (a
/// posted size beyond the int range is no picture's).
std::pair<int, int> full_size(const SamplingOptions& s, int ref_w, int ref_h) {
    // Each side falls back on its own, so one may be posted and the other taken from the picture.
    // A posted 0 or negative size is kept, and no point is then valid.
    auto side = [](double v, int own) {
        return std::isfinite(v) && std::abs(v) <= 2147483647.0 ? static_cast<int>(v) : own;
    };
    return {side(s.original_width.get(), ref_w), side(s.original_height.get(), ref_h)};
}

}  // namespace

std::optional<std::string> sampling_refusal(const SamplingOptions& s, int ref_w, int ref_h,
                                            bool fills_up) {
    long long count = 0;
    try {
        count = s.region_count.get();
    } catch (const std::exception&) {
        return std::nullopt;  // a count that does not read as one is the unit's to refuse
    }
    if (count < 1) return "region_count must be at least 1: there would be nothing to measure";
    // Beyond this line only the operator's points can provide a measurement; in the other cases
    // random points may fill up, so the posted ones need no check.
    if (fills_up || s.mode.value != "manual") return std::nullopt;
    const auto [full_w, full_h] = full_size(s, ref_w, ref_h);
    if (s.points.value.is_array())
        for (const Json& entry : s.points.value) {
            const SamplingPoint p = sampling_point_from_json(entry);
            if (is_point_valid(p.x, p.y, s.region_geometry, full_w, full_h)) return std::nullopt;
        }
    return "Manual sampling needs at least one sampling point inside the picture and its region";
}

std::vector<SamplingPoint> choose_points(const SamplingOptions& s, int ref_w, int ref_h) {
    const long long wanted = s.region_count.get();
    const auto [full_w, full_h] = full_size(s, ref_w, ref_h);
    PointRules rules;
    // Only the exact text "manual" switches the random points off; the other rules keep their
    // defaults, console lines included.
    rules.manual_only = s.mode.value == "manual";
    return choose_points(s.points.value, s.region_geometry, wanted,
                         full_w, full_h, rules, s.draw_seed);
}

namespace {

// Px must match the picture's depth, since rows are read through a pointer of that type. The
// square around the disk is clipped to the picture, then each pixel is tested by its squared
// distance: radius 2 keeps (2, 0) with 4 <= 4, drops (2, 1) with 5, and covers 13 pixels in all.
template <class Px>
void accumulate_disk(const cv::Mat& img, int cx, int cy, int r, PixelSums& acc) {
    const int w = img.cols, h = img.rows, ch = img.channels();
    const long long r2 = static_cast<long long>(r) * r;
    const int y0 = std::max(0, cy - r), y1 = std::min(h - 1, cy + r);
    const int x0 = std::max(0, cx - r), x1 = std::min(w - 1, cx + r);
    for (int y = y0; y <= y1; ++y) {
        const Px* row = img.ptr<Px>(y);
        const long long dy2 = static_cast<long long>(y - cy) * (y - cy);
        for (int x = x0; x <= x1; ++x) {
            if (static_cast<long long>(x - cx) * (x - cx) + dy2 > r2) continue;
            const Px* px = row + static_cast<size_t>(x) * ch;
            // Only alpha 0 is left out; a partly transparent pixel counts in full.
            if (ch == 4 && px[3] == 0) continue;
            acc.add(px);
        }
    }
}

}  // namespace

void check_measurable(const cv::Mat& img) {
    if (img.empty() || (img.depth() != CV_8U && img.depth() != CV_16U) ||
        (img.channels() != 3 && img.channels() != 4))
        throw std::invalid_argument("region_stats needs an 8- or 16-bit BGR or BGRA image");
}

Triple lab_of_mean(const RegionStats& s, LabPrecision precision) {
    if (precision == LabPrecision::Exact)
        return xyz_to_lab(srgb_to_xyz(s.rgb01), WHITE_POINTS[0].xyz);
    wait_for_lab_tables();
    cv::Mat px(1, 1, CV_8UC3), lab;
    auto& v = px.at<cv::Vec3b>(0, 0);
    // The cast drops the fraction, so a mean of 199.9 becomes 199; the index 2 - c turns R, G, B
    // into the B, G, R order that the conversion expects.
    for (int c = 0; c < 3; ++c) v[2 - c] = static_cast<uchar>(std::clamp(s.rgb255[c], 0.0, 255.0));
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    const auto& l8 = lab.at<cv::Vec3b>(0, 0);
    // The result moves in steps: about 0.39 in L* and whole units in a* and b*, with 128 standing
    // for zero.
    return {l8[0] * 100.0 / 255.0, l8[1] - 128.0, l8[2] - 128.0};
}

RegionStats stats_of(const PixelSums& acc, int full_scale, LabPrecision precision) {
    // An empty patch is one black pixel: sums stay 0.
    const long long n = acc.n == 0 ? 1 : acc.n;
    const double scale = static_cast<double>(full_scale);
    RegionStats s;
    for (int c = 0; c < 3; ++c) {
        const double mean = static_cast<double>(acc.sum[c]) / static_cast<double>(n);
        s.rgb01[c] = mean / scale;
        // An 8-bit mean is taken directly, because dividing and multiplying by 255 could leave 200
        // slightly below itself, and lab_of_mean would then truncate it to 199.
        s.rgb255[c] = full_scale == 255 ? mean : s.rgb01[c] * 255.0;
        // The variance is (n * sum of squares - squared sum) / n², with the numerator exact in 128
        // bits, so a uniform patch has a spread of exactly 0. Values 100 and 200 give 2 * 50000 -
        // 90000 = 10000, divided by 4 is 2500, so the spread is 50, stored as 50/255 = 0.196.
        const __int128 num =
            static_cast<__int128>(n) * acc.sq[c] - static_cast<__int128>(acc.sum[c]) * acc.sum[c];
        const double var = static_cast<double>(num) / (static_cast<double>(n) * n);
        s.rgb_std[c] = std::sqrt(std::max(0.0, var)) / scale;
    }
    // Needs rgb01 and rgb255 filled in by the loop above, as the precision decides which of them
    // is read.
    s.lab = lab_of_mean(s, precision);
    s.xyz = srgb_to_xyz(s.rgb01);
    s.cmyk = rgb_to_cmyk(s.rgb01);
    return s;
}

RegionStats region_stats(const cv::Mat& img, int cx, int cy, int r, LabPrecision precision) {
    check_measurable(img);
    const int w = img.cols, h = img.rows;
    // The upper bound wins when the image is narrower than the disk.
    cx = std::min(std::max(cx, r), w - 1 - r);
    cy = std::min(std::max(cy, r), h - 1 - r);

    PixelSums acc;
    const bool wide = img.depth() == CV_16U;
    if (wide)
        accumulate_disk<ushort>(img, cx, cy, r, acc);
    else
        accumulate_disk<uchar>(img, cx, cy, r, acc);
    RegionStats s = stats_of(acc, wide ? 65535 : 255, precision);
    // Records the centre actually measured, which differs from the requested one when it was
    // clamped.
    s.cx = cx, s.cy = cy, s.r = r;
    return s;
}

cv::Mat overlay_circles(const cv::Mat& img, const std::vector<SamplingPoint>& points, int r) {
    cv::Mat out = img.clone();
    const bool four = out.channels() == 4;
    int k = 0;
    for (const auto& p : points) {
        ++k;
        // Scalars are in B, G, R order; on four channels the alpha of 255 keeps the marks opaque.
        const cv::Scalar colour = p.is_manual ? cv::Scalar(94, 197, 34, four ? 255 : 0)
                                              : cv::Scalar(22, 115, 249, four ? 255 : 0);
        const cv::Scalar white(255, 255, 255, four ? 255 : 0);
        const cv::Point c(p.x, p.y);
        cv::circle(out, c, r + 2, colour, 3);
        cv::circle(out, c, r, colour, 2);
        cv::circle(out, c, 4, colour, -1);
        const std::string label = std::to_string(k);
        const cv::Point org(p.x + 8, p.y - 8);
        // The thicker white text goes first and forms a rim around the coloured number; in the
        // reverse order it would cover it.
        cv::putText(out, label, org, cv::FONT_HERSHEY_SIMPLEX, 0.8, white, 4);
        cv::putText(out, label, org, cv::FONT_HERSHEY_SIMPLEX, 0.8, colour, 2);
    }
    return out;
}

}  // namespace tintora::color_unit
