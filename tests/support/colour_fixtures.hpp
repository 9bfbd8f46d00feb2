#pragma once
/// Colour-managed test pictures: wide-gamut ICC profiles built with LittleCMS, pictures
/// converted into them and encoded with the profile embedded, and a photographed 24-patch chart.
#include <string>

#include <opencv2/core.hpp>

namespace tintora::test_support {

/// Display P3 (P3 primaries, D65, sRGB tone curve) and Adobe RGB (1998) profiles as ICC bytes,
/// described "Display P3" and "Adobe RGB (1998)".
std::string display_p3_icc();
std::string adobe_rgb_icc();
/// LittleCMS's built-in sRGB, described "sRGB IEC61966-2.1".
std::string srgb_icc();

/// An 8-bit BGR sRGB picture converted into the colour space of `icc` (relative colorimetric).
cv::Mat srgb_to_profile(const cv::Mat& bgr, const std::string& icc);

/// File bytes with `icc` embedded: PNG (iCCP chunk), JPEG (APP2 ICC_PROFILE segments, split at
/// `segment_bytes`) and an uncompressed RGB TIFF (tag 34675).
std::string png_with_icc(const cv::Mat& bgr, const std::string& icc);
std::string jpeg_with_icc(const cv::Mat& bgr, const std::string& icc, int quality = 95,
                          size_t segment_bytes = 65519);
std::string tiff_with_icc(const cv::Mat& bgr, const std::string& icc);

/// A camera's view of colours: out = (in_linear · cast)^(1 / gamma) per channel, then noise.
struct CameraCast {
    cv::Vec3d gain_rgb{1.15, 1.0, 0.78};  ///< per-channel gain on linear light (a warm cast)
    double gamma = 1.8;                   ///< the camera's encoding exponent
    double noise_sigma = 1.5;             ///< Gaussian noise, 8-bit units
    unsigned seed = 7;
};

/// Applies the cast to an 8-bit BGR sRGB picture.
cv::Mat apply_cast(const cv::Mat& bgr, const CameraCast& cast);

/// The 24-patch chart rendered from its reference values (black frame, 6 × 4 patches), about
/// `patch_px` per patch, placed into a larger plain scene.
cv::Mat chart_scene(int patch_px = 70);

}  // namespace tintora::test_support
