#include "alignment/template_search.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "alignment/correlation.hpp"
#include "common/worker_pool.hpp"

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
        cv::Mat t, spec, surface;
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

    // Two rounds on the shared pool, no task waiting for another: first the sample's spectrum
    // beside the first templates' spectra, then every surface (at most kFrequencyWorkers
    // transforms at once).
    const cv::Size dft = dft_size_for(padded.size());
    const std::size_t ahead = std::min<std::size_t>(kFrequencyWorkers - 1, work.size());
    auto prepare = [&](Scale& s) {
        cv::resize(tmpl, s.t, scaled_size(tmpl.size(), scales[s.index]));
        s.spec = template_spectrum(s.t, dft);
    };
    SearchSpectrum spectrum;
    std::vector<std::function<void()>> first{[&] { spectrum = search_spectrum(padded); }};
    for (std::size_t k = 0; k < ahead; ++k) first.push_back([&, k] { prepare(work[k]); });
    run_together(first);

    std::atomic<std::size_t> next{0};
    auto run = [&] {
        cv::Mat buffer;  // one transform buffer per task, reused from scale to scale
        for (std::size_t k; (k = next.fetch_add(1)) < work.size();) {
            Scale& s = work[k];
            if (s.spec.empty()) {
                cv::resize(tmpl, s.t, scaled_size(tmpl.size(), scales[s.index]));
                s.spec = template_spectrum(s.t, dft, buffer);
            }
            buffer = s.spec;
            s.spec.release();
            s.surface = ccoeff_normed_surface(spectrum, s.t, buffer);
            cv::minMaxLoc(s.surface, nullptr, &s.max);
        }
    };
    const std::size_t tasks = std::min<std::size_t>(kFrequencyWorkers, work.size());
    run_together(std::vector<std::function<void()>>(tasks, run));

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
