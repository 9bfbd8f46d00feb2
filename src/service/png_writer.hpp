#pragma once
/// PNG files of large result pictures, compressed in strips side by side.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

namespace tintora::service {

/// The PNG file of an 8-bit gray, BGR or BGRA picture (stored as gray, RGB or RGBA, as
/// cv::imwrite stores them). Bands of rows are deflated by the run-length coder on the shared
/// worker pool and joined into one stream, so a 12-megapixel picture costs a fraction of one
/// core's time; the pixels read back are the same as the picture's. Throws
/// std::invalid_argument for other pictures. A three-channel picture already in red-green-blue
/// order (PixelOrder::rgb) is stored as it is, as if it had been turned to blue-green-red first.
enum class PixelOrder { bgr, rgb };
std::vector<std::uint8_t> encode_png_parallel(const cv::Mat& picture,
                                              PixelOrder order = PixelOrder::bgr);

/// encode_png_parallel written to `path` whole or not at all (write_file_atomic).
void write_png_parallel(const std::filesystem::path& path, const cv::Mat& picture);

}  // namespace tintora::service
