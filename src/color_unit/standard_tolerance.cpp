/*
 * Reads a colour tolerance from JSON, judges a sample's mean colours against a standard's, and
 * writes tolerance and judgement back as JSON. tolerance_from_json rejects bad values at the door,
 * so the judging functions use the weights, limits and illuminants of a tolerance without testing
 * them again. judge_tolerance runs check_tolerance once per illuminant, which computes ΔE by the
 * chosen method, splits the difference with delta_lch, classifies ΔE and then lets the box limits
 * overrule that status. Rounding happens only in judgement_to_json, so a status rests on unrounded
 * figures.
 */
#include "color_unit/standard_tolerance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "color_unit/colorimetry.hpp"
#include "common/numbers.hpp"

namespace tintora::color_unit {

namespace {

// Serves both directions: names are looked up here when reading and keys when writing. An
// enumerator without a row would be written as "cmc" and so come back as a different method.
constexpr std::pair<ToleranceMethod, const char*> kMethods[] = {
    {ToleranceMethod::Cmc, "cmc"},
    {ToleranceMethod::Cie94Textile, "cie94_textile"},
    {ToleranceMethod::De2000, "de2000"},
    {ToleranceMethod::De00, "de00"},
};

// The order matches Tolerance::box and the result of delta_lch, since one index addresses all
// three.
const char* const kBoxKeys[3] = {"dl", "dc", "dh"};

// Callers count on this not returning: after a failed check they go straight on to use the value.
[[noreturn]] void bad(const std::string& key, const std::string& why) {
    throw std::invalid_argument("tolerance '" + key + "' " + why);
}

// Null counts as absent, and `def` is returned without being checked.
double positive(const Json& rec, const char* key, double def) {
    const auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return def;
    if (!it->is_number()) bad(key, "must be a number");
    const double v = it->get<double>();
    // Zero is refused along with negatives because weights such as l and c are divisors in the ΔE
    // formulas.
    if (!std::isfinite(v) || v <= 0.0) bad(key, "must be a positive number");
    return v;
}

// Checks the shape only; the numbers are taken as they are, without a range test. `what` names the
// side at fault in the message.
Triple triple_of(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 3) throw std::invalid_argument(what + " must be [L*, a*, b*]");
    Triple t{};
    for (size_t i = 0; i < 3; ++i) {
        if (!j[i].is_number()) throw std::invalid_argument(what + " must be [L*, a*, b*]");
        t[i] = j[i].get<double>();
    }
    return t;
}

/// A weight as the label prints it: 2, 0.5 (shortest form, no trailing ".0").
std::string compact(double v) {
    char buf[32];
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out.
    // to_chars writes no terminating zero, hence the explicit end pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

Json triple_json(const Triple& t, int decimals) {
    return Json::array({round_to(t[0], decimals), round_to(t[1], decimals), round_to(t[2], decimals)});
}

}  // namespace

std::string method_key(ToleranceMethod method) {
    for (const auto& [m, key] : kMethods)
        if (m == method) return key;
    // Reached only by a value that has no row in kMethods.
    return "cmc";
}

// Starts from the defaults and overwrites key by key. Unknown keys are ignored, which lets a
// record from tolerance_to_json, with its extra "label", be read back.
Tolerance tolerance_from_json(const Json& rec) {
    if (!rec.is_object()) throw std::invalid_argument("tolerance must be a record");
    Tolerance t;
    if (const auto it = rec.find("method"); it != rec.end() && !it->is_null()) {
        if (!it->is_string()) bad("method", "must be text");
        const std::string name = it->get<std::string>();
        const auto m = std::find_if(std::begin(kMethods), std::end(kMethods),
                                    [&](const auto& p) { return name == p.second; });
        if (m == std::end(kMethods))
            bad("method", "must be one of cmc, cie94_textile, de2000, de00");
        t.method = m->first;
    }
    // The weights of both formulas are read whatever the method, so a bad kL is refused even under
    // "cmc".
    t.cmc.l = positive(rec, "l", t.cmc.l);
    t.cmc.c = positive(rec, "c", t.cmc.c);
    t.de2000.kL = positive(rec, "kL", t.de2000.kL);
    t.de2000.kC = positive(rec, "kC", t.de2000.kC);
    t.de2000.kH = positive(rec, "kH", t.de2000.kH);
    t.pass = positive(rec, "pass", t.pass);
    t.conditional = positive(rec, "conditional", t.conditional);
    // Compared after defaults are filled in: a record with only "pass": 3 throws, because
    // conditional is still 2. Equal limits are accepted.
    if (t.conditional < t.pass) bad("conditional", "must not be below the pass limit");
    for (size_t i = 0; i < 3; ++i) {
        const auto it = rec.find(kBoxKeys[i]);
        // The guard keeps an unset limit unset; without it the 1.0 passed here would become a real
        // limit.
        if (it != rec.end() && !it->is_null()) t.box[i] = positive(rec, kBoxKeys[i], 1.0);
    }
    if (const auto it = rec.find("illuminants"); it != rec.end() && !it->is_null()) {
        if (!it->is_array() || it->empty()) bad("illuminants", "must be a list of illuminant names");
        // A given list replaces the default D65 rather than adding to it.
        t.illuminants.clear();
        for (const Json& name : *it) {
            if (!name.is_string() || !find_white_point(name.get<std::string>()))
                bad("illuminants", "holds an unknown illuminant");
            const std::string n = name.get<std::string>();
            // Repeats are dropped and the first position kept, so D65, A, D65 becomes D65, A.
            // Order matters because the first entry supplies the overall ΔE.
            if (std::find(t.illuminants.begin(), t.illuminants.end(), n) == t.illuminants.end())
                t.illuminants.push_back(n);
        }
    }
    t.pattern_pass = positive(rec, "pattern_pass", t.pattern_pass);
    t.pattern_conditional = positive(rec, "pattern_conditional", t.pattern_conditional);
    if (t.pattern_pass > 100.0) bad("pattern_pass", "must be at most 100");
    // These are percentages where higher is better, so the order is the reverse of the ΔE limits:
    // "pattern_pass": 60 alone throws against the default 70.
    if (t.pattern_conditional > t.pattern_pass)
        bad("pattern_conditional", "must not be above the pattern pass bound");
    return t;
}

Json tolerance_to_json(const Tolerance& t) {
    Json j;
    j["method"] = method_key(t.method);
    j["l"] = t.cmc.l;
    j["c"] = t.cmc.c;
    j["kL"] = t.de2000.kL;
    j["kC"] = t.de2000.kC;
    j["kH"] = t.de2000.kH;
    j["pass"] = t.pass;
    j["conditional"] = t.conditional;
    for (size_t i = 0; i < 3; ++i) j[kBoxKeys[i]] = t.box[i] ? Json(*t.box[i]) : Json(nullptr);
    j["illuminants"] = t.illuminants;
    j["pattern_pass"] = t.pattern_pass;
    j["pattern_conditional"] = t.pattern_conditional;
    j["label"] = tolerance_label(t);
    return j;
}

std::string tolerance_label(const Tolerance& t) {
    switch (t.method) {
        case ToleranceMethod::Cmc:
            return cmc_label(t.cmc);
        case ToleranceMethod::Cie94Textile:
            return "CIE94 (textile)";
        case ToleranceMethod::De2000:
            return "ΔE2000 (" + compact(t.de2000.kL) + ":" + compact(t.de2000.kC) + ":" +
                   compact(t.de2000.kH) + ")";
        case ToleranceMethod::De00:
            break;
    }
    return "ΔE00";
}

// Example: standard (50, 10, 0) and sample (50, 0, 10) both have chroma 10, so ΔC is 0, ΔH² is 200
// and the hue turns by +90°, giving ΔH of about +14.14.
Triple delta_lch(const Triple& standard, const Triple& sample) {
    const double c1 = std::hypot(standard[1], standard[2]);
    const double c2 = std::hypot(sample[1], sample[2]);
    const double dl = sample[0] - standard[0], dc = c2 - c1;
    const double da = sample[1] - standard[1], db = sample[2] - standard[2];
    // ΔH² = Δa² + Δb² − ΔC²; rounding can make it slightly negative for equal hues.
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    // The sign of the hue-angle difference, wrapped into (−180°, 180°].
    double dh_angle = std::atan2(sample[2], sample[1]) - std::atan2(standard[2], standard[1]);
    // From 170° to −170° the raw difference is −340°; adding 360° gives the short way, +20°, and
    // so the right sign.
    if (dh_angle > std::numbers::pi) dh_angle -= 2 * std::numbers::pi;
    if (dh_angle <= -std::numbers::pi) dh_angle += 2 * std::numbers::pi;
    return {dl, dc, dh_angle < 0 ? -std::sqrt(dh2) : std::sqrt(dh2)};
}

// The standard is passed first to every formula; CMC takes its weights from that colour, so
// swapping the two changes ΔE.
ToleranceCheck check_tolerance(const Tolerance& t, const Triple& standard_lab,
                               const Triple& sample_lab, const std::string& illuminant) {
    ToleranceCheck c;
    c.illuminant = illuminant;
    c.standard_lab = standard_lab;
    c.sample_lab = sample_lab;
    switch (t.method) {
        case ToleranceMethod::Cmc:
            c.delta_e = deltaE_cmc(standard_lab, sample_lab, t.cmc);
            break;
        case ToleranceMethod::Cie94Textile:
            c.delta_e = deltaE94_textile(standard_lab, sample_lab);
            break;
        case ToleranceMethod::De2000:
            c.delta_e = deltaE2000_weighted(standard_lab, sample_lab, t.de2000);
            break;
        case ToleranceMethod::De00:
            c.delta_e = deltaE2000(standard_lab, sample_lab);
            break;
    }
    c.delta_lch = delta_lch(standard_lab, sample_lab);
    c.status = classify(c.delta_e, t.pass, t.conditional, Better::Lower);
    for (size_t i = 0; i < 3; ++i) {
        if (!t.box[i]) continue;
        // The limit itself is still within. A box can only worsen the result: ΔE 0.6 passes a
        // limit of 1.0, yet ΔH 0.5 against a box of 0.4 fails the sample.
        c.within[i] = std::abs(c.delta_lch[i]) <= *t.box[i];
        if (!*c.within[i]) c.status = Status::Fail;
    }
    return c;
}

ToleranceJudgement judge_tolerance(const Tolerance& t, const Json& standard_means,
                                   const Json& sample_means) {
    ToleranceJudgement j;
    j.status = Status::Pass;
    for (const std::string& name : t.illuminants) {
        const auto s = standard_means.find(name), m = sample_means.find(name);
        if (s == standard_means.end() || m == sample_means.end())
            throw std::invalid_argument("no measurement under " + name);
        j.checks.push_back(check_tolerance(t, triple_of(*s, "standard colour"),
                                           triple_of(*m, "sample colour"), name));
        // Taking the maximum as the worst relies on Status being declared from best to worst,
        // which is also why the loop starts from Pass.
        j.status = std::max(j.status, j.checks.back().status);
    }
    // With no illuminants nothing was compared, so the starting Pass must not stand.
    if (j.checks.empty()) j.status = Status::Fail;
    else j.delta_e = j.checks.front().delta_e;
    return j;
}

// Colours keep 2 decimals and differences 4, so recomputing ΔE from the written colours may not
// give exactly the written ΔE.
Json judgement_to_json(const ToleranceJudgement& j) {
    Json checks = Json::array();
    for (const ToleranceCheck& c : j.checks) {
        Json within = Json::array();
        // Null means no limit was set, which a reader must keep apart from false.
        for (const auto& w : c.within) within.push_back(w ? Json(*w) : Json(nullptr));
        checks.push_back({{"illuminant", c.illuminant},
                          {"standard_lab", triple_json(c.standard_lab, 2)},
                          {"sample_lab", triple_json(c.sample_lab, 2)},
                          {"delta_e", round_to(c.delta_e, 4)},
                          {"dl", round_to(c.delta_lch[0], 4)},
                          {"dc", round_to(c.delta_lch[1], 4)},
                          {"dh", round_to(c.delta_lch[2], 4)},
                          {"within", within},
                          {"status", status_word(c.status)}});
    }
    return {{"status", status_word(j.status)}, {"delta_e", round_to(j.delta_e, 4)}, {"checks", checks}};
}

}  // namespace tintora::color_unit
