#pragma once
/// One calibration from a photographed chart: decode (with its embedded profile), find the
/// chart, fit the correction. Shared by `tintora calibrate` and the calibration route.
#include <stdexcept>
#include <string>
#include <string_view>

#include "calibration/profile.hpp"

namespace tintora::calibration {

/// The photo is not a picture, or holds no detectable chart; what() is the reply text.
class CalibrationRejected : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

/// A profile name for now: the local date and time, "YYYY-MM-DD HH:MM:SS".
std::string default_profile_name(double timezone_offset_hours);

/// Throws CalibrationRejected ("Invalid chart image format", "No colour chart found") or
/// BadProfileName (a name that cannot name a profile file).
CalibrationProfile calibrate_photo(std::string_view photo, const std::string& name,
                                   double timezone_offset_hours);

}  // namespace tintora::calibration
