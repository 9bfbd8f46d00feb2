#include "pattern_unit/similarity.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/worker_pool.hpp"
#include "pattern_unit/dft_passes.hpp"
#include "pattern_unit/image_ops.hpp"

namespace tintora::pattern_unit {

namespace {

// Wang et al. (2004) constants for 8-bit data, with the usual 7 × 7 uniform window.
constexpr int kSsimWin = 7;
constexpr double kSsimK1 = 0.01;
constexpr double kSsimK2 = 0.03;
constexpr double kDataRange = 255.0;

void require_gray8(const cv::Mat& m, const char* what) {
    if (m.empty() || m.type() != CV_8UC1) {
        throw std::invalid_argument(std::string(what) +
                                    ": expected a non-empty 8-bit one-channel image");
    }
}

void require_picture(const cv::Mat& img, const char* what) {
    if (img.empty() || img.depth() != CV_8U || (img.channels() != 3 && img.channels() != 4)) {
        throw std::invalid_argument(std::string(what) +
                                    ": expected a non-empty 8-bit image with 3 or 4 channels");
    }
}

// Window sums of an 8-bit or 16-bit image (or a band of one) as exact integers, reflected
// borders d c b a | a b c d at the image's own edges.
cv::Mat window_sums(const cv::Mat& src) {
    cv::Mat out;
    cv::boxFilter(src, out, CV_32S, cv::Size(kSsimWin, kSsimWin), cv::Point(-1, -1), false,
                  cv::BORDER_REFLECT);
    return out;
}

// cv::mean's sum of one-channel doubles: a running sum, each plane (a row of a non-continuous
// matrix, or all of a continuous one) added in groups of four, its last elements one by one.
class MeanSum {
  public:
    void add(const double* p, int n) {
        int i = 0;
        for (; i <= n - 4; i += 4) s_ += p[i] + p[i + 1] + p[i + 2] + p[i + 3];
        for (; i < n; ++i) s_ += p[i];
    }
    double value() const { return s_; }

  private:
    double s_ = 0.0;
};

// Rows [y0, y1) of the SSIM map of two 8-bit images of one size (CV_64F).
cv::Mat ssim_band(const cv::Mat& a, const cv::Mat& b, int y0, int y1) {
    const double np = kSsimWin * kSsimWin;
    const double inv_np = 1.0 / np;
    const double cov_norm = np / (np - 1.0);  // sample covariance
    const double c1 = (kSsimK1 * kDataRange) * (kSsimK1 * kDataRange);
    const double c2 = (kSsimK2 * kDataRange) * (kSsimK2 * kDataRange);
    const int pad = (kSsimWin - 1) / 2;
    // Squares and products of the band and of the half window of rows around it; they fit 16
    // bits and their window sums are exact integers. The band is a row range of that larger
    // block, so the filters read the real neighbouring rows and reflect only at the image's own
    // border.
    const int e0 = std::max(0, y0 - pad), e1 = std::min(a.rows, y1 + pad);
    cv::Mat aa(e1 - e0, a.cols, CV_16U), bb(e1 - e0, a.cols, CV_16U), ab(e1 - e0, a.cols, CV_16U);
    for (int y = e0; y < e1; ++y) {
        const uchar* pa = a.ptr<uchar>(y);
        const uchar* pb = b.ptr<uchar>(y);
        ushort* qaa = aa.ptr<ushort>(y - e0);
        ushort* qbb = bb.ptr<ushort>(y - e0);
        ushort* qab = ab.ptr<ushort>(y - e0);
        for (int x = 0; x < a.cols; ++x) {
            qaa[x] = static_cast<ushort>(pa[x] * pa[x]);
            qbb[x] = static_cast<ushort>(pb[x] * pb[x]);
            qab[x] = static_cast<ushort>(pa[x] * pb[x]);
        }
    }
    const cv::Range rows(y0 - e0, y1 - e0);
    const cv::Mat sa = window_sums(a.rowRange(y0, y1)), sb = window_sums(b.rowRange(y0, y1));
    const cv::Mat saa = window_sums(aa.rowRange(rows)), sbb = window_sums(bb.rowRange(rows));
    const cv::Mat sab = window_sums(ab.rowRange(rows));
    cv::Mat map(y1 - y0, a.cols, CV_64F);
    for (int y = 0; y < y1 - y0; ++y) {
        const int* pa = sa.ptr<int>(y);
        const int* pb = sb.ptr<int>(y);
        const int* paa = saa.ptr<int>(y);
        const int* pbb = sbb.ptr<int>(y);
        const int* pab = sab.ptr<int>(y);
        double* out = map.ptr<double>(y);
        for (int x = 0; x < a.cols; ++x) {
            const double ux = pa[x] * inv_np, uy = pb[x] * inv_np;
            const double vx = cov_norm * (paa[x] * inv_np - ux * ux);
            const double vy = cov_norm * (pbb[x] * inv_np - uy * uy);
            const double vxy = cov_norm * (pab[x] * inv_np - ux * uy);
            const double num = (2.0 * ux * uy + c1) * (2.0 * vxy + c2);
            const double den = (ux * ux + uy * uy + c1) * (vx + vy + c2);
            out[x] = num / den;
        }
    }
    return map;
}

cv::Mat colored(const cv::Mat& gray8, int colormap) {
    cv::Mat out;
    cv::applyColorMap(gray8, out, colormap);
    return out;
}

}  // namespace

void ssim_bands(const cv::Mat& a, const cv::Mat& b,
                const std::function<void(int y0, const cv::Mat& map)>& band, double* mean) {
    require_gray8(a, "structural_similarity");
    require_gray8(b, "structural_similarity");
    if (a.size() != b.size()) throw std::invalid_argument("structural_similarity: sizes differ");

    // The border of half a window is biased by the reflection; it stays out of the mean.
    const int pad = (kSsimWin - 1) / 2;
    const bool inner = a.rows > 2 * pad && a.cols > 2 * pad;
    const int my0 = inner ? pad : 0, my1 = inner ? a.rows - pad : a.rows;
    const int mx0 = inner ? pad : 0, mx1 = inner ? a.cols - pad : a.cols;
    // The mean is cv::mean's: one running sum over the rows in order, each row added in groups of
    // four. So the bands are computed in waves of a few per worker, and each wave's maps are
    // added in row order before the next wave starts: the sum is the one over the whole map,
    // with only a wave's maps in memory.
    MeanSum sum;
    cv::Mat whole;  // a map too small for the inner region is averaged whole, as one plane
    if (!inner) whole.create(a.size(), CV_64F);
    constexpr int kRows = 32;
    const int per_wave = 2 * std::max(1, cv::getNumThreads());
    std::vector<cv::Mat> wave(static_cast<std::size_t>(per_wave));

    for (int w0 = 0; w0 < a.rows; w0 += per_wave * kRows) {
        const int bands = std::min(per_wave, (a.rows - w0 + kRows - 1) / kRows);
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                const int y0 = w0 + i * kRows, y1 = std::min(a.rows, y0 + kRows);
                cv::Mat& map = wave[static_cast<std::size_t>(i)];
                map = ssim_band(a, b, y0, y1);
                band(y0, map);
                if (!inner) map.copyTo(whole.rowRange(y0, y1));
            }
        });
        for (int i = 0; i < bands; ++i) {
            cv::Mat& m = wave[static_cast<std::size_t>(i)];
            const int y0 = w0 + i * kRows;
            if (inner) {
                for (int y = std::max(0, my0 - y0); y < std::min(m.rows, my1 - y0); ++y)
                    sum.add(m.ptr<double>(y) + mx0, mx1 - mx0);
            }
            m.release();
        }
    }
    if (!inner) sum.add(whole.ptr<double>(0), static_cast<int>(whole.total()));
    if (mean) *mean = sum.value() * (1.0 / (static_cast<double>(my1 - my0) * (mx1 - mx0)));
}

SsimResult structural_similarity(const cv::Mat& a, const cv::Mat& b) {
    SsimResult res;
    res.map.create(a.size(), CV_64F);
    ssim_bands(
        a, b, [&](int y0, const cv::Mat& map) { map.copyTo(res.map.rowRange(y0, y0 + map.rows)); },
        &res.mean);
    return res;
}

SsimPicture ssim_picture(const cv::Mat& a, const cv::Mat& b) {
    SsimPicture res;
    res.inverted.create(a.size(), CV_8UC1);
    ssim_bands(
        a, b,
        [&](int y0, const cv::Mat& map) {
            for (int y = 0; y < map.rows; ++y) {
                const double* m = map.ptr<double>(y);
                uchar* d = res.inverted.ptr<uchar>(y0 + y);
                for (int x = 0; x < map.cols; ++x) d[x] = 255 - truncate_u8(m[x] * 255.0);
            }
        },
        &res.mean);
    return res;
}

cv::Mat composite_over_black(const cv::Mat& img) {
    if (img.channels() != 4) return img;
    if (img.depth() != CV_8U) throw std::invalid_argument("composite_over_black: expected 8 bits");
    cv::Mat out(img.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* s = img.ptr<uchar>(y);
            uchar* d = out.ptr<uchar>(y);
            for (int x = 0; x < img.cols; ++x, s += 4, d += 3) {
                const double f = s[3] / 255.0;
                d[0] = static_cast<uchar>(s[0] * f);
                d[1] = static_cast<uchar>(s[1] * f);
                d[2] = static_cast<uchar>(s[2] * f);
            }
        }
    });
    return out;
}

cv::Mat preprocess_to_structure(const cv::Mat& img) {
    require_picture(img, "preprocess_to_structure");
    cv::Mat gray;
    cv::cvtColor(composite_over_black(img), gray, cv::COLOR_BGR2GRAY);
    return structure_from_gray(gray);
}

cv::Mat structure_from_gray(const cv::Mat& gray) {
    require_gray8(gray, "preprocess_to_structure");
    cv::Mat out;
    cv::bilateralFilter(gray, out, 9, 75, 75);
    return out;
}

cv::Mat validity_mask(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "validity_mask");
    require_gray8(sample_gray, "validity_mask");
    if (ref_gray.size() != sample_gray.size()) {
        throw std::invalid_argument("validity_mask: sizes differ");
    }
    // Both pictures above near-black, in one pass over the workers.
    cv::Mat out(ref_gray.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* a = ref_gray.ptr<uchar>(y);
            const uchar* b = sample_gray.ptr<uchar>(y);
            uchar* d = out.ptr<uchar>(y);
            for (int x = 0; x < out.cols; ++x)
                d[x] = a[x] > _BOUNDARY_NEAR_BLACK && b[x] > _BOUNDARY_NEAR_BLACK ? 255 : 0;
        }
    });
    return out;
}

cv::Mat match_size(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    if (sample_gray.size() == ref_gray.size()) return sample_gray;
    cv::Mat out;
    cv::resize(sample_gray, out, ref_gray.size());
    return out;
}

MethodResult ssim_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "structural_ssim");
    require_gray8(sample_gray, "structural_ssim");
    const cv::Mat sam = match_size(ref_gray, sample_gray);
    const SsimPicture s = ssim_picture(ref_gray, sam);
    MethodResult res;
    res.score = clamp_score(s.mean * 100.0);
    res.diff_image = colored(s.inverted, cv::COLORMAP_JET);
    return res;
}

MethodResult gradient_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "gradient_similarity");
    require_gray8(sample_gray, "gradient_similarity");
    const cv::Mat sam = match_size(ref_gray, sample_gray);
    const cv::Mat valid = validity_mask(ref_gray, sam);

    // Each magnitude is normalised on its own twice: to [0, 255] in 8 bits (for the score) and
    // to [0, 1] (for the difference map). Both come from one band-wise pass over the Sobel
    // derivatives once the extremes are known, so no image-sized CV_64F map is made.
    const auto [lo_r, hi_r] = sobel_magnitude_range(ref_gray);
    const auto [lo_s, hi_s] = sobel_magnitude_range(sam);
    const auto [u8_sr, u8_hr] = minmax_scale(lo_r, hi_r, 255.0);
    const auto [u8_ss, u8_hs] = minmax_scale(lo_s, hi_s, 255.0);
    const auto [sa, ha] = minmax_scale(lo_r, hi_r, 1.0);
    const auto [sb, hb] = minmax_scale(lo_s, hi_s, 1.0);
    cv::Mat mag8_r(ref_gray.size(), CV_8UC1), mag8_s(ref_gray.size(), CV_8UC1);
    MethodResult res;
    res.record.diff.create(ref_gray.size(), CV_32F);
    const int cols = ref_gray.cols;
    // The bindings are copied into the lambda by name (clang 14 cannot capture them).
    for_row_bands(ref_gray.rows, [&, u8_sr = u8_sr, u8_hr = u8_hr, u8_ss = u8_ss, u8_hs = u8_hs,
                                  sa = sa, ha = ha, sb = sb, hb = hb](int y0, int y1) {
        std::vector<double> band_r(static_cast<std::size_t>(cols) * (y1 - y0));
        sobel_magnitude_rows(ref_gray, y0, y1, [&](int y, const double* m) {
            std::copy(m, m + cols, band_r.begin() + static_cast<std::ptrdiff_t>(y - y0) * cols);
            uchar* d = mag8_r.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) d[x] = truncate_u8(m[x] * u8_sr + u8_hr);
        });
        sobel_magnitude_rows(sam, y0, y1, [&](int y, const double* m) {
            uchar* d8 = mag8_s.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) d8[x] = truncate_u8(m[x] * u8_ss + u8_hs);
            const double* pa = band_r.data() + static_cast<std::ptrdiff_t>(y - y0) * cols;
            const uchar* v = valid.ptr<uchar>(y);
            float* d = res.record.diff.ptr<float>(y);
            for (int x = 0; x < cols; ++x) {
                const float diff =
                    static_cast<float>(std::abs((pa[x] * sa + ha) - (m[x] * sb + hb)));
                d[x] = diff * static_cast<float>(v[x] / 255.0);
            }
        });
    });
    const SsimPicture s = ssim_picture(mag8_r, mag8_s);
    res.score = clamp_score(s.mean * 100.0);
    res.diff_image = colored(s.inverted, cv::COLORMAP_HOT);
    res.record.valid_mask = valid;
    return res;
}

namespace {

// The float matrix of an 8-bit image, zero-padded to `size` (cv::phaseCorrelate's padding).
cv::Mat padded_float(const cv::Mat& gray8, cv::Size size) {
    cv::Mat out(size, CV_32F);
    if (size != gray8.size()) out.setTo(0);
    gray8.convertTo(out(cv::Rect(0, 0, gray8.cols, gray8.rows)), CV_32F);
    return out;
}

// C = P / |P| in place on a CCS-packed spectrum, with the arithmetic of cv::phaseCorrelate
// (which stores |P| in a matrix of its own first): the purely real entries of the first and,
// for an even width, the last column are divided by their absolute value, the complex entries
// of those columns in double, all others in float and rounded back.
void normalise_cross_power(cv::Mat& p) {
    const int rows = p.rows, cols = p.cols;
    const float eps = FLT_EPSILON;
    for (int k = 0; k < (cols % 2 ? 1 : 2); ++k) {
        const int c = k == 1 ? cols - 1 : 0;
        auto at = [&](int r) -> float& { return p.ptr<float>(r)[c]; };
        at(0) = at(0) / (std::abs(at(0)) + eps);
        if (rows % 2 == 0) at(rows - 1) = at(rows - 1) / (std::abs(at(rows - 1)) + eps);
        for (int j = 1; j <= rows - 2; j += 2) {
            const float a0 = at(j), a1 = at(j + 1);
            const float b0 = static_cast<float>(
                std::sqrt(static_cast<double>(a0) * a0 + static_cast<double>(a1) * a1));
            const float b1 = 0.0f;
            const double denom = static_cast<double>(b0) * b0 + static_cast<double>(b1) * b1 +
                                 static_cast<double>(eps);
            const double re = static_cast<double>(a0) * b0 + static_cast<double>(a1) * b1;
            const double im = static_cast<double>(a1) * b0 - static_cast<double>(a0) * b1;
            at(j) = static_cast<float>(re / denom);
            at(j + 1) = static_cast<float>(im / denom);
        }
    }
    const int j1 = cols - (cols % 2 == 0 ? 1 : 0);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            float* a = p.ptr<float>(y);
            for (int j = 1; j < j1; j += 2) {
                const float a0 = a[j], a1 = a[j + 1];
                const float b0 = static_cast<float>(
                    std::sqrt(static_cast<double>(a0) * a0 + static_cast<double>(a1) * a1));
                const float b1 = 0.0f;
                // Float expressions, as written there: no double before the final division.
                const double denom = static_cast<double>(b0 * b0 + b1 * b1 + eps);
                const double re = static_cast<double>(a0 * b0 + a1 * b1);
                const double im = static_cast<double>(a1 * b0 - a0 * b1);
                a[j] = static_cast<float>(re / denom);
                a[j + 1] = static_cast<float>(im / denom);
            }
        }
    });
}

}  // namespace

double phase_correlation_response(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "phase_correlation");
    require_gray8(sample_gray, "phase_correlation");
    if (ref_gray.size() != sample_gray.size()) {
        throw std::invalid_argument("phase_correlation: sizes differ");
    }
    const cv::Size size(cv::getOptimalDFTSize(ref_gray.cols), cv::getOptimalDFTSize(ref_gray.rows));
    if (size.width < 2 || size.height < 2) {
        // A single row or column: OpenCV's own call (its one-dimensional layout).
        cv::Mat r32, s32;
        ref_gray.convertTo(r32, CV_32F);
        sample_gray.convertTo(s32, CV_32F);
        double response = 0.0;
        cv::phaseCorrelate(r32, s32, cv::noArray(), &response);
        return response;
    }
    // cv::phaseCorrelate step by step, with the same transforms and arithmetic, so the response
    // is the same to the last bit; but the transforms run as row and column passes over the
    // workers, the spectra are combined in place and the result is searched where it lies
    // instead of being shifted: two image-sized float matrices instead of about nine.
    // The two forward transforms side by side: both planes are held for the product anyway.
    cv::Mat c, f2;
    run_together({[&] {
                      c = padded_float(ref_gray, size);
                      dft_real_in_place(c);
                  },
                  [&] {
                      f2 = padded_float(sample_gray, size);
                      dft_real_in_place(f2);
                  }});
    mul_spectrums_conj_in_place(c, f2);
    f2.release();
    normalise_cross_power(c);
    idft_real_in_place(c);

    // fftShift puts row (y + rows − rows/2) % rows, column (x + cols − cols/2) % cols at (y, x).
    const int rows = c.rows, cols = c.cols;
    const int oy = rows - rows / 2, ox = cols - cols / 2;
    auto shifted = [&](int y, int x) { return c.ptr<float>((y + oy) % rows)[(x + ox) % cols]; };
    // The first largest value in the shifted picture's row order (minMaxLoc's choice).
    struct Peak {
        float value = -std::numeric_limits<float>::infinity();
        long long index = -1;
    };
    std::vector<Peak> peaks(static_cast<std::size_t>(rows));
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            Peak best;
            for (int x = 0; x < cols; ++x) {
                const float v = shifted(y, x);
                if (best.index < 0 || v > best.value) best = {v, static_cast<long long>(y) * cols + x};
            }
            peaks[static_cast<std::size_t>(y)] = best;
        }
    });
    Peak best;
    for (const Peak& p : peaks) {
        if (best.index < 0 || p.value > best.value) best = p;
    }
    const int py = static_cast<int>(best.index / cols), px = static_cast<int>(best.index % cols);
    // The weighted centroid's intensity sum over the 5 × 5 box, clamped to the picture.
    const int y0 = std::max(0, py - 2), y1 = std::min(rows - 1, py + 2);
    const int x0 = std::max(0, px - 2), x1 = std::min(cols - 1, px + 2);
    double sum = 0.0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) sum += static_cast<double>(shifted(y, x));
    }
    return sum / (rows * cols);
}

double phase_correlation_score(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "phase_correlation");
    require_gray8(sample_gray, "phase_correlation");
    try {
        return clamp_score(phase_correlation_response(ref_gray, match_size(ref_gray, sample_gray)) *
                           100.0);
    } catch (const std::exception&) {
        // A failed correlation scores 0; the difference picture and record still follow.
        return 0.0;
    }
}

MethodResult phase_difference(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "phase_correlation");
    require_gray8(sample_gray, "phase_correlation");
    const cv::Mat sam = match_size(ref_gray, sample_gray);
    MethodResult res;
    cv::Mat diff8;
    cv::absdiff(ref_gray, sam, diff8);
    res.diff_image = colored(diff8, cv::COLORMAP_INFERNO);
    res.record.valid_mask = validity_mask(ref_gray, sam);
    // (difference / 255) × (valid / 255) in float, band by band (the same element-wise calls
    // as on the whole picture, with band-sized temporaries).
    res.record.diff.create(ref_gray.size(), CV_32F);
    for_row_bands(ref_gray.rows, [&](int y0, int y1) {
        cv::Mat d32, m32;
        diff8.rowRange(y0, y1).convertTo(d32, CV_32F, 1.0 / 255.0);
        res.record.valid_mask.rowRange(y0, y1).convertTo(m32, CV_32F, 1.0 / 255.0);
        cv::Mat out = res.record.diff.rowRange(y0, y1);
        cv::multiply(d32, m32, out);
    });
    return res;
}

MethodResult phase_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    MethodResult res = phase_difference(ref_gray, sample_gray);
    res.score = phase_correlation_score(ref_gray, sample_gray);
    return res;
}

MethodResult structural_ssim(const cv::Mat& ref, const cv::Mat& sample) {
    return ssim_from_structure(preprocess_to_structure(ref), preprocess_to_structure(sample));
}

MethodResult gradient_similarity(const cv::Mat& ref, const cv::Mat& sample) {
    return gradient_from_structure(preprocess_to_structure(ref), preprocess_to_structure(sample));
}

MethodResult phase_correlation(const cv::Mat& ref, const cv::Mat& sample) {
    return phase_from_structure(preprocess_to_structure(ref), preprocess_to_structure(sample));
}

double clamp_score(double score) {
    if (!std::isfinite(score)) return 0.0;
    return std::clamp(score, 0.0, 100.0);
}

double clamp_score(const Json& score) {
    try {
        if (score.is_number() || score.is_boolean()) return clamp_score(score.get<double>());
        if (score.is_string()) {
            const std::string text = score.get<std::string>();
            std::size_t used = 0;
            const double v = std::stod(text, &used);
            // Surrounding blanks are fine; anything else after the number is not.
            if (text.find_first_not_of(" \t\n\r", used) != std::string::npos) return 0.0;
            return clamp_score(v);
        }
    } catch (const std::exception&) {
    }
    return 0.0;
}

std::pair<double, double> similarity_metrics(const cv::Mat& diff_map, const cv::Mat& diff_mask,
                                             long long valid_count) {
    if (valid_count <= 0) return {100.0, 100.0};
    const long long problem = cv::countNonZero(diff_mask);
    const double frac = static_cast<double>(problem) / static_cast<double>(valid_count);
    const double binary = (1.0 - frac) * 100.0;
    double penalty = 0.0;
    if (problem > 0) {
        double max_val = 0.0;
        cv::minMaxLoc(diff_map, nullptr, &max_val);
        double mean_intensity = cv::mean(diff_map, diff_mask)[0];
        if (max_val > 0) mean_intensity /= (max_val + 1e-10);
        penalty = mean_intensity * frac;
    }
    const double weighted = (1.0 - penalty) * 100.0;
    return {std::clamp(binary, 0.0, 100.0), std::clamp(weighted, 0.0, 100.0)};
}

cv::Mat to_u8_truncated(const cv::Mat& src, double scale, double offset) {
    if (src.channels() != 1) throw std::invalid_argument("to_u8_truncated: one channel expected");
    cv::Mat out(src.size(), CV_8UC1);
    auto run = [&]<class T>(T) {
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                const T* p = src.ptr<T>(y);
                uchar* d = out.ptr<uchar>(y);
                for (int x = 0; x < src.cols; ++x) {
                    const double v = static_cast<double>(p[x]) * scale + offset;
                    // NaN compares false both ways and ends at 0.
                    d[x] = v >= 255.0 ? 255 : (v > 0.0 ? static_cast<uchar>(v) : 0);
                }
            }
        });
    };
    switch (src.depth()) {
        case CV_64F:
            run(double{});
            break;
        case CV_32F:
            run(float{});
            break;
        case CV_32S:
            run(int{});
            break;
        case CV_8U:
            run(uchar{});
            break;
        default: {
            cv::Mat d;
            src.convertTo(d, CV_64F);
            return to_u8_truncated(d, scale, offset);
        }
    }
    return out;
}

namespace {

// Order-preserving key of a float: unsigned comparison of keys is the float comparison.
inline std::uint32_t float_key(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline float key_float(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Histogram of (key >> shift) & 0xffff over the selected values whose key has `prefix` in its
// upper bits (when `shift` is 0), in parallel.
std::vector<long long> key_histogram(const cv::Mat& map, const cv::Mat& mask, int shift,
                                     std::uint32_t prefix) {
    std::vector<long long> total(65536, 0);
    std::mutex lock;
    // A few large stripes: each has a histogram of its own, merged once.
    const int stripes = std::min(map.rows, 16);
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& r) {
        std::vector<long long> h(65536, 0);
        const int y0 = static_cast<int>(static_cast<long long>(map.rows) * r.start / stripes);
        const int y1 = static_cast<int>(static_cast<long long>(map.rows) * r.end / stripes);
        for (int y = y0; y < y1; ++y) {
            const float* v = map.ptr<float>(y);
            const uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < map.cols; ++x) {
                if (!m[x]) continue;
                const std::uint32_t k = float_key(v[x]);
                if (shift == 0 && (k >> 16) != prefix) continue;
                ++h[(k >> shift) & 0xffffu];
            }
        }
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 0; i < h.size(); ++i) total[i] += h[i];
    });
    return total;
}

// The rank-th smallest (from 0) of the selected values, by two histogram passes over the upper
// and the lower 16 bits of the keys: exact, without a copy of the values.
std::uint32_t select_key(const cv::Mat& map, const cv::Mat& mask, long long rank,
                         const std::vector<long long>& high) {
    std::uint32_t hi = 0;
    for (; hi < 65536; ++hi) {
        if (rank < high[hi]) break;
        rank -= high[hi];
    }
    const std::vector<long long> low = key_histogram(map, mask, 0, hi);
    std::uint32_t lo = 0;
    for (; lo < 65536; ++lo) {
        if (rank < low[lo]) break;
        rank -= low[lo];
    }
    return (hi << 16) | lo;
}

}  // namespace

double masked_percentile(const cv::Mat& map, const cv::Mat& mask, double p) {
    if (map.type() != CV_32FC1) throw std::invalid_argument("masked_percentile: CV_32F expected");
    if (mask.size() != map.size() || mask.type() != CV_8UC1) {
        throw std::invalid_argument("masked_percentile: the mask does not fit the map");
    }
    const std::vector<long long> high = key_histogram(map, mask, 16, 0);
    long long count = 0;
    for (const long long c : high) count += c;
    if (count == 0) throw std::invalid_argument("masked_percentile: no value selected");
    const double h = (static_cast<double>(count) - 1.0) * std::clamp(p, 0.0, 100.0) / 100.0;
    const auto lo = static_cast<long long>(std::floor(h));
    const double v_lo = key_float(select_key(map, mask, lo, high));
    if (lo + 1 >= count) return v_lo;
    const double v_hi = key_float(select_key(map, mask, lo + 1, high));
    return v_lo + (h - static_cast<double>(lo)) * (v_hi - v_lo);
}

}  // namespace tintora::pattern_unit
