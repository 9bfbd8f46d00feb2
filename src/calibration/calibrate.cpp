/*
 * Runs a chart photo through name check, decoding, detection and fit, each step stopping the rest
 * by throwing.
 */
#include "calibration/calibrate.hpp"

#include <cmath>

#include "calibration/embedded_profile.hpp"
#include "calibration/store.hpp"
#include "common/local_time.hpp"

namespace tintora::calibration {

std::string default_profile_name(double offset) {
    // NaN, infinite or out-of-range offsets fall back to 0 instead of failing: 25 becomes 0, while
    // exactly 24 is kept.
    if (!std::isfinite(offset) || std::abs(offset) > 24.0) offset = 0.0;
    return format_time(local_now(offset), "%Y-%m-%d %H:%M:%S");
}

CalibrationProfile calibrate_photo(std::string_view photo, const std::string& name,
                                   double offset) {
    profile_file(name);  // refuse a bad name before the work
    DecodedPicture pic;
    try {
        pic = decode_picture(photo, "chart");
    } catch (const PictureRefused& e) {
        // Only PictureRefused is translated, keeping its text; other exceptions from decoding pass
        // through unchanged.
        throw CalibrationRejected(e.what());
    }
    if (pic.bgr.empty()) throw CalibrationRejected("Invalid chart image format");
    const auto chart = detect_chart(pic.bgr);
    if (!chart) throw CalibrationRejected("No colour chart found");
    return fit_profile(*chart, name, default_profile_name(offset));
}

}  // namespace tintora::calibration
