#pragma once
/// OpenCV's image codecs (cv::imread, cv::imdecode, cv::imencode), loaded on first use.
///
/// The codecs library brings well over a hundred shared libraries with it (GDAL, DICOM, EXR,
/// HEIF, ...), and loading and linking them was most of a process start. The programs do not
/// link it: the first call here opens it, later calls go straight to it. Same arguments, same
/// results as the cv:: functions; throws std::runtime_error when the library cannot be loaded.
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the flags only

namespace tintora::codecs {

/// cv::imread.
cv::Mat imread(const std::string& path, int flags = cv::IMREAD_COLOR);
/// cv::imdecode.
cv::Mat imdecode(cv::InputArray buf, int flags);
/// cv::imencode.
bool imencode(const std::string& ext, cv::InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params = std::vector<int>());

/// True once the codecs library is loaded (by a call above or before, by anything else).
bool loaded();

}  // namespace tintora::codecs
