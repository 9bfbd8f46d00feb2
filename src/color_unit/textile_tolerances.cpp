#include "color_unit/textile_tolerances.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "color_unit/color_summary.hpp"
#include "color_unit/color_types.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "common/analysis_settings.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"

namespace tintora::color_unit {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Whole steps in `delta`, halves away from zero. The quotient of two decimals is rarely exact in
// binary (0.3 / 0.2 gives 1.4999999999999998), so a quotient within a few ulps of a half counts
// as the half it stands for; the differences carry 4 decimals, so no genuine value lies that
// close to a half without being one.
double whole_steps(double delta, double step) {
    const double q = std::abs(delta / step);
    const double whole = std::floor(q);
    const double tolerance = 1e-9 * std::max(1.0, q);
    const double n = q - whole >= 0.5 - tolerance ? whole + 1.0 : whole;
    return std::copysign(n, delta);
}

int shade_digit(double delta, double step) {
    // Clamping before the cast keeps huge values defined.
    return static_cast<int>(std::clamp(5.0 + whole_steps(delta, step), 1.0, 9.0));
}

// A weight or step: a positive finite number.
double positive(double v, const char* name) {
    if (!std::isfinite(v) || v <= 0.0)
        throw std::invalid_argument(std::string("setting '") + name +
                                    "' must be a positive number");
    return v;
}

// A weight as the label prints it: "2", "1.5".
std::string weight_text(double v) {
    return v == std::trunc(v) && std::abs(v) < 1e15 ? std::to_string(static_cast<long long>(v))
                                                    : shortest_repr(v);
}

}  // namespace

double deltaE_cmc(const Triple& lab_ref, const Triple& lab_sample, CmcWeights w) {
    const double L1 = lab_ref[0], a1 = lab_ref[1], b1 = lab_ref[2];
    const double L2 = lab_sample[0], a2 = lab_sample[1], b2 = lab_sample[2];
    const double C1 = std::hypot(a1, b1), C2 = std::hypot(a2, b2);
    const double dL = L1 - L2, dC = C1 - C2, da = a1 - a2, db = b1 - b2;
    const double dH2 = std::max(0.0, da * da + db * db - dC * dC);

    double h1 = std::atan2(b1, a1) / kDegree;
    if (h1 < 0.0) h1 += 360.0;
    // Very dark standards: the lightness weight stops shrinking below L* = 16.
    const double SL = L1 < 16.0 ? 0.511 : 0.040975 * L1 / (1.0 + 0.01765 * L1);
    const double SC = 0.0638 * C1 / (1.0 + 0.0131 * C1) + 0.638;
    const double C1_4 = C1 * C1 * C1 * C1;
    const double F = std::sqrt(C1_4 / (C1_4 + 1900.0));
    const double T = (h1 >= 164.0 && h1 <= 345.0)
                         ? 0.56 + std::abs(0.2 * std::cos((h1 + 168.0) * kDegree))
                         : 0.36 + std::abs(0.4 * std::cos((h1 + 35.0) * kDegree));
    const double SH = SC * (F * T + 1.0 - F);

    const double tl = dL / (w.l * SL), tc = dC / (w.c * SC);
    return std::sqrt(tl * tl + tc * tc + dH2 / (SH * SH));
}

double deltaE94_textile(const Triple& lab_ref, const Triple& lab_sample) {
    return deltaE94(lab_ref, lab_sample, 2.0, 1.0, 1.0, 0.048, 0.014);
}

double deltaE2000_weighted(const Triple& lab_ref, const Triple& lab_sample, De2000Weights w) {
    return deltaE2000(lab_ref, lab_sample, w.kL, w.kC, w.kH);
}

double grey_scale_grade(double delta_e_ab) {
    if (!std::isfinite(delta_e_ab) || delta_e_ab < 0.0)
        throw std::invalid_argument("grey_scale_grade needs a finite ΔE of at least 0");
    // Linear over the first four steps (0, 0.8, 1.7, 2.5, 3.4), where the scale's contrasts are
    // evenly spaced; beyond 3.4 each whole grade doubles the contrast (6.8, 13.6).
    const double grade =
        delta_e_ab <= 3.4 ? 5.0 - delta_e_ab / 1.7 : 5.0 - std::log2(delta_e_ab / 0.85);
    return std::clamp(grade, 1.0, 5.0);
}

std::string grey_scale_step(double grade) {
    if (!std::isfinite(grade)) throw std::invalid_argument("grey_scale_step needs a finite grade");
    const int halves = static_cast<int>(std::round(std::clamp(grade, 1.0, 5.0) * 2.0));
    const int whole = halves / 2;
    if (halves % 2 == 0) return std::to_string(whole);
    return std::to_string(whole) + "-" + std::to_string(whole + 1);
}

std::string shade_number(double delta_L, double delta_a, double delta_b, double step) {
    if (!(step > 0.0) || !std::isfinite(step))
        throw std::invalid_argument("the shade step must be a positive number");
    if (!std::isfinite(delta_L) || !std::isfinite(delta_a) || !std::isfinite(delta_b))
        throw std::invalid_argument("shade_number needs finite differences");
    std::string out;
    for (const double d : {delta_L, delta_a, delta_b})
        out += static_cast<char>('0' + shade_digit(d, step));
    return out;
}

std::string cmc_label(CmcWeights w) {
    return "ΔE CMC(" + weight_text(w.l) + ":" + weight_text(w.c) + ")";
}

GreyScale grey_scale_of(double delta_e_ab) {
    // The step is read from the grade as shown, so "4.25" always reads "4-5".
    const double shown = round_to(grey_scale_grade(delta_e_ab), 2);
    return {shown, grey_scale_step(shown)};
}

TextileOptions read_textile_options(const ColorOptions& c) {
    TextileOptions o;
    o.cmc.l = positive(c.cmc_l.get(), "cmc_l");
    o.cmc.c = positive(c.cmc_c.get(), "cmc_c");
    const auto& k = c.de2000_weights.get();
    o.de2000 = {k[0], k[1], k[2]};
    o.shade_step = positive(c.shade_step.get(), "shade_step");
    o.cmc_pass = c.cmc_pass.get();
    o.cmc_conditional = c.cmc_conditional.get();
    if (!std::isfinite(o.cmc_pass) || !std::isfinite(o.cmc_conditional) ||
        o.cmc_conditional < o.cmc_pass)
        throw std::invalid_argument(
            "setting 'thresholds' → 'cmc' needs finite bounds with conditional ≥ pass");
    return o;
}

TextileSummary summarize_textile(const std::vector<RegionRecord>& regions,
                                 const TextileOptions& options) {
    TextileSummary s;
    s.options = options;
    s.has_regions = !regions.empty();
    if (!s.has_regions) {
        // As the ΔE2000 verdict does: nothing measured is never a pass.
        s.cmc_status = Status::Fail;
        return s;
    }
    double cmc = 0.0;
    for (const RegionRecord& r : regions) cmc += r.de_cmc;
    s.mean_de_cmc = cmc / static_cast<double>(regions.size());
    s.cmc_status = classify(s.mean_de_cmc, options.cmc_pass, options.cmc_conditional, Better::Lower);
    // The differences the reply lists in `lab_analysis`: the shade number is read against them.
    const LabCheck listed = listed_lab_check(regions);
    s.mean_delta = listed.delta;
    s.magnitude = listed.magnitude;
    const auto& d = s.mean_delta;
    s.shade_number = shade_number(d[0], d[1], d[2], options.shade_step);
    s.grey = grey_scale_of(s.magnitude);
    return s;
}

}  // namespace tintora::color_unit
