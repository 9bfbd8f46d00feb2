// Automatic tick positions and tick texts.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "charts/detail.hpp"

namespace tintora::charts::detail {

// Joins rectangles and turns an axis range into tick positions and their texts. An empty rectangle
// adds nothing to a union. nice_ticks picks a round step and returns its multiples inside the
// range; format_ticks then writes such values with one shared number of decimals through
// format_number. Very large or small values also yield an offset text, without which the tick
// texts are incomplete.
Rect Rect::united(const Rect& other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1),
            std::max(y1, other.y1)};
}

// Non-finite limits give no ticks, equal limits give one, and reversed limits are swapped. For 0
// to 10 in 4 bins the raw step is 2.5; steps 1 and 2 reach only 4 and 8, so 2.5 is taken.
std::vector<double> nice_ticks(double lo, double hi, int max_bins) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
    if (lo > hi) std::swap(lo, hi);
    if (hi - lo <= 0) return {lo};
    max_bins = std::max(1, max_bins);
    const double raw = (hi - lo) / max_bins;
    const double scale = std::pow(10.0, std::floor(std::log10(raw)));
    // The smallest step of the 1-2-2.5-5-10 ladder that covers the range in max_bins bins.
    static constexpr double kSteps[] = {1, 2, 2.5, 5, 10, 20};
    double step = 10 * scale;
    for (double s : kSteps) {
        const double candidate = s * scale;
        // Bins start at a multiple of the step at or below lo, which can waste part of a bin. For
        // 9 to 28 in 2 bins, step 10 covers only 0 to 20, so 20 is chosen.
        const double first = std::floor(lo / candidate + 1e-9) * candidate;
        if (first + max_bins * candidate >= hi - 1e-9 * candidate) {
            step = candidate;
            break;
        }
    }
    const double tol = step * 1e-6;
    std::vector<double> ticks;
    // Ticks are whole multiples of the step, so rounding errors don't add up; the slack keeps a
    // limit that lies on a tick.
    const long long k0 = static_cast<long long>(std::ceil(lo / step - 1e-6));
    const long long k1 = static_cast<long long>(std::floor(hi / step + 1e-6));
    for (long long k = k0; k <= k1 && ticks.size() < 1000; ++k) {
        double v = static_cast<double>(k) * step;
        if (std::fabs(v) < tol) v = 0.0;
        if (v >= lo - tol && v <= hi + tol) ticks.push_back(v);
    }
    return ticks;
}

std::string format_number(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, decimals), value);
    std::string s = buf;
    bool all_zero = true;
    for (char c : s)
        if (c >= '1' && c <= '9') all_zero = false;
    // A value that rounds to zero loses its sign: -0.04 with one decimal becomes 0.0.
    if (s[0] == '-') {
        if (all_zero) return s.substr(1);
        return "\u2212" + s.substr(1);
    }
    return s;
}

std::vector<std::string> format_ticks(const std::vector<double>& ticks, std::string& offset) {
    offset.clear();
    double biggest = 0;
    for (double t : ticks) biggest = std::max(biggest, std::fabs(t));
    // Magnitudes of a million and more, or below 1e-4, share a power of ten shown once.
    int exponent = 0;
    if (biggest > 0) {
        const int order = static_cast<int>(std::floor(std::log10(biggest)));
        if (order >= 6 || order <= -5) exponent = order;
    }
    const double scale = std::pow(10.0, -exponent);
    int decimals = 0;
    // Finds the fewest decimals, up to 8, that show every tick exactly: 0, 2.5 and 5 need one and
    // become 0.0, 2.5 and 5.0.
    for (; decimals < 8; ++decimals) {
        const double f = std::pow(10.0, decimals);
        bool exact = true;
        for (double t : ticks) {
            const double v = t * scale * f;
            if (std::fabs(v - std::round(v)) > 1e-6 * std::max(1.0, std::fabs(v))) exact = false;
        }
        if (exact) break;
    }
    std::vector<std::string> out;
    out.reserve(ticks.size());
    for (double t : ticks) out.push_back(format_number(t * scale, decimals));
    if (exponent != 0) offset = "1e" + format_number(exponent, 0);
    return out;
}

}  // namespace tintora::charts::detail
