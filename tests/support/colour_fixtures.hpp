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

/// A grey profile with a linear tone curve (D50 white), described "Linear grey", and a CMYK
/// output profile of plain ink arithmetic (R = (1 − C)(1 − K) on sRGB values; colours are
/// separated without black, C = 1 − R), sampled into LittleCMS lookup tables, described
/// "Test CMYK".
std::string linear_grey_icc();
std::string test_cmyk_icc();

/// An 8-bit BGR sRGB picture converted into the colour space of `icc` (relative colorimetric).
cv::Mat srgb_to_profile(const cv::Mat& bgr, const std::string& icc);
/// The same for grey profiles (CV_8UC1 result).
cv::Mat srgb_to_grey_profile(const cv::Mat& bgr, const std::string& icc);
/// The inks that the "Test CMYK" profile reads as the given sRGB picture: C = 255 − R,
/// M = 255 − G, Y = 255 − B, K = 0 (CV_8UC4). Exact, unlike its lookup from colour to inks,
/// whose table is interpolated across the gamut's edge.
cv::Mat test_cmyk_inks(const cv::Mat& bgr);

/// CMYK inks (CV_8UC4) written by ImageMagick's `convert` as a JPEG or TIFF ("jpg", "tif"),
/// with `icc` embedded unless it is empty. Throws std::runtime_error when convert fails.
std::string cmyk_file(const cv::Mat& inks, const std::string& icc, const std::string& ext);

/// File bytes with `icc` embedded: PNG (iCCP chunk), JPEG (APP2 ICC_PROFILE segments, split at
/// `segment_bytes`) and an uncompressed RGB TIFF (tag 34675).
std::string png_with_icc(const cv::Mat& bgr, const std::string& icc);
std::string jpeg_with_icc(const cv::Mat& bgr, const std::string& icc, int quality = 95,
                          size_t segment_bytes = 65519);
std::string tiff_with_icc(const cv::Mat& bgr, const std::string& icc);

/// A camera's view of colours: out = (in_linear · cast)^(1 / gamma) per channel, then noise.
struct CameraCast {
    cv::Vec3d gain_rgb{1.08, 1.0, 0.78};  ///< per-channel gain on linear light (a warm cast that
                                          ///< leaves the white patch unclipped)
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
