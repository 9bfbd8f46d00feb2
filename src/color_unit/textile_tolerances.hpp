#pragma once
/// Colour tolerances in the textile industry's own terms: ΔE CMC(l:c), CIE94 with the textile
/// weights, CIEDE2000 with parametric factors, the grey-scale grade of colour change and the
/// three-digit shade number. Pure functions; the reference (standard) colour always comes first
/// and its lightness, chroma and hue weight the differences.
#include <array>
#include <string>
#include <vector>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

using Triple = std::array<double, 3>;  // as in color_types.hpp, which includes this header
struct RegionRecord;

/// The CMC lightness and chroma weights l:c. 2:1 is the acceptability setting of textile QC;
/// 1:1 judges perceptibility.
struct CmcWeights {
    double l = 2.0;
    double c = 1.0;
};

/// CIEDE2000 parametric factors kL:kC:kH. 1:1:1 gives the plain formula; 2:1:1 is the textile
/// choice.
struct De2000Weights {
    double kL = 1.0;
    double kC = 1.0;
    double kH = 1.0;
};

/// ΔE CMC(l:c) (Clarke, McDonald and Rigg 1984; ISO 105-J03). SL, SC and SH come from the
/// reference's L*, C*ab and hue only, so swapping the arguments changes the result.
double deltaE_cmc(const Triple& lab_ref, const Triple& lab_sample, CmcWeights w = {});

/// CIE94 with the textile weights kL = 2, K1 = 0.048, K2 = 0.014 (SC and SH from the reference's
/// chroma).
double deltaE94_textile(const Triple& lab_ref, const Triple& lab_sample);

/// CIEDE2000 with the factors `w`.
double deltaE2000_weighted(const Triple& lab_ref, const Triple& lab_sample, De2000Weights w);

/// Instrumental estimate of the grey-scale grade of colour change (ISO 105-A02 steps) from a
/// ΔE*ab: 5 − ΔE/1.7 up to ΔE 3.4, then 5 − log2(ΔE/0.85), clamped to [1, 5]. A non-finite or
/// negative ΔE is rejected with std::invalid_argument.
double grey_scale_grade(double delta_e_ab);

/// The nearest half step of a grade as the grey scale names it: "5", "4-5", "4", …, "1-2", "1".
std::string grey_scale_step(double grade);

/// Three-digit shade number ("555" = on standard) from the mean differences sample − reference in
/// L*, a*, b*: each digit 5 + round(Δ / step), halves away from zero (a quotient within a few
/// ulps of a half is that half, whatever the step), clamped to 1..9. `step` is
/// in CIELAB units and must be positive; a non-finite value is rejected with
/// std::invalid_argument.
std::string shade_number(double delta_L, double delta_a, double delta_b, double step = 1.0);

/// The label of the CMC method with its weights, such as "ΔE CMC(2:1)".
std::string cmc_label(CmcWeights w);

/// Grade (2 decimals) and step of a ΔE*ab, computed once for every place that shows them; the
/// step is the one of the grade as shown.
struct GreyScale {
    double grade = 5.0;
    std::string step = "5";
};
GreyScale grey_scale_of(double delta_e_ab);

/// What the textile tolerances are judged with.
struct TextileOptions {
    CmcWeights cmc;                ///< `cmc_l`, `cmc_c`
    De2000Weights de2000;          ///< `de2000_weights` [kL, kC, kH]; also weights every ΔE2000
    double shade_step = 1.0;       ///< `shade_step`, CIELAB units per shade digit
    double cmc_pass = 1.0;         ///< `thresholds` → `cmc` → `pass`: PASS below it
    double cmc_conditional = 2.0;  ///< `thresholds` → `cmc` → `conditional`: CONDITIONAL up to it
};

/// Reads the textile options from the settings record, each key with the default above. A
/// value of the wrong type, a weight or step that is not a positive number, or a conditional
/// bound below the pass bound throws std::invalid_argument naming the key.
TextileOptions read_textile_options(const ColorOptions& color);

/// The textile verdict of one comparison, computed once and shown by the reply, the colour
/// report and the front end.
struct TextileSummary {
    TextileOptions options;
    bool has_regions = false;
    double mean_de_cmc = 0.0;  ///< mean ΔE CMC(l:c) of the regions; 0 without regions
    Status cmc_status = Status::Fail;  ///< mean_de_cmc against the CMC bounds (lower is better)
    /// Mean differences sample − reference of the regions' L*, a*, b* rounded to 2 decimals, each
    /// difference rounded to 4 decimals, and their magnitude (4 decimals): the reply's
    /// `lab_analysis` numbers.
    Triple mean_delta{};
    double magnitude = 0.0;
    std::string shade_number;  ///< "" without regions
    GreyScale grey;            ///< of `magnitude`
};

/// Summarises the regions' textile differences (their `de_cmc` already computed).
TextileSummary summarize_textile(const std::vector<RegionRecord>& regions,
                                 const TextileOptions& options);

}  // namespace tintora::color_unit
