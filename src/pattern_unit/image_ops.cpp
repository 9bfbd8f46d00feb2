#include "pattern_unit/image_ops.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {

namespace {
// Rows per band: large enough to amortise a filter call, small enough to spread the work.
constexpr int kBandRows = 64;
}  // namespace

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

cv::Mat normalize_to_u8(const cv::Mat& m64) {
    if (m64.type() != CV_64FC1) throw std::invalid_argument("normalize_to_u8: CV_64F expected");
    double lo = 0, hi = 0;
    cv::minMaxLoc(m64, &lo, &hi);
    // The scale and shift of cv::normalize, so the truncated values agree with it.
    const double scale = 255.0 * (hi - lo > DBL_EPSILON ? 1.0 / (hi - lo) : 0.0);
    const double shift = -lo * scale;
    cv::Mat out(m64.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, m64.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = m64.ptr<double>(y);
            uchar* d = out.ptr<uchar>(y);
            for (int x = 0; x < m64.cols; ++x) {
                const double v = s[x] * scale + shift;
                d[x] = v >= 255.0 ? 255 : (v > 0.0 ? static_cast<uchar>(v) : 0);
            }
        }
    });
    return out;
}

cv::Mat complex_magnitude(const cv::Mat& c64) {
    if (c64.type() != CV_64FC2) throw std::invalid_argument("complex_magnitude: CV_64FC2 expected");
    cv::Mat mag(c64.size(), CV_64F);
    cv::parallel_for_(cv::Range(0, c64.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = c64.ptr<double>(y);
            double* m = mag.ptr<double>(y);
            for (int x = 0; x < c64.cols; ++x)
                m[x] = std::sqrt(s[2 * x] * s[2 * x] + s[2 * x + 1] * s[2 * x + 1]);
        }
    });
    return mag;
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
