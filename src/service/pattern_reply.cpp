/*
 * Turns the results of the pattern comparison into JSON pieces for a reply. Scores, composite and
 * details come from a `PatternSummary`; the structural, Fourier and GLCM pieces come from
 * `PatternResults` and are an empty object when that analysis has no results. Rounding happens on
 * the way out, so the results passed in keep their full values.
 */
#include "service/pattern_reply.hpp"

#include <stdexcept>

#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "pattern_unit/pattern_unit.hpp"

namespace tintora::service {

using namespace tintora::pattern_unit;

namespace {

Json fourier_summary(const FourierAnalysis& f) {
    Json peaks = Json::array();
    for (const auto& p : f.peaks) {
        peaks.push_back({{"radius", round_to(p.radius, 4)},
                         {"angle", round_to(p.angle, 4)},
                         {"magnitude", round_to(p.magnitude, 4)},
                         {"px", p.px},
                         {"py", p.py}});
    }
    return Json{{"fundamental_period", round_to(f.fundamental_period, 4)},
                {"dominant_orientation", round_to(f.dominant_orientation, 4)},
                {"anisotropy", round_to(f.anisotropy, 4)},
                {"peaks", std::move(peaks)}};
}

Json glcm_props(const std::optional<GlcmAnalysis>& g) {
    Json out = Json::object();
    // An absent side gives an empty object, so `glcm_data_json` has both its keys whenever there
    // are GLCM results.
    if (!g) return out;
    for (const auto& [key, value] : g->properties.items()) out[key] = round_to(value, 6);
    return out;
}

}  // namespace

// Takes `listed_score`, as `pattern_details_json` does, so a method shows the same score in both.
// The method's name is the key: of two rows with one name the later would replace the earlier.
Json pattern_scores_json(const PatternSummary& summary) {
    Json out = Json::object();
    for (const MethodRow& m : summary.methods) out[m.name] = m.listed_score;
    return out;
}

double pattern_composite(const PatternSummary& summary) {
    return round_to(summary.composite, 2);
}

// The status word comes from `listed_status`; it is not worked out here from the score and the two
// thresholds beside it.
Json pattern_details_json(const PatternSummary& summary) {
    Json out = Json::object();
    for (const MethodRow& m : summary.methods)
        out[m.name] = {{"score", m.listed_score},
                       {"pass_threshold", m.pass},
                       {"cond_threshold", m.conditional},
                       {"status", status_word(m.listed_status)}};
    return out;
}

Json structural_meta_json(const PatternResults& results) {
    if (!results.structural_results) return Json::object();
    const StructuralResults& s = *results.structural_results;
    return Json{{"similarity_score", round_to(s.similarity_score, 2)},
                {"verdict", s.verdict},
                {"change_percentage", round_to(s.change_percentage, 4)},
                {"total_pixels", s.total_pixels},
                {"changed_pixels", s.changed_pixels}};
}

Json fourier_data_json(const PatternResults& results) {
    if (!results.fourier_results) return Json::object();
    const FourierResults& f = *results.fourier_results;
    Json out = Json::object();
    out["sample"] = fourier_summary(f.sample);
    // Without a reference the key stays, holding an empty object.
    out["ref"] = f.ref ? fourier_summary(*f.ref) : Json::object();
    // These three figures are those of `FourierResults` itself, not copied from the sample's
    // summary, while the `peaks` beside them repeat the sample's.
    out["fundamental_period"] = round_to(f.fundamental_period, 4);
    out["dominant_orientation"] = round_to(f.dominant_orientation, 4);
    out["anisotropy"] = round_to(f.anisotropy, 4);
    out["peaks"] = fourier_summary(f.sample)["peaks"];
    return out;
}

Json glcm_data_json(const PatternResults& results) {
    if (!results.glcm_results) return Json::object();
    return Json{{"ref", glcm_props(results.glcm_results->ref)},
                {"sample", glcm_props(results.glcm_results->sample)}};
}

}  // namespace tintora::service
