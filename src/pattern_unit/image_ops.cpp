/*
 * Turns 8-bit gray images into Sobel magnitudes and one-channel matrices into 8-bit pictures,
 * working on bands or rows in parallel. A magnitude can be kept as a map, handed out row by row or
 * reduced to its two extremes. The 8-bit version makes two passes: the range first, because the
 * scale depends on the whole image, then the rows, scaled and truncated as they arrive. Workers
 * write to separate rows or slots, and the one shared pair of extremes is guarded by a mutex.
 */
#include "pattern_unit/image_ops.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {

// The band count is rounded up, so the last band may be short: 150 rows give (150 + 63) / 64 = 3
// bands, [0, 64), [64, 128) and [128, 150). With 0 rows f is not called. Bands may run at the same
// time, so f must write only to its own rows or take a lock.
void for_row_bands(int rows, const std::function<void(int y0, int y1)>& f) {
    cv::parallel_for_(cv::Range(0, (rows + kBandRows - 1) / kBandRows), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) f(b * kBandRows, std::min(rows, (b + 1) * kBandRows));
    });
}

cv::Mat sobel_magnitude(const cv::Mat& gray8) {
    if (gray8.type() != CV_8UC1) {
        throw std::invalid_argument("sobel_magnitude: 8-bit gray expected");
    }
    cv::Mat mag(gray8.size(), CV_64F);
    for_row_bands(gray8.rows, [&](int y0, int y1) {
        // |d| ≤ 4 × 255 for kernel 3: 16 bits hold the exact derivatives.
        cv::Mat gx, gy;
        const cv::Mat band = gray8.rowRange(y0, y1);
        cv::Sobel(band, gx, CV_16S, 1, 0, 3);
        cv::Sobel(band, gy, CV_16S, 0, 1, 3);
        for (int y = 0; y < band.rows; ++y) {
            const short* a = gx.ptr<short>(y);
            const short* b = gy.ptr<short>(y);
            double* m = mag.ptr<double>(y0 + y);
            for (int x = 0; x < gray8.cols; ++x) {
                const double u = a[x], v = b[x];
                m[x] = std::sqrt(u * u + v * v);
            }
        }
    });
    return mag;
}

// Does no type check: gray8 must be one-channel 8-bit, which sobel_magnitude_u8 has ensured by its
// earlier range pass. Rows arrive in order on the calling thread, and mag is one buffer
// overwritten for the next row, so the callback must use it before returning.
void sobel_magnitude_rows(const cv::Mat& gray8, int y0, int y1,
                          const std::function<void(int y, const double* mag)>& row) {
    cv::Mat gx, gy;
    const cv::Mat band = gray8.rowRange(y0, y1);
    cv::Sobel(band, gx, CV_16S, 1, 0, 3);
    cv::Sobel(band, gy, CV_16S, 0, 1, 3);
    std::vector<double> mag(static_cast<std::size_t>(gray8.cols));
    for (int y = 0; y < band.rows; ++y) {
        const short* a = gx.ptr<short>(y);
        const short* b = gy.ptr<short>(y);
        for (int x = 0; x < gray8.cols; ++x) {
            const double u = a[x], v = b[x];
            mag[static_cast<std::size_t>(x)] = std::sqrt(u * u + v * v);
        }
        row(y0 + y, mag.data());
    }
}

std::pair<double, double> sobel_magnitude_range(const cv::Mat& gray8) {
    if (gray8.type() != CV_8UC1) {
        throw std::invalid_argument("sobel_magnitude_range: 8-bit gray expected");
    }
    // The square root is monotonic: the extremes of the magnitude are those of gx² + gy².
    std::mutex lock;
    int lo = std::numeric_limits<int>::max(), hi = 0;
    for_row_bands(gray8.rows, [&](int y0, int y1) {
        cv::Mat gx, gy;
        const cv::Mat band = gray8.rowRange(y0, y1);
        cv::Sobel(band, gx, CV_16S, 1, 0, 3);
        cv::Sobel(band, gy, CV_16S, 0, 1, 3);
        int blo = std::numeric_limits<int>::max(), bhi = 0;
        for (int y = 0; y < band.rows; ++y) {
            const short* a = gx.ptr<short>(y);
            const short* b = gy.ptr<short>(y);
            for (int x = 0; x < gray8.cols; ++x) {
                // At most 2 × 1020² = 2,080,800, far inside int, so the search stays in exact
                // integers.
                const int q = a[x] * a[x] + b[x] * b[x];
                blo = std::min(blo, q);
                bhi = std::max(bhi, q);
            }
        }
        // Taken once per band, after the pixel loop, so workers seldom wait for each other.
        const std::lock_guard<std::mutex> guard(lock);
        lo = std::min(lo, blo);
        hi = std::max(hi, bhi);
    });
    return {std::sqrt(static_cast<double>(lo)), std::sqrt(static_cast<double>(hi))};
}

// For lo = 20, hi = 120 and range 255 the scale is 2.55 and the shift -51, so 70 becomes 127.5 and
// is later cut to 127. A spread of DBL_EPSILON or less gives scale 0, which avoids dividing by
// zero and sends a flat input to 0.
std::pair<double, double> minmax_scale(double lo, double hi, double range) {
    const double scale = range * (hi - lo > DBL_EPSILON ? 1.0 / (hi - lo) : 0.0);
    return {scale, -lo * scale};
}

cv::Mat sobel_magnitude_u8(const cv::Mat& gray8) {
    const auto [lo, hi] = sobel_magnitude_range(gray8);
    const auto [scale, shift] = minmax_scale(lo, hi, 255.0);
    cv::Mat out(gray8.size(), CV_8UC1);
    // Named again in the capture list because C++17 lambdas cannot capture structured bindings
    // directly.
    for_row_bands(gray8.rows, [&, scale = scale, shift = shift](int y0, int y1) {
        sobel_magnitude_rows(gray8, y0, y1, [&](int y, const double* m) {
            uchar* d = out.ptr<uchar>(y);
            for (int x = 0; x < gray8.cols; ++x) d[x] = truncate_u8(m[x] * scale + shift);
        });
    });
    return out;
}

std::pair<double, double> parallel_extremes(const cv::Mat& m64) {
    // One slot per row: workers need no lock, and the slots are merged after the loop.
    std::vector<std::pair<double, double>> rows(static_cast<std::size_t>(m64.rows));
    cv::parallel_for_(cv::Range(0, m64.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = m64.ptr<double>(y);
            double a = s[0], b = s[0];
            for (int x = 1; x < m64.cols; ++x) {
                a = std::min(a, s[x]);
                b = std::max(b, s[x]);
            }
            rows[static_cast<std::size_t>(y)] = {a, b};
        }
    });
    double lo = rows[0].first, hi = rows[0].second;
    for (const auto& [a, b] : rows) {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    return {lo, hi};
}

cv::Mat normalize_to_u8(const cv::Mat& m64) {
    if (m64.type() != CV_64FC1) throw std::invalid_argument("normalize_to_u8: CV_64F expected");
    // Must come before parallel_extremes, which reads the first row and its first value.
    if (m64.empty()) return cv::Mat(m64.size(), CV_8UC1);
    const auto [lo, hi] = parallel_extremes(m64);
    // The scale and shift of cv::normalize, so the truncated values agree with it.
    const auto [scale, shift] = minmax_scale(lo, hi, 255.0);
    cv::Mat out(m64.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, m64.rows), [&, scale = scale, shift = shift](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = m64.ptr<double>(y);
            uchar* d = out.ptr<uchar>(y);
            for (int x = 0; x < m64.cols; ++x) d[x] = truncate_u8(s[x] * scale + shift);
        }
    });
    return out;
}

cv::Mat gray_of(const cv::Mat& img_bgr, const char* what) {
    if (img_bgr.empty() || img_bgr.depth() != CV_8U ||
        (img_bgr.channels() != 3 && img_bgr.channels() != 4)) {
        throw std::invalid_argument(std::string(what) +
                                    ": expected a non-empty 8-bit image with 3 or 4 channels");
    }
    cv::Mat gray;
    cv::cvtColor(composite_over_black(img_bgr), gray, cv::COLOR_BGR2GRAY);
    return gray;
}

}  // namespace tintora::pattern_unit
