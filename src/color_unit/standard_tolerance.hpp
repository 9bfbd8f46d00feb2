#pragma once
/// The tolerance of an approved colour standard and the judgement of a sample against it: the
/// colour-difference method with its weights, the pass and conditional limits, an optional box
/// on ΔL*, ΔC*, ΔH* (the separate limits textile QC writes beside ΔE), the illuminants the
/// standard is checked under and the pattern bounds. Pure functions.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "color_unit/textile_tolerances.hpp"
#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

/// How the colour difference of a standard's tolerance is computed.
enum class ToleranceMethod {
    Cmc,           ///< ΔE CMC(l:c), ISO 105-J03
    Cie94Textile,  ///< CIE94 with kL = 2, K1 = 0.048, K2 = 0.014
    De2000,        ///< CIEDE2000 with kL:kC:kH
    De00,          ///< CIEDE2000 with 1:1:1
};

/// "cmc", "cie94_textile", "de2000", "de00".
std::string method_key(ToleranceMethod method);

/// A standard's tolerance. The defaults are the usual acceptability tolerance of textile QC:
/// CMC(2:1) passing below 1.0 and conditional up to 2.0, judged under D65.
struct Tolerance {
    ToleranceMethod method = ToleranceMethod::Cmc;
    CmcWeights cmc;          ///< l, c for Cmc
    De2000Weights de2000;    ///< kL, kC, kH for De2000 (De00 always uses 1:1:1)
    double pass = 1.0;         ///< PASS below it
    double conditional = 2.0;  ///< CONDITIONAL up to and including it
    /// Box limits on |ΔL*|, |ΔC*|, |ΔH*|; a difference beyond a set limit fails the sample.
    std::array<std::optional<double>, 3> box{};
    std::vector<std::string> illuminants{"D65"};  ///< the first is the primary one
    double pattern_pass = 85.0;          ///< every pattern method's pass bound (%)
    double pattern_conditional = 70.0;   ///< and its conditional bound (%)
};

/// Reads a tolerance record; absent keys take the defaults above. A key of the wrong type, a
/// weight or limit that is not a positive finite number, a conditional limit below the pass
/// limit, an unknown method or illuminant throws std::invalid_argument naming the key.
Tolerance tolerance_from_json(const Json& record);

/// The record tolerance_from_json reads (every key written; box limits null when not set).
Json tolerance_to_json(const Tolerance& tolerance);

/// The method with its weights as the reports print it: "ΔE CMC(2:1)", "CIE94 (textile)",
/// "ΔE2000 (2:1:1)", "ΔE00".
std::string tolerance_label(const Tolerance& tolerance);

/// The sample against the standard under one illuminant.
struct ToleranceCheck {
    std::string illuminant;
    Triple standard_lab{}, sample_lab{};
    double delta_e = 0.0;  ///< by the tolerance's method
    /// ΔL*, ΔC*ab, ΔH*ab (sample − standard); ΔH* carries the sign of the hue-angle difference.
    Triple delta_lch{};
    /// Each component against its box limit: nullopt where no limit is set.
    std::array<std::optional<bool>, 3> within{};
    Status status = Status::Fail;
};

/// The judgement under every illuminant of the tolerance; the worst status governs.
struct ToleranceJudgement {
    std::vector<ToleranceCheck> checks;  ///< in the tolerance's illuminant order
    Status status = Status::Fail;
    double delta_e = 0.0;  ///< under the primary illuminant
};

/// ΔL*, ΔC*ab and signed ΔH*ab of `sample` against `standard`.
Triple delta_lch(const Triple& standard, const Triple& sample);

/// One illuminant's check of two CIELAB colours.
ToleranceCheck check_tolerance(const Tolerance& tolerance, const Triple& standard_lab,
                               const Triple& sample_lab, const std::string& illuminant = "D65");

/// Judges the sample's mean colours against the standard's, both given per illuminant name. An
/// illuminant missing from either side throws std::invalid_argument.
ToleranceJudgement judge_tolerance(const Tolerance& tolerance, const Json& standard_means,
                                   const Json& sample_means);

/// The judgement as the reply and the stored record carry it.
Json judgement_to_json(const ToleranceJudgement& judgement);

}  // namespace tintora::color_unit
