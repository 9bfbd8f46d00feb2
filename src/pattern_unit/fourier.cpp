// The 2-D spectrum of one image and its strongest periodic components.
#include "pattern_unit/fourier_texture.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "pattern_unit/image_ops.hpp"

namespace tintora::pattern_unit {

namespace {

using Complex = std::complex<double>;

// Rows handed to one worker of a row-wise transform.
constexpr int kStripRows = 16;
// OpenCV's mixed-radix transform is fast for lengths whose prime factors are small; a length
// with a larger prime factor costs O(n·p) per row, so those go through Bluestein's transform.
constexpr int kMaxDirectPrime = 31;

constexpr int kFourierPeaks = 5;
constexpr double kPeakFloor = 1e-6;

int largest_prime_factor(int n) {
    int largest = 1;
    for (int p = 2; static_cast<long long>(p) * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? std::max(largest, n) : largest;
}

// Transforms of one length: OpenCV's own when the length factors into small primes, else
// Bluestein's chirp transform, X_k = w_k · Σ_j (x_j w_j) · conj(w_{k−j}) with w_k = exp(−iπk²/n),
// whose convolution runs through transforms of a fast length M ≥ 2n − 1.
class RowTransform {
  public:
    explicit RowTransform(int n) : n_(n), direct_(largest_prime_factor(n) <= kMaxDirectPrime) {
        if (direct_) return;
        m_ = cv::getOptimalDFTSize(2 * n - 1);
        w_.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            // k² mod 2n keeps the angle exact for long rows.
            const long long k2 = (static_cast<long long>(k) * k) % (2LL * n);
            const double a = -std::numbers::pi * static_cast<double>(k2) / n;
            w_[static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
        }
        b_ = cv::Mat::zeros(1, m_, CV_64FC2);
        auto* pb = b_.ptr<Complex>(0);
        pb[0] = std::conj(w_[0]);
        for (int k = 1; k < n; ++k) {
            pb[k] = std::conj(w_[static_cast<std::size_t>(k)]);
            pb[m_ - k] = pb[k];
        }
        cv::dft(b_, b_, cv::DFT_ROWS);
    }

    bool direct() const { return direct_; }

    // Forward transform of every row of `rows` (CV_64FC2, n columns), in place, on this thread.
    void apply(cv::Mat& rows) const {
        if (n_ <= 1) return;
        if (direct_) {
            cv::dft(rows, rows, cv::DFT_ROWS);
            return;
        }
        cv::Mat buf = cv::Mat::zeros(rows.rows, m_, CV_64FC2);
        const auto* w = w_.data();
        for (int y = 0; y < rows.rows; ++y) {
            const auto* src = rows.ptr<Complex>(y);
            auto* dst = buf.ptr<Complex>(y);
            for (int k = 0; k < n_; ++k) dst[k] = src[k] * w[k];
        }
        cv::dft(buf, buf, cv::DFT_ROWS);
        const auto* q = b_.ptr<Complex>(0);
        for (int y = 0; y < buf.rows; ++y) {
            auto* p = buf.ptr<Complex>(y);
            for (int k = 0; k < m_; ++k) p[k] *= q[k];
        }
        cv::dft(buf, buf, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
        for (int y = 0; y < rows.rows; ++y) {
            auto* dst = rows.ptr<Complex>(y);
            const auto* src = buf.ptr<Complex>(y);
            for (int k = 0; k < n_; ++k) dst[k] = src[k] * w[k];
        }
    }

  private:
    int n_ = 0;
    bool direct_ = true;
    int m_ = 0;
    std::vector<Complex> w_;
    cv::Mat b_;
};

// Row pass over strips of rows, in parallel, from a CV_64F (real) or CV_64FC2 source into the
// CV_64FC2 `dst`.
void dft_rows(const cv::Mat& src, cv::Mat& dst) {
    const RowTransform t(src.cols);
    const bool real = src.channels() == 1;
    dst.create(src.size(), CV_64FC2);
    cv::parallel_for_(
        cv::Range(0, (src.rows + kStripRows - 1) / kStripRows), [&](const cv::Range& r) {
            cv::Mat strip;
            for (int s = r.start; s < r.end; ++s) {
                const int y0 = s * kStripRows, y1 = std::min(src.rows, y0 + kStripRows);
                const cv::Mat in = src.rowRange(y0, y1);
                if (real && t.direct()) {
                    // Real rows: OpenCV's real transform fills in the conjugate half itself.
                    cv::dft(in, strip, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
                } else if (real) {
                    const cv::Mat planes[2] = {in, cv::Mat::zeros(in.size(), CV_64F)};
                    cv::merge(planes, 2, strip);
                    t.apply(strip);
                } else {
                    in.copyTo(strip);
                    t.apply(strip);
                }
                strip.copyTo(dst.rowRange(y0, y1));
            }
        });
}

// Column pass: blocks of columns are transposed (small, cache-friendly), transformed as rows and
// put back, in parallel.
void dft_cols(cv::Mat& c) {
    const RowTransform t(c.rows);
    constexpr int kBlock = 16;
    cv::parallel_for_(cv::Range(0, (c.cols + kBlock - 1) / kBlock), [&](const cv::Range& r) {
        cv::Mat tb;
        for (int s = r.start; s < r.end; ++s) {
            const int x0 = s * kBlock, x1 = std::min(c.cols, x0 + kBlock);
            cv::Mat block = c.colRange(x0, x1);
            cv::transpose(block, tb);
            t.apply(tb);
            cv::transpose(tb, block);
        }
    });
}

}  // namespace

cv::Mat dft2(const cv::Mat& src, bool inverse) {
    if (src.empty() || (src.type() != CV_64FC1 && src.type() != CV_64FC2)) {
        throw std::invalid_argument("dft2: expected a non-empty CV_64F or CV_64FC2 matrix");
    }
    // The inverse is the conjugate of the forward transform of the conjugate, scaled; a real
    // input is its own conjugate.
    cv::Mat in = src;
    if (inverse && src.channels() == 2) {
        cv::Mat planes[2];
        cv::split(src, planes);
        planes[1] = -planes[1];
        cv::merge(planes, 2, in);
    }
    cv::Mat c;
    dft_rows(in, c);
    dft_cols(c);
    if (inverse) {
        const double scale = 1.0 / (static_cast<double>(c.rows) * c.cols);
        c.forEach<cv::Vec2d>([scale](cv::Vec2d& z, const int*) {
            z[0] *= scale;
            z[1] *= -scale;
        });
    }
    return c;
}

FourierAnalysis fourier_domain_analysis(const cv::Mat& img_bgr) {
    cv::Mat g64;
    gray_of(img_bgr, "fourier_domain_analysis").convertTo(g64, CV_64F);
    const int h = g64.rows, w = g64.cols;

    const int cy = h / 2, cx = w / 2;
    cv::Mat spectrum = dft2(g64);
    g64.release();
    // Magnitude and its logarithm written straight into the centred (fftshift) positions. The
    // magnitude is only searched for peaks, so the search blanks it in place.
    cv::Mat work(h, w, CV_64F);
    FourierAnalysis out;
    out.log_magnitude.create(h, w, CV_64F);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = spectrum.ptr<double>(y);
            const int ty = (y + cy) % h;
            double* m = work.ptr<double>(ty);
            double* l = out.log_magnitude.ptr<double>(ty);
            for (int x = 0; x < w; ++x) {
                const int tx = (x + cx) % w;
                const double v = std::sqrt(s[2 * x] * s[2 * x] + s[2 * x + 1] * s[2 * x + 1]);
                m[tx] = v;
                l[tx] = std::log1p(v);
            }
        }
    });
    spectrum.release();
    out.center = {cx, cy};
    out.shape = {h, w};

    // The mean and the lowest frequencies would always win; blank them.
    {
        const int ya = std::max(0, cy - 2), yb = std::min(h, cy + 3);
        const int xa = std::max(0, cx - 2), xb = std::min(w, cx + 3);
        work(cv::Rect(xa, ya, xb - xa, yb - ya)).setTo(0.0);
    }
    for (int i = 0; i < kFourierPeaks; ++i) {
        double best = 0.0;
        cv::Point loc;
        cv::minMaxLoc(work, nullptr, &best, nullptr, &loc);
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
