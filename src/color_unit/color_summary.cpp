/*
 * Condenses finished colour results into one summary: a score and status, patch means, difference
 * statistics, Lab checks, illuminant tables, repeatability and findings. `summarize_color` drives
 * it and starts with `color_verdict`, whose outcome a standard's tolerance may then replace,
 * because the findings later read the final status. Several figures are made twice, once from the
 * measured values and once from values rounded region by region, so that a reader can recompute
 * the second kind from a printed list. A failure while building the findings is stored in the
 * summary and surfaces only when `color_findings` is called.
 */
#include "color_unit/color_summary.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "color_unit/illuminants.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/numbers.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

// The cast to `unsigned char` matters: `std::tolower` is undefined for the negative values that a
// plain `char` can hold.
std::string lowered(std::string word) {
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return word;
}

double clamp100(double v) {
    return std::clamp(v, 0.0, 100.0);
}

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The unit's rows in the order of `requested`: unknown names skipped, repeats repeated.
std::vector<IlluminantRow> table_of(const std::vector<IlluminantRow>& rows,
                                    const std::vector<std::string>& requested) {
    // Rows are copied, so the table does not point into `rows`. Entries are trimmed before the
    // lookup, so a blank after a comma in a setting does no harm.
    std::vector<IlluminantRow> out;
    for (const std::string& entry : requested)
        if (const IlluminantRow* row = find_illuminant_row(rows, trimmed(entry))) out.push_back(*row);
    return out;
}

// The check of `ref` against `sam`; `decimals` rounds the differences and the magnitude first.
LabCheck lab_check(const Triple& ref, const Triple& sam, const Triple& bounds,
                   double magnitude_bound, std::optional<int> decimals) {
    // The order counts: the differences are rounded first, the magnitude is computed from those
    // rounded differences, and the bounds are tested last. With 4 decimals a difference of 1.00004
    // becomes 1.0 and meets a bound of 1; without rounding it exceeds it. Bounds are inclusive.
    LabCheck c;
    c.mean_ref = ref;
    c.mean_sam = sam;
    c.bounds = bounds;
    c.magnitude_bound = magnitude_bound;
    for (int k = 0; k < 3; ++k) {
        c.delta[k] = sam[k] - ref[k];
        if (decimals) c.delta[k] = round_to(c.delta[k], *decimals);
    }
    const Triple& d = c.delta;
    c.magnitude = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (decimals) c.magnitude = round_to(c.magnitude, *decimals);
    for (int k = 0; k < 3; ++k) c.within[k] = std::abs(d[k]) <= bounds[k];
    c.magnitude_within = c.magnitude <= magnitude_bound;
    // The direction comes from the two means themselves, not from the rounded differences.
    c.direction = shade_direction(ref, sam);
    return c;
}

// Means of one triple of both patches over the regions, each value passed through `view`.
template <class View>
std::pair<Triple, Triple> means_of(const std::vector<RegionRecord>& regions,
                                   Triple RegionStats::*field, View view) {
    // `regions` must not be empty, since the division below would give NaN; both callers check
    // first. `field` selects which triple of the region is averaged.
    Triple ref{}, sam{};
    for (const RegionRecord& r : regions)
        for (int k = 0; k < 3; ++k) {
            // The view applies to each value before summing, so the result is a mean of rounded
            // values: 50.004 and 50.004 viewed at 2 decimals average 50.00, not 50.004.
            ref[k] += view((r.ref.*field)[k]);
            sam[k] += view((r.sam.*field)[k]);
        }
    const double n = static_cast<double>(regions.size());
    for (int k = 0; k < 3; ++k) {
        ref[k] /= n;
        sam[k] /= n;
    }
    return {ref, sam};
}

// Collects the four difference formulas as separate series, each value passed through `view`
// first. The returned list is positional, so its order must match the members of `DeStatistics`.
DeStatistics de_statistics_of(const std::vector<RegionRecord>& regions,
                              double (*view)(double)) {
    std::vector<double> de76, de94, de00, cmc;
    for (const RegionRecord& r : regions) {
        de76.push_back(view(r.de76));
        de94.push_back(view(r.de94));
        de00.push_back(view(r.de00));
        cmc.push_back(view(r.de_cmc));
    }
    return {series_stats(de76), series_stats(de94), series_stats(de00), series_stats(cmc)};
}

// Identity view, for figures that keep full precision.
double as_measured(double v) {
    return v;
}
double listed4(double v) {
    return round_to(v, 4);
}

/// A print is judged by its worst colour: the status is that colour's, and the difference
/// scores (ΔE2000, CMC, the ΔE half of CSI2000) are 100 − 10 × its difference. The CSI alone
/// stays an index of the whole pictures.
void print_verdict(const PrintAnalysis& print, double csi, ColorVerdict& v) {
    // The print's status is taken even when no worst colour is named; a negative `worst` then
    // leaves the scores as the caller set them.
    v.status = print.status;
    if (print.worst < 0) return;
    const PrintColor& w = print.colors[static_cast<std::size_t>(print.worst)];
    // A difference that is not finite scores 0 instead of reaching the clamp, where NaN would pass
    // through. A difference of 3.2 scores 68, and one of 10 or more scores 0.
    const auto score_of = [](double de) { return std::isfinite(de) ? clamp100(100.0 - 10.0 * de) : 0.0; };
    v.de_score = score_of(w.de00);
    if (v.method == "cmc")
        v.score = score_of(w.method_de);
    else if (v.method == "csi2000")
        v.score = clamp100((csi + v.de_score) / 2.0);
    else if (v.method != "csi")
        v.score = v.de_score;
}

}  // namespace

LabCheck listed_lab_check(const std::vector<RegionRecord>& regions, const Triple& bounds,
                          double magnitude_bound) {
    // Without regions the check compares zero with zero, which lies within any non-negative
    // bounds, so a caller must test separately whether anything was measured.
    if (regions.empty()) return lab_check({}, {}, bounds, magnitude_bound, 4);
    const auto [ref, sam] =
        means_of(regions, &RegionStats::lab, [](double v) { return round_to(v, 2); });
    return lab_check(ref, sam, bounds, magnitude_bound, 4);
}

// Picks score, status and label by scoring method; a method name that matches no branch is judged
// by the mean ΔE2000. `de_score` is filled for every method.
ColorVerdict color_verdict(const ColorResults& color, const AnalysisSettings& settings) {
    ColorVerdict v;
    v.method = settings.color.scoring_method.value;
    v.de_score = clamp100(100.0 - 10.0 * color.mean_de00);
    const double good = settings.color.csi_good.get();
    const double warn = settings.color.csi_warn.get();
    if (v.method == "csi") {
        v.score = clamp100(color.csi_value);
        v.status = classify(v.score, good, warn, Better::Higher);
        v.label = "CSI";
    } else if (v.method == "cmc") {
        const TextileSummary& t = color.textile;
        v.score = clamp100(100.0 - 10.0 * t.mean_de_cmc);
        // The status was settled by the textile evaluation against its own bounds; the score
        // beside it is not classified here.
        v.status = t.cmc_status;
        v.label = cmc_label(t.options.cmc);
    } else if (v.method == "csi2000") {
        // Equal weight for both halves: a CSI of 96 and a mean ΔE2000 of 2 (score 80) give 88,
        // which is then classified with the CSI bounds.
        v.score = clamp100((color.csi_value + v.de_score) / 2.0);
        v.status = classify(v.score, good, warn, Better::Higher);
        v.label = "CSI2000";
    } else {
        v.score = v.de_score;
        v.status = color.overall_status;
        v.label = "DeltaEP2000%";
    }
    // Nothing measured is never a pass, whatever the method.
    if (color.reg_stats.empty()) v.status = Status::Fail;
    // Must come last, because it replaces the status and may replace the scores set above. The
    // label stays that of the method.
    if (color.print) print_verdict(*color.print, color.csi_value, v);
    return v;
}

// Spread is the population form, divided by n: 1 and 3 give mean 2 and deviation 1. An empty
// series returns the default statistics.
SeriesStats series_stats(const std::vector<double>& v) {
    SeriesStats s;
    if (v.empty()) return s;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    double ss = 0.0;
    for (double x : v) ss += (x - s.mean) * (x - s.mean);
    s.std = std::sqrt(ss / static_cast<double>(v.size()));
    return s;
}

// Settings are read through `get()` and failures there propagate; only the findings block further
// down catches.
ColorSummary summarize_color(const ColorResults& color, const AnalysisSettings& settings,
                             const AnalysisContext& context) {
    const ColorOptions& c = settings.color;
    ColorSummary s;
    s.measured = !color.reg_stats.empty();
    s.verdict = color_verdict(color, settings);
    // A standard with a tolerance takes over score, status and label, so a `delta_e` of 1.5 scores
    // 85. `method` and `de_score` keep their values, so the findings still branch on the
    // configured method.
    if (const Json& st = context.standard; st.is_object() && st.contains("tolerance")) {
        s.standard_tolerance = tolerance_from_json(st["tolerance"]);
        // Anything but an object counts as no sample means. The reference keeps the temporary
        // alive until the end of this block.
        const Json& sample_means = context.sample_means.is_object() ? context.sample_means : Json::object();
        s.standard = judge_tolerance(*s.standard_tolerance, st.value("standard_means", Json::object()),
                                     sample_means);
        s.verdict.score = clamp100(100.0 - 10.0 * s.standard->delta_e);
        s.verdict.status = s.measured ? s.standard->status : Status::Fail;
        s.verdict.label = tolerance_label(*s.standard_tolerance);
    }
    s.csi_status = classify(color.csi_value, c.csi_good.get(), c.csi_warn.get(),
                            Better::Higher);

    const Triple lab_bounds{c.lab_dl.get(), c.lab_da.get(), c.lab_db.get()};
    const double magnitude_bound = c.lab_magnitude.get();
    // This guard keeps `means_of` from dividing by zero; with no regions the means, statistics and
    // checks stay at their defaults.
    if (s.measured) {
        const auto& regions = color.reg_stats;
        std::tie(s.means.ref_lab, s.means.sam_lab) = means_of(regions, &RegionStats::lab, as_measured);
        std::tie(s.means.ref_rgb01, s.means.sam_rgb01) =
            means_of(regions, &RegionStats::rgb01, as_measured);
        std::tie(s.means.ref_rgb255, s.means.sam_rgb255) =
            means_of(regions, &RegionStats::rgb255, as_measured);
        s.de_stats = de_statistics_of(regions, as_measured);
        s.listed_de_stats = de_statistics_of(regions, listed4);
        // The empty last argument means no rounding, so this check judges the full-precision
        // means, while the listed one below works from rounded values.
        s.lab = lab_check(s.means.ref_lab, s.means.sam_lab, lab_bounds, magnitude_bound, {});
        s.listed_lab = listed_lab_check(regions, lab_bounds, magnitude_bound);
    }

    // `repeatability_of` throws on an empty list, hence the second condition.
    if (color.grid && s.measured) {
        std::vector<double> de00;
        for (const RegionRecord& reg : color.reg_stats) de00.push_back(reg.de00);
        s.repeatability = repeatability_of(de00);
    }

    const ReportOptions& r = settings.report;
    s.illuminants = table_of(color.illuminants, r.test_illuminants.value);
    s.report_illuminants = table_of(color.illuminants, r.report_illuminants.value);

    // The report's reading of the finding bounds: strict numbers, `color_threshold_*` first.
    c.pass.get();
    // These reads stand outside the `try`, so one that throws ends `summarize_color` instead of
    // being kept as a findings error.
    c.conditional.get();
    const double rec_pass = c.findings_pass.get();
    const double rec_conditional = c.findings_conditional.get();
    const std::string lang = r.turkish() ? "tr" : "en";
    try {
        if (s.verdict.method == "cmc") {
            // The findings read the tolerance that governs: ΔE CMC against its bounds, and
            // conclude with the colour verdict itself.
            const TextileSummary& t = color.textile;
            std::vector<double> cmc;
            for (const RegionRecord& reg : color.reg_stats) cmc.push_back(reg.de_cmc);
            s.findings = reports::generate_color_recommendations(
                t.mean_de_cmc, cmc, color.csi_value, t.options.cmc_pass, t.options.cmc_conditional,
                c.csi_good.get(), c.csi_warn.get(), lang);
            // The first finding gets the CMC label as its metric name; the check is needed because
            // `front()` on an empty list is undefined.
            if (!s.findings.findings.empty())
                s.findings.findings.front().metric =
                    cmc_label(t.options.cmc) + " " + reports::Translator(lang)("mean_de_cmc");
            s.findings = reports::with_conclusion(std::move(s.findings),
                                                  lowered(status_word(s.verdict.status)), lang);
        } else {
            s.findings = reports::generate_color_recommendations(
                color.mean_de00, color.reg_stats, color.csi_value, rec_pass, rec_conditional,
                c.csi_good.get(), c.csi_warn.get(), lang);
            // Under a CSI method the findings conclude with the verdict the CSI gives.
            if (s.verdict.method == "csi" || s.verdict.method == "csi2000")
                s.findings = reports::with_conclusion(std::move(s.findings),
                                                      lowered(status_word(s.verdict.status)), lang);
        }
        // Applied after the conclusions, so it has the last word on the findings when there are no
        // regions.
        if (!s.measured) s.findings = reports::nothing_measured(std::move(s.findings), lang);
    } catch (...) {
        // Drops whatever was half built or moved from, so the error never sits beside partial
        // findings. The rest of the summary remains usable.
        s.findings = {};
        s.findings_error = std::current_exception();
    }
    return s;
}

double student_t_975(int dof) {
    // Exact table up to 30 degrees of freedom, then the Cornish-Fisher expansion around the
    // normal quantile (error below 1e-4 there).
    static constexpr double kTable[] = {12.7062, 4.3027, 3.1824, 2.7764, 2.5706, 2.4469, 2.3646,
                                        2.3060,  2.2622, 2.2281, 2.2010, 2.1788, 2.1604, 2.1448,
                                        2.1314,  2.1199, 2.1098, 2.1009, 2.0930, 2.0860, 2.0796,
                                        2.0739,  2.0687, 2.0639, 2.0595, 2.0555, 2.0518, 2.0484,
                                        2.0452,  2.0423};
    // Also protects the table index below, where 1 degree of freedom reads entry 0.
    if (dof < 1) throw std::invalid_argument("Student's t needs at least one degree of freedom");
    if (dof <= 30) return kTable[dof - 1];
    // `v` is a double so that the products and quotients below are not done in integers. For 40
    // degrees of freedom the terms are 1.95996 + 0.05931 + 0.00176 + 0.00004, about 2.0211.
    const double z = 1.959963984540054, v = dof;
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

// Gives the mean with a two-sided 95 % confidence interval from Student's t. Values 1 and 3 give
// mean 2, sd 1.4142 and a half width of 12.7062 × 1.4142 / √2 = 12.7062.
Repeatability repeatability_of(const std::vector<double>& de00) {
    if (de00.empty()) throw std::invalid_argument("repeatability needs at least one value");
    Repeatability r;
    r.cells = static_cast<int>(de00.size());
    for (double v : de00) r.mean += v;
    r.mean /= static_cast<double>(de00.size());
    // A single value has no spread to estimate, so its interval collapses to the mean; going on
    // would divide by zero below.
    r.ci_low = r.ci_high = r.mean;
    if (de00.size() < 2) return r;
    double ss = 0.0;
    for (double v : de00) ss += (v - r.mean) * (v - r.mean);
    // Divides by n − 1, the sample form that the t interval needs, unlike `series_stats`.
    r.sd = std::sqrt(ss / static_cast<double>(de00.size() - 1));
    const double half =
        student_t_975(r.cells - 1) * r.sd / std::sqrt(static_cast<double>(r.cells));
    // The lower end is not cut at zero, so few or scattered cells can give a negative limit.
    r.ci_low = r.mean - half;
    r.ci_high = r.mean + half;
    return r;
}

// Rethrows the stored failure, so reading `findings` directly would show an empty result instead.
// The reference returned is valid only as long as `summary` lives.
const reports::Recommendations& color_findings(const ColorSummary& summary) {
    if (summary.findings_error) std::rethrow_exception(summary.findings_error);
    return summary.findings;
}

}  // namespace tintora::color_unit
