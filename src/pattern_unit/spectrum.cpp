// 2-D discrete Fourier transforms: OpenCV's mixed-radix transform for lengths with small prime
// factors, Bluestein's chirp transform for the others, both passes in parallel.
#include "pattern_unit/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "pattern_unit/fourier_texture.hpp"

namespace tintora::pattern_unit {

namespace {

using Complex = std::complex<double>;

// Rows handed to one worker of a row-wise transform.
constexpr int kStripRows = 16;
// OpenCV's mixed-radix transform is fast for lengths whose prime factors are small; a length
// with a larger prime factor costs O(n·p) per row, so those go through Bluestein's transform.
constexpr int kMaxDirectPrime = 31;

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


RowSpectrum real_row_spectrum(int rows, int width, const RealRows& fill) {
    if (rows <= 0 || width <= 0) throw std::invalid_argument("real_row_spectrum: empty image");
    const RowTransform t(width);
    RowSpectrum out;
    out.width = width;
    out.full = !t.direct();
    const int kept = out.full ? width : width / 2 + 1;
    out.rows.create(rows, kept, CV_64FC2);
    cv::parallel_for_(cv::Range(0, (rows + kStripRows - 1) / kStripRows), [&](const cv::Range& r) {
        cv::Mat in, strip;
        for (int s = r.start; s < r.end; ++s) {
            const int y0 = s * kStripRows, y1 = std::min(rows, y0 + kStripRows);
            in.create(y1 - y0, width, CV_64F);
            fill(y0, in);
            if (t.direct()) {
                // OpenCV's real transform fills in the conjugate half itself, by copying.
                cv::dft(in, strip, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
            } else {
                const cv::Mat planes[2] = {in, cv::Mat::zeros(in.size(), CV_64F)};
                cv::merge(planes, 2, strip);
                t.apply(strip);
            }
            strip.colRange(0, kept).copyTo(out.rows.rowRange(y0, y1));
        }
    });
    return out;
}

RowSpectrum real_row_spectrum(const cv::Mat& gray8) {
    if (gray8.empty() || gray8.type() != CV_8UC1) {
        throw std::invalid_argument("real_row_spectrum: expected an 8-bit one-channel image");
    }
    return real_row_spectrum(gray8.rows, gray8.cols, [&](int y0, cv::Mat& strip) {
        gray8.rowRange(y0, y0 + strip.rows).convertTo(strip, CV_64F);
    });
}

void column_spectrum(const RowSpectrum& s, int x0, int x1,
                     const std::function<void(int xb, const cv::Mat& block)>& sink) {
    const int h = s.rows.rows, w = s.width;
    if (x0 < 0 || x1 > w || x0 >= x1) return;
    const RowTransform t(h);
    constexpr int kBlock = 16;
    cv::parallel_for_(cv::Range(0, (x1 - x0 + kBlock - 1) / kBlock), [&](const cv::Range& r) {
        cv::Mat tb;
        for (int b = r.start; b < r.end; ++b) {
            const int xb = x0 + b * kBlock, xe = std::min(x1, xb + kBlock);
            tb.create(xe - xb, h, CV_64FC2);
            Complex* dst[kBlock];
            for (int j = 0; j < xe - xb; ++j) dst[j] = tb.ptr<Complex>(j);
            // A real row's transform: X[w − x] is the conjugate of X[x].
            const int kept_end = s.full ? xe : std::min(xe, w / 2 + 1);
            for (int y = 0; y < h; ++y) {
                const Complex* src = s.rows.ptr<Complex>(y);
                int x = xb;
                for (; x < kept_end; ++x) dst[x - xb][y] = src[x];
                for (; x < xe; ++x) dst[x - xb][y] = std::conj(src[w - x]);
            }
            t.apply(tb);
            sink(xb, tb);
        }
    });
}

}  // namespace tintora::pattern_unit
