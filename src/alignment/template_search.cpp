#include "alignment/template_search.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tintora::alignment::detail {

namespace {

// The coarse level of the pyramid search keeps the template's larger side at or below this.
constexpr int kCoarseMaxSide = 320;
// Scales carried from the coarse level down to full resolution.
constexpr int kCoarseCandidates = 3;
// Search radius around the position predicted from the level above (a Gaussian pyramid level
// places a peak within a pixel of twice its coarser position).
constexpr int kRefineRadius = 2;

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

// Best position of `ts` in `img` within `radius` of `centre`, clipped to the valid range.
std::pair<double, cv::Point> refine_at(const TemplateStats& ts, const cv::Mat& img,
                                       cv::Point centre, int radius) {
    const int max_x = img.cols - ts.t.cols, max_y = img.rows - ts.t.rows;
    double best = -2.0;
    cv::Point best_pos = centre;
    if (max_x < 0 || max_y < 0) return {best, best_pos};
    for (int y = std::max(0, centre.y - radius); y <= std::min(max_y, centre.y + radius); ++y) {
        for (int x = std::max(0, centre.x - radius); x <= std::min(max_x, centre.x + radius);
             ++x) {
            const double v = ccoeff_normed_at(ts, img, {x, y});
            if (v > best) {
                best = v;
                best_pos = {x, y};
            }
        }
    }
    return {best, best_pos};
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

// Coarse-to-fine: every scale is correlated exhaustively on a coarse Gaussian pyramid level;
// the best few scales are then followed down the pyramid, each level searching a small window
// around twice the position found one level up, and scored exactly at full resolution. Full
// resolution thus sees a few dozen windows instead of a whole correlation surface per scale.
TemplateMatch coarse_to_fine(const cv::Mat& tmpl, const cv::Mat& padded, int pad,
                             const std::vector<double>& scales, int min_levels) {
    int levels = 0;
    while ((std::max(tmpl.cols, tmpl.rows) >> levels) > kCoarseMaxSide) ++levels;
    levels = std::max(levels, min_levels);
    if (levels == 0) return exhaustive(tmpl, padded, pad, scales);

    std::vector<cv::Mat> search_pyr{padded};
    for (int l = 1; l <= levels; ++l) {
        cv::Mat down;
        cv::pyrDown(search_pyr.back(), down);
        search_pyr.push_back(down);
    }
    cv::Mat tmpl_c = tmpl;
    for (int l = 0; l < levels; ++l) cv::pyrDown(tmpl_c, tmpl_c);

    struct Candidate {
        double score;
        double scale;
        cv::Point loc;  // in the coarse padded image
    };
    std::vector<Candidate> coarse;
    cv::Mat t, res;
    for (double s : scales) {
        if (!scale_fits(scaled_size(tmpl.size(), s), padded.size())) continue;
        const cv::Size tc = scaled_size(tmpl_c.size(), s);
        if (tc.width < 4 || tc.height < 4 || tc.width > search_pyr.back().cols ||
            tc.height > search_pyr.back().rows) {
            continue;
        }
        cv::resize(tmpl_c, t, tc, 0, 0, cv::INTER_AREA);
        cv::matchTemplate(search_pyr.back(), t, res, cv::TM_CCOEFF_NORMED);
        double max_v = 0.0;
        cv::Point max_loc;
        cv::minMaxLoc(res, nullptr, &max_v, nullptr, &max_loc);
        coarse.push_back({max_v, s, max_loc});
    }
    // A picture too thin to survive the pyramid is searched the plain way.
    if (coarse.empty()) return exhaustive(tmpl, padded, pad, scales);
    std::stable_sort(coarse.begin(), coarse.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (coarse.size() > kCoarseCandidates) coarse.resize(kCoarseCandidates);

    // Follow each candidate down; keep scale order for ties, as the exhaustive search does.
    std::stable_sort(coarse.begin(), coarse.end(),
                     [](const Candidate& a, const Candidate& b) { return a.scale < b.scale; });
    TemplateMatch best;
    for (const Candidate& c : coarse) {
        cv::Mat t_full;
        cv::resize(tmpl, t_full, scaled_size(tmpl.size(), c.scale));
        std::vector<cv::Mat> t_pyr{t_full};
        for (int l = 1; l < levels; ++l) {
            cv::Mat down;
            cv::pyrDown(t_pyr.back(), down);
            t_pyr.push_back(down);
        }
        cv::Point loc = c.loc;
        double score = c.score;
        for (int l = levels - 1; l >= 0; --l) {
            const TemplateStats ts = template_stats(t_pyr[l]);
            auto [v, p] = refine_at(ts, search_pyr[l], loc * 2, kRefineRadius + (l == levels - 1));
            score = v;
            loc = p;
        }
        if (score > best.score) {
            best.score = score;
            best.scale = c.scale;
            best.location = loc - cv::Point(pad, pad);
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
    return std::max(30, static_cast<int>(0.2 * std::max(template_size.width, template_size.height)));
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
