// The 2-D spectrum of one image and its strongest periodic components.
#include "pattern_unit/fourier_texture.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/spectrum.hpp"

namespace tintora::pattern_unit {

namespace {

constexpr int kFourierPeaks = 5;
constexpr double kPeakFloor = 1e-6;

// The largest value of a CV_64F matrix and its first position in row order (minMaxLoc's
// answer), from the largest of every row; after a change only the changed rows are searched
// again (in parallel).
class RowMaxima {
  public:
    explicit RowMaxima(const cv::Mat& m) : m_(m), rows_(static_cast<std::size_t>(m.rows)) {
        update(0, m.rows);
    }

    void update(int y0, int y1) {
        cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                const double* p = m_.ptr<double>(y);
                int at = 0;
                for (int x = 1; x < m_.cols; ++x) {
                    if (p[x] > p[at]) at = x;
                }
                rows_[static_cast<std::size_t>(y)] = {p[at], at};
            }
        });
    }

    void largest(double& best, cv::Point& loc) const {
        int by = 0;
        for (int y = 1; y < m_.rows; ++y) {
            if (rows_[static_cast<std::size_t>(y)].first > rows_[static_cast<std::size_t>(by)].first)
                by = y;
        }
        best = rows_[static_cast<std::size_t>(by)].first;
        loc = {rows_[static_cast<std::size_t>(by)].second, by};
    }

  private:
    const cv::Mat& m_;
    std::vector<std::pair<double, int>> rows_;
};

}  // namespace

FourierAnalysis fourier_domain_analysis(const cv::Mat& img_bgr, const FourierOptions& options) {
    return fourier_from_gray(gray_of(img_bgr, "fourier_domain_analysis"), options);
}

FourierAnalysis fourier_from_gray(const cv::Mat& gray, const FourierOptions& options) {
    if (gray.empty() || gray.type() != CV_8UC1) {
        throw std::invalid_argument("fourier_domain_analysis: expected an 8-bit gray picture");
    }
    const int h = gray.rows, w = gray.cols;
    const int cy = h / 2, cx = w / 2;
    // Magnitude written straight into the centred (fftshift) positions, column by column as the
    // transform produces them; the complex spectrum is never held whole. The magnitude is only
    // searched for peaks, so the search blanks it in place.
    cv::Mat work(h, w, CV_64F);
    {
        const RowSpectrum rows = real_row_spectrum(gray);
        column_spectrum(rows, 0, w, [&](int xb, const cv::Mat& block) {
            // Row by row of the output (the block is small and cached; the picture is not).
            for (int y = 0; y < h; ++y) {
                double* m = work.ptr<double>((y + cy) % h);
                for (int j = 0; j < block.rows; ++j) {
                    const double* s = block.ptr<double>(j) + 2 * y;
                    m[(xb + j + cx) % w] = std::sqrt(s[0] * s[0] + s[1] * s[1]);
                }
            }
        });
    }
    FourierAnalysis out;
    if (options.log_magnitude) {
        out.log_magnitude.create(h, w, CV_64F);
        cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                const double* m = work.ptr<double>(y);
                double* l = out.log_magnitude.ptr<double>(y);
                for (int x = 0; x < w; ++x) l[x] = std::log1p(m[x]);
            }
        });
    }
    out.center = {cx, cy};
    out.shape = {h, w};

    // The mean and the lowest frequencies would always win; blank them.
    {
        const int ya = std::max(0, cy - 2), yb = std::min(h, cy + 3);
        const int xa = std::max(0, cx - 2), xb = std::min(w, cx + 3);
        work(cv::Rect(xa, ya, xb - xa, yb - ya)).setTo(0.0);
    }
    RowMaxima maxima(work);
    for (int i = 0; i < kFourierPeaks; ++i) {
        double best = 0.0;
        cv::Point loc;
        maxima.largest(best, loc);
        if (best < kPeakFloor) break;
        // Integer offsets: a peak on the centre row has angle 0 or +180, never −0 or −180.
        const int dx = loc.x - cx, up = cy - loc.y;
        FourierPeak p;
        p.radius = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(up) * up);
        p.angle =
            std::atan2(static_cast<double>(up), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
        p.magnitude = best;  // never blanked before: blanked values lie below the floor
        p.px = loc.x;
        p.py = loc.y;
        out.peaks.push_back(p);
        const int r = std::max(3, static_cast<int>(p.radius * 0.15));
        const int ya = std::max(0, loc.y - r), yb = std::min(h, loc.y + r + 1);
        const int xa = std::max(0, loc.x - r), xb = std::min(w, loc.x + r + 1);
        work(cv::Rect(xa, ya, xb - xa, yb - ya)).setTo(0.0);
        maxima.update(ya, yb);
    }
    if (!out.peaks.empty()) {
        // Frequencies per axis: a cell of the spectrum is 1 / width cycles per pixel along x and
        // 1 / height along y. Both are written in cells of the longer side n, so a square
        // picture gives exactly the radius and angle of its peak: period = n / r, where
        // r = √((Δcolumn · n / width)² + (Δrow · n / height)²), i.e. 1 / √(fx² + fy²).
        const FourierPeak& p = out.peaks.front();
        const double n = std::max(h, w);
        const double ux = (p.px - cx) * (n / w), uy = (cy - p.py) * (n / h);
        const double r1 = std::sqrt(ux * ux + uy * uy);
        out.fundamental_period = r1 > 0 ? 1.0 / (r1 / n) : 0.0;
        out.dominant_orientation = std::atan2(uy, ux) * 180.0 / std::numbers::pi;
    }
    std::vector<double> radii;
    for (const auto& p : out.peaks) {
        if (p.radius > 0) radii.push_back(p.radius);
    }
    if (out.peaks.size() >= 2 && radii.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(radii.begin(), radii.end());
        out.anisotropy = *hi / *lo;
    }
    return out;
}

}  // namespace tintora::pattern_unit
