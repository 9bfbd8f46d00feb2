// Posted settings text through the checks and readers an analysis applies to it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "color_unit/sampling.hpp"
#include "common/settings.hpp"
#include "common/untrusted.hpp"
#include "service/request_limits.hpp"

using namespace tintora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json settings;
    try {
        settings = parse_posted_json(text);
    } catch (const Json::exception&) {
        return 0;
    }
    // Only texts within the limits reach the readers, as in the service.
    if (service::request_over_limits(settings, Json::object())) return 0;
    try {
        (void)read_int(settings, "region_count", 5);
        (void)read_number_lenient(settings, "timezone_offset", 3.0);
        (void)read_truthy(settings, "use_crop", false);
        (void)read_text_list(settings, "methods", {});
        (void)read_object(settings, "thresholds");
        (void)color_unit::choose_points(read_analysis_settings(settings).sampling, 64, 48);
    } catch (const std::invalid_argument&) {
    } catch (const Json::exception&) {
    }
    return 0;
}
