// Posted region text through the region checks, the geometry and the crop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

#include "common/untrusted.hpp"
#include "service/region.hpp"
#include "service/request_limits.hpp"

using namespace tintora;

// Input that fails to parse as JSON or exceeds the request limits is dropped; the rest runs
// against one fixed picture. Refusal by std::invalid_argument is a normal outcome, while an empty
// crop or another exception type stops the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json region;
    try {
        region = parse_posted_json(text);
    } catch (const Json::exception&) {
        return 0;
    }
    if (service::request_over_limits(Json::object(), region)) return 0;
    // Rows come first, so this is 64 wide and 48 high; static builds it once for all inputs.
    static const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(40, 90, 160));
    try {
        const service::RegionKeys keys = service::region_keys(region, image.size());
        Json settings = Json::object();
        service::write_region_keys(settings, keys);
        const cv::Mat cut = service::crop_image(image, region);
        if (cut.empty()) __builtin_trap();
        (void)service::region_applies(region);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
