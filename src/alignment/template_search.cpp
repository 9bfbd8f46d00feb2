#include "alignment/template_search.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "alignment/correlation.hpp"

namespace tintora::alignment::detail {

namespace {

cv::Size scaled_size(cv::Size s, double scale) {
    return {static_cast<int>(s.width * scale), static_cast<int>(s.height * scale)};
}

bool scale_fits(cv::Size t, cv::Size padded) {
    return t.width < padded.width && t.height < padded.height && t.width >= 10 && t.height >= 10;
}

// Scales transformed at once by the frequency search: each holds two float buffers of the
// padded sample's size while it runs, about 150 MB at 12 megapixels.
constexpr unsigned kFrequencyWorkers = 4;

TemplateMatch exhaustive(const cv::Mat& tmpl, const cv::Mat& padded, int pad,
                         const std::vector<double>& scales) {
    TemplateMatch best;
    cv::Mat t, res;
    for (double s : scales) {
        const cv::Size ts = scaled_size(tmpl.size(), s);
        if (!scale_fits(ts, padded.size())) continue;
        cv::resize(tmpl, t, ts);
        cv::matchTemplate(padded, t, res, cv::TM_CCOEFF_NORMED);
        double max_v = 0.0;
        cv::Point max_loc;
        cv::minMaxLoc(res, nullptr, &max_v, nullptr, &max_loc);
        if (max_v > best.score) {
            best.score = max_v;
            best.scale = s;
            best.location = max_loc - cv::Point(pad, pad);
        }
    }
    return best;
}

// The exhaustive search's answer through the frequency domain: the padded sample is
// transformed once, every scale's whole surface follows from one forward and one inverse
// transform of its template (scales side by side), and the positions within a small margin of
// the best float score over all scales are scored again exactly. The order of preference is the
// exhaustive search's: the higher score, then the earlier scale, then the earlier position in
// row-major order.
TemplateMatch frequency(const cv::Mat& tmpl, const cv::Mat& padded, int pad,
                        const std::vector<double>& scales) {
    struct Scale {
        int index = 0;
        cv::Mat t, surface;
        double max = -2.0;
    };
    std::vector<Scale> work;
    for (int i = 0; i < static_cast<int>(scales.size()); ++i) {
        if (scale_fits(scaled_size(tmpl.size(), scales[i]), padded.size())) {
            work.emplace_back();
            work.back().index = i;
        }
    }
    if (work.empty()) return {};

    // Templates are transformed while the padded sample is; the surfaces wait for its spectrum.
    const cv::Size dft = dft_size_for(padded.size());
    std::promise<SearchSpectrum> spectrum_promise;
    std::shared_future<SearchSpectrum> spectrum = spectrum_promise.get_future().share();
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < work.size();) {
            Scale& s = work[k];
            cv::resize(tmpl, s.t, scaled_size(tmpl.size(), scales[s.index]));
            cv::Mat t_spec = template_spectrum(s.t, dft);
            s.surface = ccoeff_normed_surface(spectrum.get(), s.t, std::move(t_spec));
            cv::minMaxLoc(s.surface, nullptr, &s.max);
        }
    };
    const unsigned threads =
        std::min<unsigned>({kFrequencyWorkers, static_cast<unsigned>(work.size()),
                            std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::future<void>> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.push_back(std::async(std::launch::async, run));
    try {
        spectrum_promise.set_value(search_spectrum(padded));
    } catch (...) {
        spectrum_promise.set_exception(std::current_exception());
    }
    std::exception_ptr failure;
    try {
        run();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& h : helpers) {
        try {
            h.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);

    double top = -2.0;
    for (const Scale& s : work) top = std::max(top, s.max);
    struct Candidate {
        float approx;
        std::size_t scale;  // index into work
        cv::Point loc;
    };
    std::vector<Candidate> cands;
    for (std::size_t k = 0; k < work.size(); ++k) {
        for (const auto& [v, p] : positions_at_least(work[k].surface, top - kExactMargin)) {
            cands.push_back({v, k, p});
        }
    }
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Candidate& a, const Candidate& b) { return a.approx > b.approx; });
    if (cands.size() > kExactCap) cands.resize(kExactCap);
    // Back to the exhaustive search's order, so that the first of equal exact scores wins.
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        if (a.scale != b.scale) return a.scale < b.scale;
        return a.loc.y < b.loc.y || (a.loc.y == b.loc.y && a.loc.x < b.loc.x);
    });
    TemplateMatch best;
    for (const Candidate& c : cands) {
        const double v = ccoeff_normed_exact(padded, work[c.scale].t, c.loc);
        if (v > best.score) {
            best.score = v;
            best.scale = scales[work[c.scale].index];
            best.location = c.loc - cv::Point(pad, pad);
        }
    }
    return best;
}

}  // namespace

std::vector<double> linspace(double lo, double hi, int n) {
    std::vector<double> out;
    if (n <= 0) return out;
    if (n == 1) return {lo};
    const double step = (hi - lo) / (n - 1);
    for (int i = 0; i < n; ++i) out.push_back(i * step + lo);
    out.back() = hi;
    return out;
}

int template_pad(cv::Size template_size) {
    return std::max(30,
                    static_cast<int>(0.2 * std::max(template_size.width, template_size.height)));
}

TemplateMatch search_template_scales(const cv::Mat& template_gray, const cv::Mat& search_gray,
                                     const std::vector<double>& scales, TemplateSearch mode) {
    const int pad = template_pad(template_gray.size());
    cv::Mat padded;
    cv::copyMakeBorder(search_gray, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    const bool large = std::max(template_gray.cols, template_gray.rows) > kExhaustiveMaxSide;
    if (mode == TemplateSearch::kFrequency || (mode == TemplateSearch::kAuto && large)) {
        return frequency(template_gray, padded, pad, scales);
    }
    return exhaustive(template_gray, padded, pad, scales);
}

}  // namespace tintora::alignment::detail
