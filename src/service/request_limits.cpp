#include "service/request_limits.hpp"

#include <algorithm>
#include <cmath>

#include "common/analysis_settings.hpp"
#include "common/limits.hpp"
#include "common/settings.hpp"

namespace tintora::service {

namespace {

/// Smallest side the pattern methods work on: the similarity windows are 7 pixels wide and the
/// texture and Fourier steps need a few rows and columns besides.
constexpr int kMinPictureSide = 8;

/// The setting's value as a number when it reads as one (numbers, booleans, numeric text).
std::optional<double> number_of(const Json* v) {
    if (!v) return std::nullopt;
    try {
        return to_number(*v);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::string over(const char* what, std::int64_t limit) {
    return std::string(what) + " is over the limit of " + std::to_string(limit);
}

/// The refusal of a posted value that is not one of the row's choices (as "a" or "b").
std::optional<std::string> outside_choices(const SettingSpec& spec, const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_string() &&
        std::find(spec.choices.begin(), spec.choices.end(), v->get<std::string>()) != spec.choices.end())
        return std::nullopt;
    std::string allowed;
    for (std::size_t i = 0; i < spec.choices.size(); ++i)
        allowed += (i == 0 ? "" : i + 1 == spec.choices.size() ? " or " : ", ") + Json(spec.choices[i]).dump();
    return "setting '" + spec.key + "' must be " + allowed + ", got " + v->dump();
}

}  // namespace

std::optional<std::string> request_over_limits(const Json& settings, const Json& region) {
    for (const SettingSpec& spec : settings_table()) {
        if (spec.only_choices) {
            if (auto refusal = outside_choices(spec, find_key(settings, spec.key))) return refusal;
        }
        if (!spec.request_limit) continue;
        const Json* v = find_key(settings, spec.key);
        const std::int64_t most = *spec.request_limit;
        if (spec.type == SettingType::Record) {
            if (v && v->is_array() && static_cast<std::int64_t>(v->size()) > most)
                return spec.key + " holds more than " + std::to_string(most) + " points";
            continue;
        }
        // NaN and infinity fail the comparison and so count as over the limit too.
        if (const auto n = number_of(v); n && !(*n <= static_cast<double>(most)))
            return over(spec.key.c_str(), most);
    }
    if (const Json* pts = find_key(region, "points");
        pts && pts->is_array() && static_cast<std::int64_t>(pts->size()) > limits::kMaxPolygonPoints)
        return "region_data holds more than " + std::to_string(limits::kMaxPolygonPoints) +
               " polygon points";
    return std::nullopt;
}

std::optional<std::string> picture_too_small(int width, int height, const std::string& what) {
    if (width >= kMinPictureSide && height >= kMinPictureSide) return std::nullopt;
    return what + " is too small: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, the analysis needs at least " + std::to_string(kMinPictureSide) + " x " +
           std::to_string(kMinPictureSide);
}

}  // namespace tintora::service
