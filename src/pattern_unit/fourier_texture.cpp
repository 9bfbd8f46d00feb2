/*
 * Turns an 8-bit colour image into gray and analyses it two ways: spectral peaks from a 2-D
 * Fourier transform, and texture properties from gray-level co-occurrence counts, with charts for
 * both. The transform is a row pass that allocates the complex result, followed by a column pass
 * that works in place on it. Each pass builds one RowTransform for its length and shares it among
 * parallel workers, which can do so because applying it is const. The result records carry
 * matrices, peaks and averages on to the plotting functions, which read them without computing the
 * analysis again.
 */
#include "pattern_unit/fourier_texture.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "pattern_unit/similarity.hpp"

namespace tintora::pattern_unit {

namespace {

using Complex = std::complex<double>;

// Rows handed to one worker of a row-wise transform.
constexpr int kStripRows = 16;
// OpenCV's mixed-radix transform is fast for lengths whose prime factors are small; a length
// with a larger prime factor costs O(n·p) per row, so those go through Bluestein's transform.
constexpr int kMaxDirectPrime = 31;

// Upper bound on recorded peaks; the search ends earlier once what is left falls below kPeakFloor.
constexpr int kFourierPeaks = 5;
// Absolute floor, compared with the raw magnitude and not with its logarithm. The forward
// transform is unscaled, so magnitudes grow with the image area while this limit stays put.
constexpr double kPeakFloor = 1e-6;
// Has to agree with the gray / 4 table in glcm_texture_analysis, whose largest entry is 63. A
// quantised value of 64 or more would index past the histogram in glcm_counts.
constexpr int kGlcmLevels = 64;
constexpr int kChartDpi = 180;

// Trial division that strips each factor as it is found, so the composite values of p never
// divide. For 62, p = 2 leaves 31, the loop stops at p = 6, and the leftover 31 is the answer. A
// length of 1 gives 1.
int largest_prime_factor(int n) {
    int largest = 1;
    // The product is widened before the comparison, so it cannot overflow int when n is near the
    // top of its range.
    for (int p = 2; static_cast<long long>(p) * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    // Whatever remains above 1 has no divisor up to its square root, so it is itself a prime
    // factor.
    return n > 1 ? std::max(largest, n) : largest;
}

// Transforms of one length: OpenCV's own when the length factors into small primes, else
// Bluestein's chirp transform, X_k = w_k · Σ_j (x_j w_j) · conj(w_{k−j}) with w_k = exp(−iπk²/n),
// whose convolution runs through transforms of a fast length M ≥ 2n − 1.
class RowTransform {
  public:
    // A direct length returns early and leaves the chirp tables empty. Otherwise everything that
    // depends on the length alone is computed here once, so apply() changes no member and several
    // threads can call it on one object.
    explicit RowTransform(int n) : n_(n), direct_(largest_prime_factor(n) <= kMaxDirectPrime) {
        if (direct_) return;
        // The lag k − j runs from −(n − 1) to n − 1, which is 2n − 1 distinct values. A shorter
        // cyclic convolution would fold some of them onto each other. For n = 37 the minimum is 73
        // and the fast length is 75.
        m_ = cv::getOptimalDFTSize(2 * n - 1);
        w_.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            // k² mod 2n keeps the angle exact for long rows.
            const long long k2 = (static_cast<long long>(k) * k) % (2LL * n);
            // Adding 2n to k² turns the angle by a full circle, so the reduced value gives the
            // same factor. With n = 37 and k = 10, 100 mod 74 = 26 and the angle is −26π/37.
            const double a = -std::numbers::pi * static_cast<double>(k2) / n;
            w_[static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
        }
        // Starts at zero because the entries between the positive and the wrapped negative lags
        // must stay empty.
        b_ = cv::Mat::zeros(1, m_, CV_64FC2);
        auto* pb = b_.ptr<Complex>(0);
        pb[0] = std::conj(w_[0]);
        // Negative lags sit at the end of the cyclic buffer, and since k² is even they hold the
        // same values as the positive ones. For n = 37 and M = 75 the front fills 0 to 36 and the
        // tail 39 to 74, so the two never overlap.
        for (int k = 1; k < n; ++k) {
            pb[k] = std::conj(w_[static_cast<std::size_t>(k)]);
            pb[m_ - k] = pb[k];
        }
        // The filter is stored already transformed, which saves one transform per call of apply().
        cv::dft(b_, b_, cv::DFT_ROWS);
    }

    bool direct() const { return direct_; }

    // Forward transform of every row of `rows` (CV_64FC2, n columns), in place, on this thread.
    void apply(cv::Mat& rows) const {
        // A transform of length 1 is the identity, so the data can stay as it is.
        if (n_ <= 1) return;
        if (direct_) {
            cv::dft(rows, rows, cv::DFT_ROWS);
            return;
        }
        // The columns from n to M − 1 stay zero; this padding makes the first n outputs of the
        // cyclic convolution equal to those of the linear one.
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
        // The scale flag divides each row by its length M, which cancels the growth from the two
        // unscaled transforms. The net result is therefore an unscaled forward transform, just
        // like the direct path.
        cv::dft(buf, buf, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
        for (int y = 0; y < rows.rows; ++y) {
            auto* dst = rows.ptr<Complex>(y);
            const auto* src = buf.ptr<Complex>(y);
            // The second chirp factor completes X_k. Outputs from n upwards are by-products of the
            // padding and are dropped.
            for (int k = 0; k < n_; ++k) dst[k] = src[k] * w[k];
        }
    }

  private:
    int n_ = 0;
    bool direct_ = true;
    // Convolution length M; remains 0 when the direct path is used.
    int m_ = 0;
    // Chirp factors w_k for k from 0 to n − 1, applied once before and once after the convolution.
    std::vector<Complex> w_;
    // Transform of the conjugate chirp, one row of M values.
    cv::Mat b_;
};

// Row pass over strips of rows, in parallel, from a CV_64F (real) or CV_64FC2 source into the
// CV_64FC2 `dst`.
void dft_rows(const cv::Mat& src, cv::Mat& dst) {
    const RowTransform t(src.cols);
    const bool real = src.channels() == 1;
    // Allocated before the workers start, so each of them can write its own rows without a lock.
    dst.create(src.size(), CV_64FC2);
    cv::parallel_for_(
        cv::Range(0, (src.rows + kStripRows - 1) / kStripRows), [&](const cv::Range& r) {
            cv::Mat strip;
            for (int s = r.start; s < r.end; ++s) {
                // The last strip may be short: 50 rows make 4 strips, and the fourth covers rows
                // 48 and 49.
                const int y0 = s * kStripRows, y1 = std::min(src.rows, y0 + kStripRows);
                const cv::Mat in = src.rowRange(y0, y1);
                if (real && t.direct()) {
                    // Real rows: OpenCV's real transform fills in the conjugate half itself.
                    cv::dft(in, strip, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
                } else if (real) {
                    // Bluestein's path works on complex rows, so a real strip first gets an
                    // imaginary plane of zeros.
                    const cv::Mat planes[2] = {in, cv::Mat::zeros(in.size(), CV_64F)};
                    cv::merge(planes, 2, strip);
                    t.apply(strip);
                } else {
                    // apply() overwrites its argument, so the strip is copied rather than
                    // transformed inside the caller's matrix.
                    in.copyTo(strip);
                    t.apply(strip);
                }
                // The row range already has the strip's size and type, so the copy writes through
                // into dst instead of allocating a new matrix.
                strip.copyTo(dst.rowRange(y0, y1));
            }
        });
}

// Column pass: blocks of columns are transposed (small, cache-friendly), transformed as rows and
// put back, in parallel.
void dft_cols(cv::Mat& c) {
    // The transform length is the number of rows here, because each column becomes a row after the
    // transpose.
    const RowTransform t(c.rows);
    constexpr int kBlock = 16;
    cv::parallel_for_(cv::Range(0, (c.cols + kBlock - 1) / kBlock), [&](const cv::Range& r) {
        cv::Mat tb;
        for (int s = r.start; s < r.end; ++s) {
            const int x0 = s * kBlock, x1 = std::min(c.cols, x0 + kBlock);
            cv::Mat block = c.colRange(x0, x1);
            cv::transpose(block, tb);
            t.apply(tb);
            // block is a view into c with matching size and type, so transposing back lands in c
            // itself. Blocks cover disjoint columns and need no lock.
            cv::transpose(tb, block);
        }
    });
}

// Shared entry step of both analyses. The check comes before any conversion, and `what` puts the
// caller's name into the error message.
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

// Pair counts of one offset (dy, dx) on the quantised image.
cv::Mat glcm_counts(const cv::Mat& q, int dy, int dx) {
    // Limits the first pixel so that its partner at (y + dy, x + dx) stays inside the image. For
    // dy = −1 the rows start at 1, and for dx = 1 the columns stop one before the end.
    const int y0 = std::max(0, -dy), y1 = std::min(q.rows, q.rows - dy);
    const int x0 = std::max(0, -dx), x1 = std::min(q.cols, q.cols - dx);
    cv::Mat total = cv::Mat::zeros(kGlcmLevels, kGlcmLevels, CV_64F);
    if (y1 <= y0 || x1 <= x0) return total;
    cv::Mutex lock;
    cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& r) {
        // Each worker counts into its own integer table, so the inner loop runs without locking;
        // the lock is taken once per range for the merge.
        std::vector<long long> h(kGlcmLevels * kGlcmLevels, 0);
        for (int y = r.start; y < r.end; ++y) {
            const uchar* a = q.ptr<uchar>(y);
            const uchar* b = q.ptr<uchar>(y + dy);
            // A pair of levels maps to one flat index: 3 next to 5 gives 3 · 64 + 5 = 197, which
            // is row 3, column 5 of the matrix.
            for (int x = x0; x < x1; ++x)
                ++h[static_cast<std::size_t>(a[x] * kGlcmLevels + b[x + dx])];
        }
        cv::AutoLock guard(lock);
        auto* t = total.ptr<double>(0);
        for (std::size_t i = 0; i < h.size(); ++i) t[i] += static_cast<double>(h[i]);
    });
    return total;
}

// Symmetric, normalised co-occurrence matrix of one offset.
cv::Mat glcm_matrix_of(const cv::Mat& q, int dy, int dx) {
    const cv::Mat counts = glcm_counts(q, dy, dx);
    // Adding the transpose counts each pair in both directions, so (i, j) and (j, i) end up equal
    // and the opposite offset needs no pass of its own.
    cv::Mat sym = counts + counts.t();
    const double sum = cv::sum(sym)[0];
    // An image too small for the offset has no pairs; its matrix stays all zero.
    if (sum > 0) sym /= sum;
    return sym;
}

// Expects a matrix that sums to 1, since the weighted sums are used directly as means and
// variances. An all-zero matrix yields zeros, except for correlation, which becomes 1.
GlcmProperties glcm_properties(const cv::Mat& p) {
    GlcmProperties out;
    double mu_i = 0, mu_j = 0;
    for (int i = 0; i < kGlcmLevels; ++i) {
        const double* row = p.ptr<double>(i);
        for (int j = 0; j < kGlcmLevels; ++j) {
            const double v = row[j];
            const double d = i - j;
            out.contrast += v * d * d;
            out.dissimilarity += v * std::abs(d);
            // The weight falls with the level difference: 1 on the diagonal, 0.5 one level away,
            // 0.2 two levels away.
            out.homogeneity += v / (1.0 + d * d);
            out.ASM += v * v;
            mu_i += i * v;
            mu_j += j * v;
        }
    }
    // Variances and covariance need the finished means, hence a second sweep over the matrix.
    double var_i = 0, var_j = 0, cov = 0;
    for (int i = 0; i < kGlcmLevels; ++i) {
        const double* row = p.ptr<double>(i);
        for (int j = 0; j < kGlcmLevels; ++j) {
            var_i += row[j] * (i - mu_i) * (i - mu_i);
            var_j += row[j] * (j - mu_j) * (j - mu_j);
            cov += row[j] * (i - mu_i) * (j - mu_j);
        }
    }
    out.energy = std::sqrt(out.ASM);
    const double sd = std::sqrt(var_i) * std::sqrt(var_j);
    // A single gray level has no variance: its pairs are perfectly (trivially) correlated.
    out.correlation = sd < 1e-15 ? 1.0 : cov / sd;
    return out;
}

}  // namespace

// Accepts a real or complex matrix of doubles and returns a complex one; other types and empty
// input throw. The 2-D transform separates into independent rows and then independent columns.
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
    // Finishes the inverse in one sweep: both parts are scaled and the imaginary sign is flipped
    // for the outer conjugate. A 2 × 3 matrix is scaled by 1/6, while a forward transform is left
    // unscaled.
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
    const cv::Mat spectrum = dft2(g64);
    // Magnitude and its logarithm written straight into the centred (fftshift) positions.
    cv::Mat mag(h, w, CV_64F);
    FourierAnalysis out;
    out.log_magnitude.create(h, w, CV_64F);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* s = spectrum.ptr<double>(y);
            // Moves frequency 0 to row h / 2. With h = 5, rows 0 to 4 go to 2, 3, 4, 0, 1. The
            // mapping is one to one, so parallel workers write to different rows.
            const int ty = (y + cy) % h;
            double* m = mag.ptr<double>(ty);
            double* l = out.log_magnitude.ptr<double>(ty);
            for (int x = 0; x < w; ++x) {
                const int tx = (x + cx) % w;
                // Real and imaginary parts are interleaved, so column x occupies entries 2x and 2x
                // + 1.
                const double v = std::sqrt(s[2 * x] * s[2 * x] + s[2 * x + 1] * s[2 * x + 1]);
                m[tx] = v;
                l[tx] = std::log1p(v);
            }
        }
    });
    // Mind the order: the centre is stored as (x, y), the shape as (rows, columns).
    out.center = {cx, cy};
    out.shape = {h, w};

    // The mean and the lowest frequencies would always win; blank them.
    cv::Mat work = mag.clone();
    {
        // Blanks a 5 × 5 square around the centre, clipped to the spectrum. If both sides are 5 or
        // less, this covers everything and no peaks are found.
        const int ya = std::max(0, cy - 2), yb = std::min(h, cy + 3);
        const int xa = std::max(0, cx - 2), xb = std::min(w, cx + 3);
        work(cv::Rect(xa, ya, xb - xa, yb - ya)).setTo(0.0);
    }
    for (int i = 0; i < kFourierPeaks; ++i) {
        double best = 0.0;
        cv::Point loc;
        // A real image has a point-symmetric spectrum, so a peak usually has a mirror partner of
        // equal strength. The partner is not removed together with the peak and can take a further
        // slot.
        cv::minMaxLoc(work, nullptr, &best, nullptr, &loc);
        if (best < kPeakFloor) break;
        // Integer offsets: a peak on the centre row has angle 0 or +180, never −0 or −180.
        const int dx = loc.x - cx, up = cy - loc.y;
        FourierPeak p;
        p.radius = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(up) * up);
        p.angle =
            std::atan2(static_cast<double>(up), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
        p.magnitude = mag.at<double>(loc);
        p.px = loc.x;
        p.py = loc.y;
        out.peaks.push_back(p);
        // The blanked square grows with the distance from the centre, so that the flanks of a peak
        // are not reported as new ones. Offsets of 30 and 40 give radius 50, half-width 7 and a 15
        // × 15 square; near the centre the half-width is at least 3. The square is clipped at the
        // borders and does not wrap round.
        const int r = std::max(3, static_cast<int>(p.radius * 0.15));
        const int ya = std::max(0, loc.y - r), yb = std::min(h, loc.y + r + 1);
        const int xa = std::max(0, loc.x - r), xb = std::min(w, loc.x + r + 1);
        work(cv::Rect(xa, ya, xb - xa, yb - ya)).setTo(0.0);
    }
    // Each search sees just what earlier blanking left, so the first entry is the strongest.
    // Without peaks the record keeps its default values.
    if (!out.peaks.empty()) {
        const double r1 = out.peaks.front().radius;
        out.fundamental_period = r1 > 0 ? 1.0 / (r1 / std::max(h, w)) : 0.0;
        out.dominant_orientation = out.peaks.front().angle;
    }
    std::vector<double> radii;
    for (const auto& p : out.peaks) {
        // Zero radii are left out because the smallest one becomes a divisor. Radii of 20 and 50
        // give 2.5; with fewer than two the ratio stays at its default of 1.
        if (p.radius > 0) radii.push_back(p.radius);
    }
    if (out.peaks.size() >= 2 && radii.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(radii.begin(), radii.end());
        out.anisotropy = *hi / *lo;
    }
    return out;
}

static charts::TextStyle text_style(double size, bool bold = false) {
    charts::TextStyle t;
    t.size = size;
    t.bold = bold;
    return t;
}

static charts::TitleOptions title_style(double size) {
    charts::TitleOptions t;
    t.size = size;
    t.bold = true;
    return t;
}

// Every chart of this file: kChartDpi, cropped to what is drawn.
static void save_chart(charts::Figure& fig, const std::filesystem::path& out_path) {
    charts::SaveOptions save;
    save.dpi = kChartDpi;
    save.tight_bbox = true;
    fig.save_png(out_path, save);
}

static charts::ImageOptions hot_auto() {
    charts::ImageOptions o;
    o.cmap = charts::Colormap::Hot;
    o.aspect = charts::Aspect::Auto;
    return o;
}

// "Nice" tick positions (1, 2, 2.5 or 5 × a power of ten) covering [0, last].
static std::vector<double> nice_ticks(double last) {
    // Aims at no more than six intervals. For last = 2999 the raw step is 499.8 and the power of
    // ten 100, so 5 · 100 is chosen and the ticks run from 0 to 2500. The lower bound of 1 keeps
    // the logarithm defined when last is 0.
    const double raw = std::max(last, 1.0) / 6.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    }
    std::vector<double> ticks;
    for (double t = 0; t <= last + 1e-9; t += step) ticks.push_back(t);
    return ticks;
}

static std::string tick_label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void plot_fft_spectrum(const FourierAnalysis& fda, const std::filesystem::path& out_path,
                       const std::string& title) {
    if (fda.log_magnitude.empty()) throw std::invalid_argument("plot_fft_spectrum: no spectrum");
    const cv::Mat& full = fda.log_magnitude;
    // A spectrum far larger than the chart is area-averaged to about the chart's pixel size
    // first (as plotting libraries resample before colour-mapping); colour scale, ticks and
    // peak marks stay in the spectrum's own coordinates.
    constexpr int kMaxShown = 1200;
    cv::Mat shown = full;
    double fx = 1.0, fy = 1.0;
    if (std::max(full.cols, full.rows) > kMaxShown) {
        // Both sides shrink by one factor, so 3000 × 2000 becomes 1200 × 800 with fx = fy = 2.5.
        // The lower bound of 1 keeps a very thin spectrum from rounding to an empty picture.
        const double f = static_cast<double>(kMaxShown) / std::max(full.cols, full.rows);
        const cv::Size size(std::max(1, static_cast<int>(std::lround(full.cols * f))),
                            std::max(1, static_cast<int>(std::lround(full.rows * f))));
        cv::resize(full, shown, size, 0, 0, cv::INTER_AREA);
        fx = static_cast<double>(full.cols) / size.width;
        fy = static_cast<double>(full.rows) / size.height;
    }
    // Maps pixel centres rather than corners, hence the half-pixel shifts. With fx = 2.5, column
    // 1500 is drawn at 599.7; with fx = 1 the position is unchanged.
    auto to_x = [&](double x) { return (x + 0.5) / fx - 0.5; };
    auto to_y = [&](double y) { return (y + 0.5) / fy - 0.5; };

    charts::Figure fig(6.5, 5);
    auto& ax = fig.axes();
    charts::ImageOptions image = hot_auto();
    double lo = 0, hi = 0;
    // Taken from the full spectrum, since averaging lowers narrow peaks and would shift the colour
    // scale.
    cv::minMaxLoc(full, &lo, &hi);
    image.vmin = lo;
    image.vmax = hi;
    ax.imshow(shown, image);
    // Without resizing both headers point to the same buffer, so differing pointers mean the
    // picture was reduced and the axes need labels in spectrum coordinates.
    if (shown.data != full.data) {
        std::vector<double> xt, yt;
        std::vector<std::string> xl, yl;
        for (double t : nice_ticks(full.cols - 1)) {
            xt.push_back(to_x(t));
            xl.push_back(tick_label(t));
        }
        for (double t : nice_ticks(full.rows - 1)) {
            yt.push_back(to_y(t));
            yl.push_back(tick_label(t));
        }
        ax.set_xticks(xt, xl);
        ax.set_yticks(yt, yl);
    }
    charts::ColorbarOptions cb;
    cb.shrink = 0.85;
    cb.label = "Log Magnitude";
    cb.label_style = text_style(9);
    ax.colorbar(cb);

    const charts::Color green = charts::Color::parse("green");
    charts::LineOptions marker;
    marker.color = green;
    marker.style = charts::LineStyle::None;
    marker.marker = charts::Marker::TriangleUp;
    marker.marker_size = 8;
    marker.marker_face = green;
    marker.marker_edge = charts::Color::parse("white");
    marker.marker_edge_width = 0.5;
    marker.zorder = 3;
    charts::TextOptions label;
    label.style = text_style(7, true);
    label.style.color = charts::Color::parse("lime");
    label.offset_x = 5;
    label.offset_y = -8;
    label.clip = true;
    for (std::size_t i = 0; i < fda.peaks.size(); ++i) {
        const auto& p = fda.peaks[i];
        ax.plot({to_x(p.px)}, {to_y(p.py)}, marker);
        ax.text(to_x(p.px), to_y(p.py), "P" + std::to_string(i + 1), label);
    }
    ax.set_xlabel("Frequency X", text_style(9));
    ax.set_ylabel("Frequency Y", text_style(9));
    ax.set_title(title, title_style(11));
    fig.tight_layout();
    save_chart(fig, out_path);
}

// The order is a contract: plot_glcm_comparison matches these entries to its label keys by index.
std::array<std::pair<const char*, double>, 6> GlcmProperties::items() const {
    return {{{"contrast", contrast},
             {"dissimilarity", dissimilarity},
             {"homogeneity", homogeneity},
             {"energy", energy},
             {"correlation", correlation},
             {"ASM", ASM}}};
}

GlcmAnalysis glcm_texture_analysis(const cv::Mat& img_bgr) {
    const cv::Mat gray = gray_of(img_bgr, "glcm_texture_analysis");
    cv::Mat lut(1, 256, CV_8U);
    // Integer division by 4 maps 0 to 255 onto levels 0 to 63.
    for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = static_cast<uchar>(i / 4);
    cv::Mat q;
    cv::LUT(gray, lut, q);

    // Distance 1 at 0, π/4, π/2 and 3π/4 (row offsets grow downwards).
    const int offsets[4][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
    GlcmAnalysis out;
    GlcmProperties mean;
    for (int a = 0; a < 4; ++a) {
        const cv::Mat p = glcm_matrix_of(q, offsets[a][0], offsets[a][1]);
        // The stored matrix is the one for angle 0, while the properties below average all four
        // angles.
        if (a == 0) out.glcm_matrix = p;
        const GlcmProperties g = glcm_properties(p);
        // Properties are averaged, not matrices, so the mean energy is in general not the square
        // root of the mean ASM.
        mean.contrast += g.contrast / 4;
        mean.dissimilarity += g.dissimilarity / 4;
        mean.homogeneity += g.homogeneity / 4;
        mean.energy += g.energy / 4;
        mean.correlation += g.correlation / 4;
        mean.ASM += g.ASM / 4;
    }
    out.properties = mean;
    return out;
}

void plot_glcm_comparison(const GlcmAnalysis& ref_props, const GlcmAnalysis& sam_props,
                          const std::filesystem::path& out_path, const reports::Translator* tr) {
    static constexpr const char* kKeys[6] = {"glcm_contrast",    "glcm_dissimilarity",
                                             "glcm_homogeneity", "glcm_energy",
                                             "glcm_correlation", "glcm_asm"};
    std::vector<std::string> labels;
    for (const char* k : kKeys) labels.push_back(tr ? (*tr)(k) : reports::readable_key(k));
    const auto ri = ref_props.properties.items(), si = sam_props.properties.items();
    // Bars are centred at i ± 0.16, so the two of a pair touch and 0.36 remains free between
    // neighbouring groups.
    constexpr double kWidth = 0.32;
    std::vector<double> xr, xs, ticks, hr, hs;
    for (int i = 0; i < 6; ++i) {
        ticks.push_back(i);
        xr.push_back(i - kWidth / 2);
        xs.push_back(i + kWidth / 2);
        hr.push_back(ri[static_cast<std::size_t>(i)].second);
        hs.push_back(si[static_cast<std::size_t>(i)].second);
    }
    charts::Figure fig(8, 4);
    auto& ax = fig.axes();
    auto bars = [&](const char* color, const char* legend) {
        charts::BarOptions o;
        o.color = charts::Color::hex(color);
        o.width = kWidth;
        o.edge_color = charts::Color::parse("white");
        o.edge_width = 0.5;
        o.label = legend;
        o.value_label_decimals = 3;
        o.value_label_offset = 3;
        o.value_label_style = text_style(6.5);
        return o;
    };
    ax.bar(xr, hr, bars("#2980B9", "Reference"));
    ax.bar(xs, hs, bars("#E74C3C", "Sample"));
    ax.set_xticks(ticks, labels);
    charts::TickOptions ticks_x;
    ticks_x.axis = charts::Which::X;
    ticks_x.label_size = 8;
    ticks_x.rotation = 15;
    ticks_x.ha = charts::HAlign::Right;
    ax.tick_params(ticks_x);
    ax.set_title("GLCM Property Comparison", title_style(11));
    charts::LegendOptions legend;
    legend.font_size = 8;
    ax.legend(legend);
    charts::GridOptions grid;
    grid.axis = charts::Which::Y;
    grid.alpha = 0.15;
    ax.grid(grid);
    fig.tight_layout();
    save_chart(fig, out_path);
}

void plot_glcm_heatmaps(const cv::Mat& ref_glcm_matrix, const cv::Mat& sam_glcm_matrix,
                        const std::filesystem::path& out_path) {
    charts::Figure fig(10, 4, 1, 2);
    const std::pair<const cv::Mat*, const char*> panels[] = {{&ref_glcm_matrix, "Reference GLCM"},
                                                             {&sam_glcm_matrix, "Sample GLCM"}};
    int col = 0;
    for (const auto& [m, title] : panels) {
        // The column index advances with each panel, which puts the reference on the left and the
        // sample on the right.
        auto& ax = fig.axes(0, col++);
        ax.imshow(*m, hot_auto());
        ax.set_title(title, title_style(10));
        ax.set_xlabel("Gray Level j", text_style(8));
        ax.set_ylabel("Gray Level i", text_style(8));
        charts::ColorbarOptions cb;
        cb.shrink = 0.8;
        ax.colorbar(cb);
    }
    fig.tight_layout();
    save_chart(fig, out_path);
}

}  // namespace tintora::pattern_unit
