/*
 * Scores an 8-bit gray template at every placement in a gray image by multiplying their Fourier
 * spectra, then settles the winner with exact sums. The image spectrum and the zero-mean template
 * spectrum must have the same transform size; their product, transformed back, gives the
 * numerators, and sliding window sums give the denominators. best_match runs the whole chain: it
 * builds both spectra, forms the float surface, gathers the positions near its maximum and
 * rescores them one by one. The surface and the exact score share one normalisation, so they agree
 * on flat windows and clamping.
 */
#include "alignment/correlation.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "common/worker_pool.hpp"

namespace tintora::alignment::detail {

namespace {

// The code below reads rows as uchar and adds up integer pixel values, so other types are turned
// away here with the name of the offending image.
void require_gray8(const cv::Mat& m, const char* what) {
    if (m.empty() || m.type() != CV_8UC1) {
        throw std::invalid_argument(std::string(what) + " must be a non-empty 8-bit gray image");
    }
}

// The normalisation matchTemplate applies to a CCOEFF numerator: near-flat windows score 0,
// and rounding just past ±1 is clamped.
inline double normalise(double num, double wnd_sum, double wnd_sum2, double n,
                        double templ_norm) {
    // Sum of squared deviations of the window; rounding can push it slightly below zero, which the
    // square root would not survive.
    const double diff2 = std::max(wnd_sum2 - wnd_sum * wnd_sum / n, 0.0);
    // A near-flat window gets t = 0, so both comparisons below fail and the score is 0 without a
    // division by zero.
    const double t = diff2 <= std::min(0.5, 10 * FLT_EPSILON * wnd_sum2)
                         ? 0.0
                         : std::sqrt(diff2) * templ_norm;
    if (std::fabs(num) < t) return num / t;
    // An overshoot of less than 12.5 % counts as rounding: 1.05 t gives 1, while 1.2 t gives 0.
    if (std::fabs(num) < t * 1.125) return num > 0 ? 1.0 : -1.0;
    return 0.0;
}

struct TemplateSums {
    double sum = 0.0, norm = 0.0;  // Σt and √Σ(t − mean)²
    bool flat = false;
};

TemplateSums template_sums(const cv::Mat& t) {
    TemplateSums s;
    const double n = static_cast<double>(t.total());
    s.sum = cv::sum(t)[0];
    // Sum of squares minus squared sum over n: pixels 1 and 3 give 10 - 16 / 2 = 2, so the norm is
    // √2.
    const double var_n = std::max(t.dot(t) - s.sum * s.sum / n, 0.0);
    // matchTemplate reports a template of no variance as matching everywhere.
    s.flat = var_n / n < DBL_EPSILON;
    s.norm = std::sqrt(var_n);
    return s;
}

}  // namespace

// Never smaller than the image, and rounded up to lengths the transform handles fast. Both spectra
// must use this size to be multiplied.
cv::Size dft_size_for(cv::Size image) {
    return {cv::getOptimalDFTSize(image.width), cv::getOptimalDFTSize(image.height)};
}

// The result keeps a header on the caller's pixels, so the image must not change while the
// spectrum is in use: the window sums are read from it later.
SearchSpectrum search_spectrum(const cv::Mat& image_gray) {
    require_gray8(image_gray, "search image");
    SearchSpectrum s;
    s.image = image_gray;
    const cv::Size dft = dft_size_for(image_gray.size());
    s.spectrum = cv::Mat::zeros(dft, CV_32F);
    // The target already has the right size and type, so the conversion writes into the corner of
    // the padded matrix instead of allocating a new one.
    image_gray.convertTo(s.spectrum(cv::Rect({0, 0}, image_gray.size())), CV_32F);
    // The row count tells the transform that the rows below the image are zero, which saves work.
    cv::dft(s.spectrum, s.spectrum, 0, image_gray.rows);
    return s;
}

cv::Mat template_spectrum(const cv::Mat& templ_gray, cv::Size dft, cv::Mat buffer) {
    require_gray8(templ_gray, "template");
    // The zero-mean template: its correlation with the image is the CCOEFF numerator
    // Σ(t − t̄)(w − w̄), because the template part sums to zero. The transform is circular, but
    // no product of a valid position wraps around.
    const double mean = cv::sum(templ_gray)[0] / static_cast<double>(templ_gray.total());
    // Shares the caller's pixels, so a reused buffer is overwritten and the returned matrix refers
    // to it.
    cv::Mat spec = buffer;
    if (spec.size() == dft && spec.type() == CV_32F && spec.isContinuous()) {
        // Without this, the previous spectrum would remain around the smaller template and enter
        // the transform.
        spec.setTo(0);
    } else {
        spec = cv::Mat::zeros(dft, CV_32F);
    }
    templ_gray.convertTo(spec(cv::Rect({0, 0}, templ_gray.size())), CV_32F, 1.0, -mean);
    cv::dft(spec, spec, 0, templ_gray.rows);
    return spec;
}

cv::Mat ccoeff_normed_surface(const SearchSpectrum& search, const cv::Mat& templ_gray) {
    // Tested before the spectrum is made, because an oversized template may not fit into the
    // transform rectangle.
    if (templ_gray.cols > search.image.cols || templ_gray.rows > search.image.rows) return {};
    return ccoeff_normed_surface(search, templ_gray,
                                 template_spectrum(templ_gray, search.spectrum.size()));
}

cv::Mat ccoeff_normed_surface(const SearchSpectrum& search, const cv::Mat& templ_gray,
                              cv::Mat spec) {
    require_gray8(templ_gray, "template");
    const cv::Mat& img = search.image;
    const int w = templ_gray.cols, h = templ_gray.rows;
    if (w > img.cols || h > img.rows) return {};
    // Number of placements per axis: a 30-wide template in a 100-wide image has 71.
    const int rw = img.cols - w + 1, rh = img.rows - h + 1;
    const TemplateSums ts = template_sums(templ_gray);
    if (ts.flat) return cv::Mat(rh, rw, CV_32F, cv::Scalar(1.0f));
    if (spec.size() != search.spectrum.size() || spec.type() != CV_32F) {
        throw std::invalid_argument("template spectrum does not fit the search spectrum");
    }
    // The conjugate flag turns the product into a correlation; without it the result would be a
    // convolution. The product overwrites the template spectrum.
    cv::mulSpectrums(search.spectrum, spec, spec, 0, true);
    // Only the first rh rows are valid placements, so the inverse transform may skip the rest.
    cv::dft(spec, spec, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE, rh);

    // Window sums of the image and of its square slide down the rows: column sums over the h
    // rows of the window, then a running sum over w columns. Integers, so exact.
    cv::Mat out(rh, rw, CV_32F);
    const double n = static_cast<double>(w) * h;
    // Squares reach 65025 per pixel, so sums over a large window outgrow 32 bits.
    std::vector<int64_t> c1(img.cols, 0), c2(img.cols, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* row = img.ptr<uchar>(y);
        for (int x = 0; x < img.cols; ++x) {
            c1[x] += row[x];
            c2[x] += row[x] * row[x];
        }
    }
    for (int v = 0; v < rh; ++v) {
        int64_t s1 = 0, s2 = 0;
        for (int x = 0; x < w; ++x) {
            s1 += c1[x];
            s2 += c2[x];
        }
        const float* num = spec.ptr<float>(v);
        float* o = out.ptr<float>(v);
        for (int u = 0; u < rw; ++u) {
            o[u] = static_cast<float>(normalise(num[u], static_cast<double>(s1),
                                                static_cast<double>(s2), n, ts.norm));
            // After the last placement, u + w would equal the image width and read past the column
            // sums; the row update below has the same guard.
            if (u + 1 < rw) {
                s1 += c1[u + w] - c1[u];
                s2 += c2[u + w] - c2[u];
            }
        }
        if (v + 1 < rh) {
            const uchar* leave = img.ptr<uchar>(v);
            const uchar* enter = img.ptr<uchar>(v + h);
            for (int x = 0; x < img.cols; ++x) {
                c1[x] += enter[x] - leave[x];
                c2[x] += enter[x] * enter[x] - leave[x] * leave[x];
            }
        }
    }
    return out;
}

// The window at pos must lie inside the image. Template {1, 3} on window {2, 6} has the numerator
// 20 - 4 * 8 / 2 = 4 and norms √2 and √8, so the score is 1.
double ccoeff_normed_exact(const cv::Mat& image_gray, const cv::Mat& templ_gray, cv::Point pos) {
    require_gray8(image_gray, "search image");
    require_gray8(templ_gray, "template");
    const TemplateSums ts = template_sums(templ_gray);
    if (ts.flat) return 1.0;
    const cv::Mat win = image_gray(cv::Rect(pos, templ_gray.size()));
    const double n = static_cast<double>(templ_gray.total());
    const double s1 = cv::sum(win)[0];
    const double s2 = win.dot(win);
    const double num = templ_gray.dot(win) - ts.sum * s1 / n;
    // Single precision, as matchTemplate stores its scores: equal scores compare equal here.
    return static_cast<float>(normalise(num, s1, s2, n, ts.norm));
}

std::vector<std::pair<float, cv::Point>> positions_at_least(const cv::Mat& surface, double floor,
                                                            std::size_t limit) {
    const float floor_v = static_cast<float>(floor);
    std::vector<std::pair<float, cv::Point>> found;
    for (int y = 0; y < surface.rows; ++y) {
        const float* r = surface.ptr<float>(y);
        for (int x = 0; x < surface.cols; ++x) {
            if (r[x] >= floor_v) {
                found.push_back({r[x], {x, y}});
                if (found.size() >= limit) return found;
            }
        }
    }
    return found;
}

SurfaceBest best_match(const cv::Mat& image_gray, const cv::Mat& templ_gray) {
    SurfaceBest best;
    require_gray8(image_gray, "search image");
    require_gray8(templ_gray, "template");
    // The default score of -1 tells the caller that no placement exists.
    if (templ_gray.cols > image_gray.cols || templ_gray.rows > image_gray.rows) return best;
    // The two transforms are independent: the template's is made beside the image's.
    SearchSpectrum spec;
    cv::Mat t_spec;
    run_together({[&] { spec = search_spectrum(image_gray); },
                  [&] { t_spec = template_spectrum(templ_gray, dft_size_for(image_gray.size())); }});
    const cv::Mat surface = ccoeff_normed_surface(spec, templ_gray, std::move(t_spec));
    auto row_major_before = [](cv::Point a, cv::Point b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    };
    double max_v = 0.0;
    cv::minMaxLoc(surface, nullptr, &max_v);
    auto found = positions_at_least(surface, max_v - kExactMargin);
    // The best few by the float score; the exact score decides among them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (found.size() > kExactCap) found.resize(kExactCap);
    for (const auto& [approx, p] : found) {
        (void)approx;
        const double v = ccoeff_normed_exact(image_gray, templ_gray, p);
        // Candidates arrive by float score and not by position, so an exact tie needs the explicit
        // position test.
        if (v > best.score || (v == best.score && row_major_before(p, best.location))) {
            best.score = v;
            best.location = p;
        }
    }
    return best;
}

}  // namespace tintora::alignment::detail
