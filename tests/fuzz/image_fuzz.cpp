// Uploaded picture bytes: the header size check, the decode it guards, and the crop after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <opencv2/imgcodecs.hpp>

#include "common/untrusted.hpp"
#include "service/region.hpp"
#include "service/request_limits.hpp"

using namespace tintora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)picture_size(bytes);
    if (size == 0 || picture_too_large(bytes, "Sample image") || picture_header_unreadable(bytes))
        return 0;
    cv::Mat img;
    try {
        img = cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8U, const_cast<std::uint8_t*>(data)),
                           cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return 0;
    }
    if (img.empty() || service::picture_too_small(img.cols, img.rows, "Sample image")) return 0;
    // A decoded picture the size check let through stays within the limit.
    if (static_cast<std::int64_t>(img.cols) * img.rows > limits::kMaxPicturePixels)
        __builtin_trap();
    const Json region = {{"type", "circle"}, {"use_crop", true}, {"x", img.cols / 4},
                         {"y", img.rows / 4},  {"width", img.cols / 2}, {"height", img.rows / 2}};
    const cv::Mat cut = service::crop_image(img, region);
    if (cut.empty()) __builtin_trap();
    return 0;
}
