/*
 * Compares two mean Lab colours and puts the result into words. shade_direction fills the numeric
 * differences and a list of untranslated word keys; direction_sentence later matches those keys to
 * pick the symbol and value to print, and translates them. The two functions therefore have to
 * agree on the spelling of the keys.
 */
#include "color_unit/shade_direction.hpp"

#include <cmath>
#include <numbers>

#include "common/numbers.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

// The four hue axes counter-clockwise from +a*: red, yellow, green, blue.
constexpr const char* kHueAxes[4] = {"hue_redder", "hue_yellower", "hue_greener", "hue_bluer"};

// The axis a hue at `h_deg` (0..360) reaches first when it turns the way of `turn`.
const char* hue_word(double h_deg, double turn) {
    const double quarter = h_deg / 90.0;
    // Steps to the next axis in the direction of the turn. At 30° the quarter is 0.33, giving 1
    // (yellow) counter-clockwise and 0 (red) clockwise; a hue exactly on an axis moves on to the
    // neighbouring one.
    const int q = turn > 0 ? static_cast<int>(std::floor(quarter)) + 1
                           : static_cast<int>(std::ceil(quarter)) - 1;
    // % keeps the sign in C++: hue 0 turning clockwise gives -1, which becomes 3 (blue).
    return kHueAxes[((q % 4) + 4) % 4];
}

std::string signed2(double v) {
    std::string s = fixed(v, 2);
    if (s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

}  // namespace

ShadeDirection shade_direction(const Triple& ref, const Triple& sam) {
    ShadeDirection d;
    d.dL = sam[0] - ref[0];
    d.da = sam[1] - ref[1];
    d.db = sam[2] - ref[2];
    const double c1 = std::hypot(ref[1], ref[2]);
    const double c2 = std::hypot(sam[1], sam[2]);
    d.dC = c2 - c1;
    double h1 = 0.0, turn = 0.0;
    if (c1 > 0.0 && c2 > 0.0) {
        h1 = std::atan2(ref[2], ref[1]);
        // remainder brings the turn into -π..π, so 170° to -170° counts as +20°, not -340°.
        turn = std::remainder(std::atan2(sam[2], sam[1]) - h1, 2.0 * std::numbers::pi);
        // 2 √(C1 C2) sin(Δh / 2): the same magnitude as √(ΔE² − ΔL² − ΔC²), without the
        // cancellation of that difference, and signed by the turn.
        d.dH = 2.0 * std::sqrt(c1 * c2) * std::sin(turn / 2.0);
    }
    auto name = [&](double v, const char* up, const char* down) {
        if (std::fabs(v) > kDirectionNoiseBound) d.words.emplace_back(v > 0 ? up : down);
    };
    name(d.dL, "lighter", "darker");
    name(d.da, "redder", "greener");
    name(d.db, "yellower", "bluer");
    name(d.dC, "brighter", "duller");
    if (std::fabs(d.dH) > kDirectionNoiseBound) {
        double h_deg = h1 * 180.0 / std::numbers::pi;
        // atan2 gives -180..180, so -90° becomes 270° here, the blue axis.
        if (h_deg < 0) h_deg += 360.0;
        d.words.emplace_back(hue_word(h_deg, turn));
    }
    return d;
}

std::string direction_sentence(const ShadeDirection& d, std::string_view lang) {
    const reports::Translator t(lang);
    if (d.words.empty())
        return t("direction_none") + " (±" + fixed(kDirectionNoiseBound, 1) + ").";
    std::string out = t("direction_prefix");
    for (std::size_t i = 0; i < d.words.size(); ++i) {
        const std::string& w = d.words[i];
        // The defaults serve the hue words, which match no branch below.
        const char* term = "ΔH*";
        double value = d.dH;
        if (w == "lighter" || w == "darker") term = "ΔL*", value = d.dL;
        else if (w == "redder" || w == "greener") term = "Δa*", value = d.da;
        else if (w == "yellower" || w == "bluer") term = "Δb*", value = d.db;
        else if (w == "brighter" || w == "duller") term = "ΔC*", value = d.dC;
        out += (i ? ", " : "") + t("direction_" + w) + " (" + term + " " + signed2(value) + ")";
    }
    return out + ".";
}

}  // namespace tintora::color_unit
