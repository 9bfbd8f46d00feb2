#pragma once
/// Pictures decoded with the colour profile they carry: an embedded ICC profile that is not sRGB
/// is converted to sRGB (relative colorimetric, no black-point compensation) right after
/// decoding, so every unit measures sRGB pixels as it assumes.
#include <optional>
#include <stdexcept>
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

/// A picture whose colours cannot be known: a CMYK picture without a usable embedded profile
/// (reading its inks as red, green and blue would give some other colour). what() is the reply
/// text.
class PictureRefused : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct DecodedPicture {
    cv::Mat bgr;    ///< 8-bit BGR, sRGB; empty when undecodable
    cv::Mat bgr16;  ///< 16-bit BGR, sRGB, for files holding more than 8 bits a channel; else empty
    std::string color_profile = kAssumedSrgb;  ///< the profile used for the pixels
    bool converted = false;                    ///< pixels were converted from another profile
};

/// Decodes file bytes and converts them to sRGB from their embedded profile: RGB, grey and CMYK
/// pictures alike (LittleCMS, relative colorimetric, no black-point compensation). 16-bit PNG
/// and TIFF are converted at 16 bits and kept in `bgr16` beside the rounded 8-bit `bgr`. Grey
/// pictures without a profile become neutral sRGB, as cv::imdecode with IMREAD_COLOR gives them.
/// An RGB or grey profile that cannot be read or used prints one line starting "Error" and
/// leaves the pixels as decoded; a CMYK picture without a usable profile throws PictureRefused.
/// `label` names the picture in those texts ("sample", "reference", "chart").
DecodedPicture decode_picture(std::string_view file, std::string_view label);

}  // namespace tintora::calibration
