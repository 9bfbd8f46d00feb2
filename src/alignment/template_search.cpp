#include "alignment/template_search.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tintora::alignment::detail {

namespace {

// The coarse level of the pyramid search keeps the template's larger side at or below this.
constexpr int kCoarseMaxSide = 320;
// Scales carried from the coarse level down to full resolution.
constexpr std::size_t kCoarseCandidates = 3;
// Peaks carried per scale from one level to the next, and how far apart they must lie.
constexpr std::size_t kPeaksPerLevel = 3;
constexpr int kPeakApart = 2;
// Candidates (over all followed scales) carried from level to level.
constexpr std::size_t kBeam = 4;
// Scales whose best candidate is scored exactly at full resolution: the best, and a runner-up
// within this margin of it.
constexpr std::size_t kFinalists = 2;
constexpr double kRunnerUpMargin = 0.05;
// Radius of the full-resolution window (several repeats of a typical weave).
constexpr int kFinalRadius = 24;
// Window radius searched on the intermediate levels around twice the coarser position.
constexpr int kWindowRadius = 4;
// Extra smoothing (pixels of the level) of the search levels above full resolution.
constexpr double kLevelSigma = 2.0;

cv::Size scaled_size(cv::Size s, double scale) {
    return {static_cast<int>(s.width * scale), static_cast<int>(s.height * scale)};
}

bool scale_fits(cv::Size t, cv::Size padded) {
    return t.width < padded.width && t.height < padded.height && t.width >= 10 && t.height >= 10;
}

// TM_CCOEFF_NORMED of `t` against the window of `img` at `pos`, from exact 8-bit sums.
struct TemplateStats {
    cv::Mat t;
    double sum = 0.0, norm2 = 0.0;  // Σt and Σ(t − mean)²
};

TemplateStats template_stats(const cv::Mat& t) {
    TemplateStats s;
    s.t = t;
    const double n = static_cast<double>(t.total());
    s.sum = cv::sum(t)[0];
    s.norm2 = t.dot(t) - s.sum * s.sum / n;
    return s;
}

double ccoeff_normed_at(const TemplateStats& ts, const cv::Mat& img, cv::Point pos) {
    const cv::Mat w = img(cv::Rect(pos, ts.t.size()));
    const double n = static_cast<double>(ts.t.total());
    const double sw = cv::sum(w)[0];
    const double ww = w.dot(w) - sw * sw / n;
    const double tw = ts.t.dot(w) - ts.sum * sw / n;
    const double denom = std::sqrt(std::max(0.0, ww) * std::max(0.0, ts.norm2));
    // Flat windows or templates correlate to 0, as matchTemplate reports them.
    if (denom < 1e-6 * n) return 0.0;
    return tw / denom;
}

// Scores of every position within `radius` of `centre` (clipped to the valid range) as a
// small surface whose top-left position is `origin`; empty when nothing is valid.
cv::Mat window_surface(const TemplateStats& ts, const cv::Mat& img, cv::Point centre, int radius,
                       cv::Point& origin) {
    const int max_x = img.cols - ts.t.cols, max_y = img.rows - ts.t.rows;
    const int x0 = std::max(0, centre.x - radius), y0 = std::max(0, centre.y - radius);
    const int x1 = std::min(max_x, centre.x + radius), y1 = std::min(max_y, centre.y + radius);
    if (x1 < x0 || y1 < y0) return {};
    origin = {x0, y0};
    cv::Mat surface(y1 - y0 + 1, x1 - x0 + 1, CV_32F);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            surface.at<float>(y - y0, x - x0) =
                static_cast<float>(ccoeff_normed_at(ts, img, {x, y}));
        }
    }
    return surface;
}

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

// Up to `k` peaks of a correlation surface, best first, each at least `apart` pixels (in x or
// y) from those before it. Periodic weaves give rows of near-equal peaks; keeping more than one
// lets a finer level decide between them.
std::vector<std::pair<double, cv::Point>> top_peaks(const cv::Mat& res, std::size_t k, int apart) {
    std::vector<std::pair<double, cv::Point>> out;
    cv::Mat work = res.clone();
    for (std::size_t i = 0; i < k; ++i) {
        double v = 0.0;
        cv::Point p;
        cv::minMaxLoc(work, nullptr, &v, nullptr, &p);
        if (i > 0 && v <= -1.0) break;
        out.push_back({v, p});
        const cv::Rect around(p.x - apart + 1, p.y - apart + 1, 2 * apart - 1, 2 * apart - 1);
        work(around & cv::Rect(0, 0, work.cols, work.rows)).setTo(-2.0f);
    }
    return out;
}

// Coarse-to-fine: every scale is correlated over the whole padded sample on a coarse Gaussian
// pyramid level; the best few scales are followed down the pyramid, each level correlating a
// window around twice the positions found one level up, and the best one or two finalists are
// correlated exactly at full resolution in a window a few weave repeats wide. Full resolution
// thus costs one or two small correlation surfaces instead of a whole one per scale (the
// exhaustive search costs the square of the area).
TemplateMatch coarse_to_fine(const cv::Mat& tmpl, const cv::Mat& padded, int pad,
                             const std::vector<double>& scales, int min_levels) {
    int levels = 0;
    while ((std::max(tmpl.cols, tmpl.rows) >> levels) > kCoarseMaxSide) ++levels;
    levels = std::max(levels, min_levels);
    if (levels == 0) return exhaustive(tmpl, padded, pad, scales);

    // Search levels are smoothed a little more than pyrDown does: a weave whose period comes
    // close to two pixels on a level would otherwise alias, and its phase (which depends on the
    // sub-pixel offset between template and sample) would move the peak to another thread.
    auto smooth = [](const cv::Mat& in) {
        cv::Mat out;
        cv::GaussianBlur(in, out, {0, 0}, kLevelSigma);
        return out;
    };
    std::vector<cv::Mat> search_pyr{padded};
    for (int l = 1; l <= levels; ++l) {
        cv::Mat down;
        cv::pyrDown(search_pyr.back(), down);
        search_pyr.push_back(down);
    }
    std::vector<cv::Mat> search_smooth(levels + 1);
    for (int l = 1; l <= levels; ++l) search_smooth[l] = smooth(search_pyr[l]);
    cv::Mat tmpl_c = tmpl;
    for (int l = 0; l < levels; ++l) cv::pyrDown(tmpl_c, tmpl_c);

    struct Candidate {
        double score;
        int scale_index;
        cv::Point loc;  // top-left corner in the padded image of the current level
    };
    // Coarse level: the whole surface of every scale that fits.
    std::vector<std::vector<Candidate>> per_scale(scales.size());
    std::vector<std::pair<double, int>> scale_rank;
    cv::Mat t, res;
    for (int i = 0; i < static_cast<int>(scales.size()); ++i) {
        const double s = scales[i];
        if (!scale_fits(scaled_size(tmpl.size(), s), padded.size())) continue;
        const cv::Size tc = scaled_size(tmpl_c.size(), s);
        if (tc.width < 4 || tc.height < 4 || tc.width > search_pyr.back().cols ||
            tc.height > search_pyr.back().rows) {
            continue;
        }
        cv::resize(tmpl_c, t, tc, 0, 0, cv::INTER_AREA);
        cv::matchTemplate(search_smooth[levels], smooth(t), res, cv::TM_CCOEFF_NORMED);
        for (auto [v, p] : top_peaks(res, kPeaksPerLevel, kPeakApart)) {
            per_scale[i].push_back({v, i, p});
        }
        scale_rank.push_back({per_scale[i].front().score, i});
    }
    // A picture too thin to survive the pyramid is searched the plain way.
    if (scale_rank.empty()) return exhaustive(tmpl, padded, pad, scales);
    std::stable_sort(scale_rank.begin(), scale_rank.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (scale_rank.size() > kCoarseCandidates) scale_rank.resize(kCoarseCandidates);

    // Templates of the followed scales: full resolution and smoothed pyramid levels.
    struct ScaleLevels {
        cv::Mat full;
        std::vector<TemplateStats> levels;  // index l = pyramid level (0 unused)
    };
    std::vector<ScaleLevels> followed(scales.size());
    std::vector<Candidate> beam;
    for (const auto& [coarse_score, i] : scale_rank) {
        (void)coarse_score;
        ScaleLevels& f = followed[i];
        cv::resize(tmpl, f.full, scaled_size(tmpl.size(), scales[i]));
        f.levels.resize(levels);
        cv::Mat down = f.full;
        for (int l = 1; l < levels; ++l) {
            cv::pyrDown(down, down);
            f.levels[l] = template_stats(smooth(down));
        }
        beam.insert(beam.end(), per_scale[i].begin(), per_scale[i].end());
    }
    auto keep_best = [](std::vector<Candidate>& v, std::size_t n) {
        std::stable_sort(v.begin(), v.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        if (v.size() > n) v.resize(n);
    };
    keep_best(beam, kBeam);

    // Intermediate levels: the correlation around twice each candidate's position; the best
    // peaks over all followed scales go on.
    for (int l = levels - 1; l >= 1; --l) {
        const int radius = kWindowRadius;
        std::vector<Candidate> next;
        for (const Candidate& c : beam) {
            const TemplateStats& ts = followed[c.scale_index].levels[l];
            cv::Point origin;
            const cv::Mat surface = window_surface(ts, search_smooth[l], c.loc * 2, radius, origin);
            if (surface.empty()) continue;
            for (auto [v, p] : top_peaks(surface, kPeaksPerLevel, kPeakApart)) {
                next.push_back({v, c.scale_index, p + origin});
            }
        }
        keep_best(next, kBeam);
        beam = std::move(next);
    }

    // Full resolution: the exact correlation surface in a window around the best candidate of
    // the best scale (and of a runner-up scale that scored nearly as well). The window spans
    // several thread repeats, so a level that settled on a neighbouring repeat of a periodic
    // weave is put right here; its maximum is the exhaustive search's value at that point.
    keep_best(beam, beam.size());
    std::vector<Candidate> finalists;
    for (const Candidate& c : beam) {
        const bool new_scale =
            std::none_of(finalists.begin(), finalists.end(),
                         [&](const Candidate& f) { return f.scale_index == c.scale_index; });
        if (!new_scale) continue;
        if (!finalists.empty() && c.score < finalists.front().score - kRunnerUpMargin) break;
        finalists.push_back(c);
        if (finalists.size() == kFinalists) break;
    }
    TemplateMatch best;
    for (const Candidate& c : finalists) {
        const double s = scales[c.scale_index];
        const cv::Mat& t_full = followed[c.scale_index].full;
        const cv::Point centre = c.loc * 2;
        const int x0 = std::max(0, centre.x - kFinalRadius);
        const int y0 = std::max(0, centre.y - kFinalRadius);
        const int x1 = std::min(padded.cols - t_full.cols, centre.x + kFinalRadius);
        const int y1 = std::min(padded.rows - t_full.rows, centre.y + kFinalRadius);
        if (x1 < x0 || y1 < y0) continue;
        cv::matchTemplate(padded(cv::Rect(x0, y0, x1 - x0 + t_full.cols, y1 - y0 + t_full.rows)),
                          t_full, res, cv::TM_CCOEFF_NORMED);
        double v = 0.0;
        cv::Point p;
        cv::minMaxLoc(res, nullptr, &v, nullptr, &p);
        // A tie keeps the smaller scale, which the exhaustive search tries first.
        if (v > best.score || (v == best.score && s < best.scale)) {
            best.score = v;
            best.scale = s;
            best.location = p + cv::Point(x0, y0) - cv::Point(pad, pad);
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
    if (mode == TemplateSearch::kCoarseToFine) {
        // Asked for explicitly (tests, benchmarks): at least two levels even for small images.
        return coarse_to_fine(template_gray, padded, pad, scales, 2);
    }
    if (mode == TemplateSearch::kAuto && large) {
        return coarse_to_fine(template_gray, padded, pad, scales, 0);
    }
    return exhaustive(template_gray, padded, pad, scales);
}

}  // namespace tintora::alignment::detail
