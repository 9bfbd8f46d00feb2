// Text forms and preview annotations of the calibration report.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "alignment/processing_report.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/translations.hpp"

namespace tintora::alignment {

namespace {

// A key that holds null counts the same as an absent key. The callers below run this check before
// they use operator[] on the const record, because with a const Json that operator must not be
// given a missing key.
bool has_value(const Json& m, std::string_view key) {
    const Json* v = find_key(m, key);
    return v != nullptr && !v->is_null();
}

// Numbers (and booleans, which count as 0 and 1) take a number format; anything else is a
// malformed record and fails the report.
double number_for_format(const Json& value, std::string_view key) {
    // Null is refused here as well, so callers with optional metrics test has_value first.
    // format_processing_time does not, so a null time throws.
    if (value.is_number() || value.is_boolean()) return value.get<double>();
    throw std::invalid_argument("metric '" + std::string(key) +
                                "' is not a number: " + value.dump());
}

// Counts characters, not bytes: UTF-8 continuation bytes have the bit form 10xxxxxx and are
// skipped, so "ü" counts once although it takes two bytes.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Stops at the first byte of the character after the last wanted one, so a multi-byte character is
// never split. With "aüb" and count 2 the loop breaks at "b" (byte 3) and returns "aü". A shorter
// text comes back whole.
std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
    }
    return std::string(text.substr(0, i));
}

// Puts single quotes around texts nested in arrays and objects, while format_plain leaves a
// top-level text bare. The two call each other, so containers may nest. Quotes inside a text are
// not escaped.
std::string quoted(const Json& value) {
    if (value.is_string()) return "'" + value.get<std::string>() + "'";
    return format_plain(value);
}

// Reads a metric as a number for drawing; missing, null or not a number gives nothing.
std::optional<double> drawing_number(const Json& m, std::string_view key) {
    // Unlike number_for_format this never throws: a malformed rotation just leaves out the
    // drawing.
    const Json* v = find_key(m, key);
    if (v == nullptr || !(v->is_number() || v->is_boolean())) return std::nullopt;
    return v->get<double>();
}

}  // namespace

std::string format_plain(const Json& value) {
    // Signed and unsigned integers are separate kinds in the JSON library, and each is read in its
    // own type so that large unsigned values keep their value. An array such as [1, "a", null]
    // becomes "[1, 'a', None]".
    switch (value.type()) {
        case Json::value_t::null:
            return "None";
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(value.get<long long>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<unsigned long long>());
        case Json::value_t::number_float:
            return shortest_repr(value.get<double>());
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i) out += ", ";
                out += quoted(value[i]);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += "'" + k + "': " + quoted(v);
            }
            return out + "}";
        }
        default:
            return value.dump();
    }
}

std::string technique_display_name(std::string_view technique_id, std::string_view report_lang) {
    for (const auto& m : kAlignmentModes) {
        if (m.id == technique_id)
            return reports::Translator(report_lang, false, reports::TextDomain::Window)(m.name_key);
    }
    return std::string(technique_id);
}

std::string technique_short_name(std::string_view technique_id, std::string_view report_lang) {
    const std::string name = technique_display_name(technique_id, report_lang);
    // Lengths are in characters, so Turkish letters do not count double. A name of 25 stays whole;
    // one of 26 becomes 22 plus the three dots, so the result never exceeds 25.
    if (utf8_length(name) > 25) return utf8_prefix(name, 22) + "...";
    return name;
}

std::string key_metric_text(const Json& metrics) {
    if (!metrics.is_object() || metrics.empty()) return "-";
    // This goes by is_truthy, whereas annotate_aligned_preview demands the boolean true.
    if (!is_truthy(metrics.value("applied", Json(false)))) {
        return has_value(metrics, "reason") ? format_plain(metrics["reason"]) : "-";
    }
    // Parts are gathered in a fixed order and joined at the end. Rotation 1.5, translation (3, -2)
    // and correlation 0.98 give "rot=1.50°, shift=(3.0,-2.0), cc=0.9800".
    std::vector<std::string> parts;
    if (has_value(metrics, "rotation_deg")) {
        const double r = number_for_format(metrics["rotation_deg"], "rotation_deg");
        if (r != 0.0 && std::abs(r) > 0.01) parts.push_back("rot=" + fixed(r, 2) + "°");
    }
    // The shift hangs on translation_x: without it translation_y is not looked at, and a missing
    // or null translation_y counts as 0.
    if (has_value(metrics, "translation_x")) {
        const double tx = number_for_format(metrics["translation_x"], "translation_x");
        const double ty = has_value(metrics, "translation_y")
                              ? number_for_format(metrics["translation_y"], "translation_y")
                              : 0.0;
        if (std::abs(tx) > 0.1 || std::abs(ty) > 0.1) {
            parts.push_back("shift=(" + fixed(tx, 1) + "," + fixed(ty, 1) + ")");
        }
    }
    // alignment_quality is only a fallback for a missing or null correlation. The similarity below
    // is added in either case.
    if (has_value(metrics, "correlation_coefficient")) {
        parts.push_back("cc=" + fixed(number_for_format(metrics["correlation_coefficient"],
                                                        "correlation_coefficient"),
                                      4));
    } else if (has_value(metrics, "alignment_quality")) {
        parts.push_back(
            "q=" + fixed(number_for_format(metrics["alignment_quality"], "alignment_quality"), 4));
    }
    if (has_value(metrics, "similarity")) {
        parts.push_back("sim=" + format_plain(metrics["similarity"]) + "%");
    }
    // Reached when the mode was applied but every metric is absent or below its threshold.
    if (parts.empty()) return "Applied";
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

std::string format_processing_time(const Json& value) {
    const double ms = number_for_format(value, "processing_time_ms");
    if (ms >= 1000) return fixed(ms / 1000.0, 2) + "s";
    return format_plain(value) + "ms";
}

std::string format_parameter_value(const Json& value) {
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The magnitude is tested before rounding: 0.5 gives "0.5000", 5.0 gives "5.00", and
        // 0.99999 gives "1.0000".
        return fixed(v, std::abs(v) < 1 ? 4 : 2);
    }
    if (value.is_object()) {
        std::string out;
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            if (!first) out += ", ";
            first = false;
            // Members go through format_plain, so a fraction inside a record keeps its shortest
            // form instead of the fixed decimals: "x=0.5".
            out += k + "=" + format_plain(v);
        }
        return out;
    }
    return format_plain(value);
}

cv::Mat annotate_aligned_preview(const cv::Mat& rgb, const Json& metrics,
                                 std::string_view report_lang) {
    // Copying a cv::Mat shares its pixels, so a clone is needed to leave the caller's picture
    // untouched.
    cv::Mat img = rgb.clone();
    if (img.empty() || !metrics.is_object() || metrics.value("applied", Json(false)) != true) {
        return img;
    }
    const int w = img.cols, h = img.rows;
    const int short_side = std::min(w, h);
    // Sizes scale with the short side, where 800 pixels give 1.0. The floor of 0.35 keeps labels
    // from shrinking further on small pictures: 200 pixels would give 0.25.
    const double f = std::max(0.35, short_side / 800.0);
    const int t = std::max(1, static_cast<int>(2 * f));
    // Channel order is RGB to match the input, not OpenCV's usual BGR.
    const cv::Scalar shift_col(255, 180, 0), rot_col(50, 100, 255), crop_col(50, 200, 50);
    const cv::Point c(w / 2, h / 2);

    // Labels are collected while the shapes are drawn and painted last, so they lie on top.
    struct Label {
        std::string text;
        cv::Scalar color;
        bool degree = false;  // ends in a degree sign, drawn as a ring (Hershey fonts lack "°")
    };
    std::vector<Label> labels;

    // Shift: an arrow from the centre along the applied translation.
    double tx = 0, ty = 0;
    {
        // Missing or null counts 0; a value that is not a number voids the whole shift.
        auto read = [&](std::string_view key, double& out) {
            const Json* v = find_key(metrics, key);
            if (v == nullptr || v->is_null()) return true;
            if (!(v->is_number() || v->is_boolean())) return false;
            out = v->get<double>();
            return true;
        };
        // tx may already be set when translation_y fails, so both are reset.
        if (!read("translation_x", tx) || !read("translation_y", ty)) tx = ty = 0;
    }
    if (std::abs(tx) > 0.5 || std::abs(ty) > 0.5) {
        const double norm = std::hypot(tx, ty);
        // The arrow is twice the shift, capped at a quarter of the short side. At 800 pixels, (30,
        // 40) has norm 50 and ends at (60, 80) from the centre; (300, 400) is capped to length 200
        // and ends at (120, 160). The threshold above keeps norm from being zero.
        const double length = std::min(short_side / 4.0, 2.0 * norm);
        const cv::Point end(static_cast<int>(c.x + length * tx / norm),
                            static_cast<int>(c.y + length * ty / norm));
        cv::arrowedLine(img, c, end, shift_col, t + 1, cv::LINE_8, 0, 0.25);
        labels.push_back({"dx=" + fixed(tx, 1) + ", dy=" + fixed(ty, 1), shift_col});
    }

    // Rotation: an arc of twice the angle (clamped to a quarter turn) with a dot at its end.
    const double r = drawing_number(metrics, "rotation_deg").value_or(0.0);
    if (std::abs(r) > 0.05) {
        const int rho = static_cast<int>(0.18 * short_side);
        // The doubled angle is cut to whole degrees: 30 gives 60, 60 is clamped to 90, and 0.3
        // gives 0, which leaves the dot at the arc's start while the label still shows 0.30.
        const int e = std::clamp(static_cast<int>(2 * r), -90, 90);
        cv::ellipse(img, c, {rho, rho}, 0, 0, e, rot_col, t + 1);
        const double rad = e * std::numbers::pi / 180.0;
        const cv::Point dot(static_cast<int>(c.x + rho * std::cos(rad)),
                            static_cast<int>(c.y + rho * std::sin(rad)));
        cv::circle(img, dot, t + 2, rot_col, cv::FILLED);
        labels.push_back({"rot=" + fixed(r, 2), rot_col, true});
    }

    // Crop: an inset frame with corner marks when only part of the picture was kept.
    const Json* crop = find_key(metrics, "crop_size");
    const Json* area = find_key(metrics, "area_percent");
    // crop_size only decides whether the frame appears. The frame is a fixed inset and does not
    // show the real crop position.
    if (crop && area && is_truthy(*crop) && is_truthy(*area) && area->is_number() &&
        area->get<double>() < 100) {
        const int p = std::max(3, static_cast<int>(0.015 * short_side));
        const int len = static_cast<int>(0.08 * short_side);
        const int th = t + 1;
        cv::rectangle(img, {p, p}, {w - p, h - p}, crop_col, th);
        const cv::Point corners[4] = {{p, p}, {w - p, p}, {p, h - p}, {w - p, h - p}};
        for (const cv::Point& k : corners) {
            // Each mark runs inwards: corners on the left or top edge extend in the positive
            // direction, the others in the negative.
            const int dx = k.x == p ? len : -len;
            const int dy = k.y == p ? len : -len;
            cv::line(img, k, {k.x + dx, k.y}, crop_col, th);
            cv::line(img, k, {k.x, k.y + dy}, crop_col, th);
        }
        labels.push_back(
            {reports::Translator(report_lang)("cal_crop") + ": " + format_plain(*area) + "%", crop_col});
    }

    // Labels stack up from the lower right corner, the last made lowest.
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = 0.7 * f;
    int y = h - static_cast<int>(18 * f) - 4;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        int base = 0;
        const cv::Size ts = cv::getTextSize(it->text, font, scale, 1, &base);
        const int ring = it->degree ? std::max(2, ts.height / 4) : 0;
        // The ring needs three radii of extra width: it spans from half a radius to two and a half
        // radii past the text.
        const int tw = ts.width + (it->degree ? 3 * ring : 0);
        const int x = w - tw - 8;
        cv::Mat boxed = img.clone();
        cv::rectangle(boxed, {x - 4, y - ts.height - 4}, {w - 2, y + 4}, cv::Scalar(30, 30, 30),
                      cv::FILLED);
        // Box and picture are blended 60 to 40. Outside the box both hold the same pixels, so only
        // the box area darkens. The text follows afterwards to keep its full colour.
        cv::addWeighted(boxed, 0.6, img, 0.4, 0, img);
        cv::putText(img, it->text, {x, y}, font, scale, it->color, 1, cv::LINE_AA);
        if (it->degree) {
            // y is the text baseline, so subtracting the text height puts the ring's top level
            // with the top of the text.
            cv::circle(img, {x + ts.width + ring + ring / 2, y - ts.height + ring}, ring, it->color,
                       1, cv::LINE_AA);
        }
        y -= static_cast<int>(22 * f);
    }
    return img;
}

}  // namespace tintora::alignment
