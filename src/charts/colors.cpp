// Colours, the default cycle and the colour maps.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "charts/detail.hpp"

namespace tintora::charts {

namespace {

// Turns colour text into RGBA values and colour-map positions into table entries. Accepted colour
// text ends in `Color::hex`, either directly, through the named table or through the cycle, whose
// ten entries are hex strings parsed once on first use. A colour-map lookup has two halves:
// `colormap_table` builds 256 entries afresh on each call, and `colormap_index` picks one of them.
// Two maps are read out of OpenCV; the others are computed here from linear pieces or a grey ramp.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Piecewise-linear channel through (x, value) anchors, as the classic "jet" and "hot" maps are
// defined.
struct Anchor {
    double x, v;
};
// Needs at least one anchor, in rising x order; outside their range the nearest end value holds.
// For the red channel of `jet`, t = 0.505 lies between (0.35, 0) and (0.66, 1), giving 0.155 /
// 0.31 = 0.5.
double piecewise(std::initializer_list<Anchor> anchors, double t) {
    const Anchor* prev = anchors.begin();
    if (t <= prev->x) return prev->v;
    for (const Anchor* a = anchors.begin() + 1; a != anchors.end(); ++a) {
        // The divisor is positive here: t is already known to be above prev->x and is at most
        // a->x.
        if (t <= a->x) return prev->v + (a->v - prev->v) * (t - prev->x) / (a->x - prev->x);
        prev = a;
    }
    return prev->v;
}

Color jet(double t) {
    return {piecewise({{0, 0}, {0.35, 0}, {0.66, 1}, {0.89, 1}, {1, 0.5}}, t),
            piecewise({{0, 0}, {0.125, 0}, {0.375, 1}, {0.64, 1}, {0.91, 0}, {1, 0}}, t),
            piecewise({{0, 0.5}, {0.11, 1}, {0.34, 1}, {0.65, 0}, {1, 0}}, t), 1};
}

Color hot(double t) {
    return {piecewise({{0, 0.0416}, {0.365079, 1}, {1, 1}}, t),
            piecewise({{0, 0}, {0.365079, 0}, {0.746032, 1}, {1, 1}}, t),
            piecewise({{0, 0}, {0.746032, 0}, {1, 1}}, t), 1};
}

}  // namespace

Color Color::hex(std::string_view text) {
    if (text.empty() || text[0] != '#')
        throw std::invalid_argument("not a hex colour: " + std::string(text));
    std::string digits(text.substr(1));
    // Each short digit is doubled, so "#0F8" is read as "00FF88".
    if (digits.size() == 3)
        digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() != 6 && digits.size() != 8)
        throw std::invalid_argument("not a hex colour: " + std::string(text));
    // Alpha starts at 1, so six digits give an opaque colour; only a fourth pair overwrites it.
    double c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("not a hex colour: " + std::string(text));
        c[i] = (hi * 16 + lo) / 255.0;
    }
    return {c[0], c[1], c[2], c[3]};
}

Color Color::parse(std::string_view text) {
    if (!text.empty() && text[0] == '#') return hex(text);
    // Exactly two characters are matched, so "C10" and "c1" fall through to the names and throw.
    // Names are compared case-sensitively as well: "Red" is not found.
    if (text.size() == 2 && text[0] == 'C' && text[1] >= '0' && text[1] <= '9')
        return cycle(static_cast<std::size_t>(text[1] - '0'));
    struct Named {
        std::string_view name, hex;
    };
    static constexpr Named kNamed[] = {
        {"red", "#FF0000"},        {"green", "#008000"},  {"blue", "#0000FF"},
        {"lime", "#00FF00"},       {"white", "#FFFFFF"},  {"black", "#000000"},
        {"gray", "#808080"},       {"grey", "#808080"},   {"orange", "#FFA500"},
        {"whitesmoke", "#F5F5F5"}, {"yellow", "#FFFF00"}, {"cyan", "#00FFFF"},
        {"magenta", "#FF00FF"},
    };
    for (const auto& n : kNamed)
        if (n.name == text) return hex(n.hex);
    throw std::invalid_argument("unknown colour: " + std::string(text));
}

const std::array<Color, 10>& default_cycle() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::array<Color, 10> kCycle = {
        Color::hex("#1f77b4"), Color::hex("#ff7f0e"), Color::hex("#2ca02c"), Color::hex("#d62728"),
        Color::hex("#9467bd"), Color::hex("#8c564b"), Color::hex("#e377c2"), Color::hex("#7f7f7f"),
        Color::hex("#bcbd22"), Color::hex("#17becf")};
    return kCycle;
}

Color Color::cycle(std::size_t index) {
    return default_cycle()[index % 10];
}

std::array<Color, 256> detail::colormap_table(Colormap map) {
    std::array<Color, 256> table;
    if (map == Colormap::Inferno || map == Colormap::Viridis) {
        // The perceptual maps come from OpenCV's 256-entry tables (the same data the plotting
        // conventions use).
        cv::Mat ramp(1, 256, CV_8UC1);
        // A ramp holding each byte value once makes column i of the result the map's entry i.
        for (int i = 0; i < 256; ++i) ramp.at<std::uint8_t>(0, i) = static_cast<std::uint8_t>(i);
        cv::Mat out;
        cv::applyColorMap(ramp, out,
                          map == Colormap::Inferno ? cv::COLORMAP_INFERNO : cv::COLORMAP_VIRIDIS);
        for (int i = 0; i < 256; ++i) {
            const cv::Vec3b bgr = out.at<cv::Vec3b>(0, i);
            // OpenCV stores pixels as B, G, R, so the channels are swapped while scaling to 0..1.
            table[i] = {bgr[2] / 255.0, bgr[1] / 255.0, bgr[0] / 255.0, 1};
        }
        return table;
    }
    for (int i = 0; i < 256; ++i) {
        const double q = i / 255.0;
        table[i] = map == Colormap::Jet   ? jet(q)
                   : map == Colormap::Hot ? hot(q)
                                          : Color{q, q, q, 1};
    }
    return table;
}

int detail::colormap_index(double t) {
    if (!std::isfinite(t)) return 0;
    // Each entry covers 1/256 of the range: t = 0.5 gives 128, while t = 1 gives 256 and needs the
    // clamp to reach 255.
    return std::clamp(static_cast<int>(std::floor(t * 256.0)), 0, 255);
}

// Builds the whole table for a single lookup; for many values, keep one table and index it with
// `colormap_index`.
Color colormap_color(Colormap map, double t) {
    return detail::colormap_table(map)[detail::colormap_index(t)];
}

}  // namespace tintora::charts
