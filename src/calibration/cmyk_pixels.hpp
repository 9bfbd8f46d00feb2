#pragma once
/// The inks of CMYK JPEG and TIFF files as stored. OpenCV's decoders turn CMYK into RGB with a
/// naive formula; a colour-managed reading needs the inks themselves for the file's profile.
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

namespace tintora::calibration {

struct CmykPixels {
    cv::Mat inks;           ///< C, M, Y, K in that channel order; CV_8UC4 or CV_16UC4
    bool inverted = false;  ///< stored as Adobe writes JPEG: 0 is full ink, 255 none
};

/// True when the file is a JPEG with four components or a TIFF with separated (CMYK) colour.
bool is_cmyk_picture(std::string_view file);

/// The inks of a CMYK picture; nullopt when the file is not CMYK. Throws std::runtime_error when
/// it is CMYK but its data cannot be read (a damaged file, an unsupported TIFF layout).
std::optional<CmykPixels> decode_cmyk(std::string_view file);

}  // namespace tintora::calibration
