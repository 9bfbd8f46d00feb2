#pragma once
/// Pictures decoded with the colour profile they carry: an embedded ICC profile that is not sRGB
/// is converted to sRGB (relative colorimetric, no black-point compensation) right after
/// decoding, so every unit measures sRGB pixels as it assumes.
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace tintora::calibration {

/// What the reply says for a picture without a usable embedded profile.
inline constexpr const char* kAssumedSrgb = "sRGB (assumed)";

/// The ICC profile embedded in PNG (iCCP), JPEG (APP2 ICC_PROFILE) or TIFF (tag 34675) file
/// bytes; nullopt when the file carries none. Throws std::runtime_error when a profile is
/// present but cannot be taken out (a damaged chunk or segment).
std::optional<std::string> embedded_icc(std::string_view file);

/// The description of an ICC profile; throws std::runtime_error when it cannot be read.
std::string icc_description(std::string_view icc);

struct DecodedPicture {
    cv::Mat bgr;                             ///< 8-bit BGR, sRGB; empty when undecodable
    std::string color_profile = kAssumedSrgb;  ///< the profile used for the pixels
    bool converted = false;                  ///< pixels were converted from another profile
};

/// Decodes file bytes (as cv::imdecode with IMREAD_COLOR) and converts them to sRGB from their
/// embedded profile. A profile that cannot be read or used prints one line starting "Error"
/// and leaves the pixels as decoded. `label` names the picture in that line.
DecodedPicture decode_picture(std::string_view file, std::string_view label);

}  // namespace tintora::calibration
