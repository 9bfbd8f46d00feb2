#include "pattern_unit/similarity.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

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

cv::Mat colored(const cv::Mat& gray8, int colormap) {
    cv::Mat out;
    cv::applyColorMap(gray8, out, colormap);
    return out;
}

// 255 − clamp(map × 255) in 8 bits: dissimilar places bright.
cv::Mat inverted_ssim_picture(const cv::Mat& ssim_map) {
    cv::Mat u8 = to_u8_truncated(ssim_map, 255.0);
    cv::Mat inv;
    cv::subtract(cv::Scalar::all(255), u8, inv);
    return inv;
}

// Difference map × (validity mask / 255) as CV_32F.
cv::Mat masked_diff(const cv::Mat& diff32, const cv::Mat& valid_mask) {
    cv::Mat mask32;
    valid_mask.convertTo(mask32, CV_32F, 1.0 / 255.0);
    cv::Mat out;
    cv::multiply(diff32, mask32, out);
    return out;
}

// |unit(a) − unit(b)| × (valid / 255) as CV_32F, unit() being the min-max normalisation to
// [0, 1] of cv::normalize.
cv::Mat unit_magnitude_difference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& valid) {
    auto scale_shift = [](const cv::Mat& m) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(m, &lo, &hi);
        const double scale = hi - lo > DBL_EPSILON ? 1.0 / (hi - lo) : 0.0;
        return std::pair{scale, -lo * scale};
    };
    const auto [sa, ha] = scale_shift(a);
    const auto [sb, hb] = scale_shift(b);
    cv::Mat out(a.size(), CV_32F);
    // The bindings are copied into the lambda by name (clang 14 cannot capture them).
    cv::parallel_for_(cv::Range(0, a.rows), [&, sa = sa, ha = ha, sb = sb, hb = hb](
                                                 const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* pa = a.ptr<double>(y);
            const double* pb = b.ptr<double>(y);
            const uchar* m = valid.ptr<uchar>(y);
            float* d = out.ptr<float>(y);
            for (int x = 0; x < a.cols; ++x) {
                const float diff =
                    static_cast<float>(std::abs((pa[x] * sa + ha) - (pb[x] * sb + hb)));
                d[x] = diff * static_cast<float>(m[x] / 255.0);
            }
        }
    });
    return out;
}

}  // namespace

SsimResult structural_similarity(const cv::Mat& a, const cv::Mat& b) {
    require_gray8(a, "structural_similarity");
    require_gray8(b, "structural_similarity");
    if (a.size() != b.size()) throw std::invalid_argument("structural_similarity: sizes differ");

    // Squares and products fit 16 bits; their window sums are exact integers.
    cv::Mat aa(a.size(), CV_16U), bb(a.size(), CV_16U), ab(a.size(), CV_16U);
    for_row_bands(a.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uchar* pa = a.ptr<uchar>(y);
            const uchar* pb = b.ptr<uchar>(y);
            ushort* qaa = aa.ptr<ushort>(y);
            ushort* qbb = bb.ptr<ushort>(y);
            ushort* qab = ab.ptr<ushort>(y);
            for (int x = 0; x < a.cols; ++x) {
                qaa[x] = static_cast<ushort>(pa[x] * pa[x]);
                qbb[x] = static_cast<ushort>(pb[x] * pb[x]);
                qab[x] = static_cast<ushort>(pa[x] * pb[x]);
            }
        }
    });

    const double np = kSsimWin * kSsimWin;
    const double inv_np = 1.0 / np;
    const double cov_norm = np / (np - 1.0);  // sample covariance
    const double c1 = (kSsimK1 * kDataRange) * (kSsimK1 * kDataRange);
    const double c2 = (kSsimK2 * kDataRange) * (kSsimK2 * kDataRange);

    SsimResult res;
    res.map.create(a.size(), CV_64F);
    for_row_bands(a.rows, [&](int y0, int y1) {
        const cv::Mat sa = window_sums(a.rowRange(y0, y1)), sb = window_sums(b.rowRange(y0, y1));
        const cv::Mat saa = window_sums(aa.rowRange(y0, y1)),
                      sbb = window_sums(bb.rowRange(y0, y1));
        const cv::Mat sab = window_sums(ab.rowRange(y0, y1));
        for (int y = 0; y < y1 - y0; ++y) {
            const int* pa = sa.ptr<int>(y);
            const int* pb = sb.ptr<int>(y);
            const int* paa = saa.ptr<int>(y);
            const int* pbb = sbb.ptr<int>(y);
            const int* pab = sab.ptr<int>(y);
            double* out = res.map.ptr<double>(y0 + y);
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
    });

    // The border of half a window is biased by the reflection; leave it out of the mean.
    const int pad = (kSsimWin - 1) / 2;
    if (a.rows > 2 * pad && a.cols > 2 * pad) {
        res.mean = cv::mean(res.map(cv::Rect(pad, pad, a.cols - 2 * pad, a.rows - 2 * pad)))[0];
    } else {
        res.mean = cv::mean(res.map)[0];
    }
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
    cv::Mat gray, out;
    cv::cvtColor(composite_over_black(img), gray, cv::COLOR_BGR2GRAY);
    cv::bilateralFilter(gray, out, 9, 75, 75);
    return out;
}

cv::Mat _compute_validity_mask(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "_compute_validity_mask");
    require_gray8(sample_gray, "_compute_validity_mask");
    if (ref_gray.size() != sample_gray.size()) {
        throw std::invalid_argument("_compute_validity_mask: sizes differ");
    }
    cv::Mat a, b, out;
    cv::compare(ref_gray, _BOUNDARY_NEAR_BLACK, a, cv::CMP_GT);
    cv::compare(sample_gray, _BOUNDARY_NEAR_BLACK, b, cv::CMP_GT);
    cv::bitwise_and(a, b, out);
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
    const SsimResult s = structural_similarity(ref_gray, sam);
    MethodResult res;
    res.score = _clamp_score(s.mean * 100.0);
    res.diff_image = colored(inverted_ssim_picture(s.map), cv::COLORMAP_JET);
    return res;
}

MethodResult gradient_from_structure(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "gradient_similarity");
    require_gray8(sample_gray, "gradient_similarity");
    const cv::Mat sam = match_size(ref_gray, sample_gray);
    const cv::Mat valid = _compute_validity_mask(ref_gray, sam);

    const cv::Mat mag_r = sobel_magnitude(ref_gray), mag_s = sobel_magnitude(sam);
    const SsimResult s = structural_similarity(normalize_to_u8(mag_r), normalize_to_u8(mag_s));

    MethodResult res;
    res.score = _clamp_score(s.mean * 100.0);
    res.diff_image = colored(inverted_ssim_picture(s.map), cv::COLORMAP_HOT);
    res.record.diff = unit_magnitude_difference(mag_r, mag_s, valid);
    res.record.valid_mask = valid;
    return res;
}

double phase_correlation_score(const cv::Mat& ref_gray, const cv::Mat& sample_gray) {
    require_gray8(ref_gray, "phase_correlation");
    require_gray8(sample_gray, "phase_correlation");
    try {
        cv::Mat r32, s32;
        ref_gray.convertTo(r32, CV_32F);
        match_size(ref_gray, sample_gray).convertTo(s32, CV_32F);
        double response = 0.0;
        cv::phaseCorrelate(r32, s32, cv::noArray(), &response);
        return _clamp_score(response * 100.0);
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
    cv::Mat diff32;
    diff8.convertTo(diff32, CV_32F, 1.0 / 255.0);
    res.record.valid_mask = _compute_validity_mask(ref_gray, sam);
    res.record.diff = masked_diff(diff32, res.record.valid_mask);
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

double _clamp_score(double score) {
    if (!std::isfinite(score)) return 0.0;
    return std::clamp(score, 0.0, 100.0);
}

double _clamp_score(const Json& score) {
    try {
        if (score.is_number() || score.is_boolean()) return _clamp_score(score.get<double>());
        if (score.is_string()) {
            const std::string text = score.get<std::string>();
            std::size_t used = 0;
            const double v = std::stod(text, &used);
            // Surrounding blanks are fine; anything else after the number is not.
            if (text.find_first_not_of(" \t\n\r", used) != std::string::npos) return 0.0;
            return _clamp_score(v);
        }
    } catch (const std::exception&) {
    }
    return 0.0;
}

std::string determine_status(double value, double pass_t, double cond_t) {
    return status_word(classify(value, pass_t, cond_t, Better::Higher));
}

std::pair<double, double> _compute_similarity_metrics(const cv::Mat& diff_map,
                                                      const cv::Mat& diff_mask,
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

double masked_percentile(const cv::Mat& map, const cv::Mat& mask, double p) {
    if (map.type() != CV_32FC1) throw std::invalid_argument("masked_percentile: CV_32F expected");
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(cv::countNonZero(mask)));
    for (int y = 0; y < map.rows; ++y) {
        const float* v = map.ptr<float>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < map.cols; ++x) {
            if (m[x]) values.push_back(v[x]);
        }
    }
    if (values.empty()) throw std::invalid_argument("masked_percentile: no value selected");
    const double h = (static_cast<double>(values.size()) - 1.0) * std::clamp(p, 0.0, 100.0) / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lo),
                     values.end());
    const double v_lo = values[lo];
    if (lo + 1 >= values.size()) return v_lo;
    const double v_hi =
        *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lo) + 1, values.end());
    return v_lo + (h - static_cast<double>(lo)) * (v_hi - v_lo);
}

}  // namespace tintora::pattern_unit
