// The thesis route's posted records and the Range header of the downloads. The first byte picks
// which: records are read as the route reads them and, once accepted, resolved into settings
// and serialised as the run posts them (no input may crash or recurse without bound); a Range
// header must give at most a few sorted, disjoint ranges inside the file.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "service/file_reply.hpp"
#include "service/request_limits.hpp"
#include "service/thesis_routes.hpp"

using namespace tintora;

namespace {

void records(std::string_view data) {
    // settings, a NUL, then the region (absent without a NUL).
    const size_t cut = data.find('\0');
    const std::string_view settings_text = data.substr(0, cut);
    std::optional<std::string_view> region_text;
    if (cut != std::string_view::npos) region_text = data.substr(cut + 1);
    Json settings, region;
    if (service::read_thesis_records(settings_text, region_text, settings, region)) return;
    if (!settings.is_object() || !(region.is_object() || region.is_null())) __builtin_trap();
    try {
        // A refusal of a setting's value is an answer like any other.
        (void)service::request_over_limits(settings, region);
        (void)read_analysis_settings(settings);
    } catch (const std::exception&) {
    }
    Json copy = settings;
    copy["alignment_mode"] = "bestch";
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    (void)region.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ranges(std::string_view data) {
    if (data.size() < 2) return;
    const std::uint64_t size = (static_cast<std::uint64_t>(static_cast<unsigned char>(data[0])) << 8 |
                                static_cast<unsigned char>(data[1])) * 37;
    const auto plan = service::plan_ranges(data.substr(2), size);
    using Answer = service::RangePlan::Answer;
    if (plan.answer != Answer::Partial) {
        if (!plan.ranges.empty() && plan.answer == Answer::Unsatisfiable) __builtin_trap();
        return;
    }
    if (plan.ranges.empty() || plan.ranges.size() > service::kMaxRanges) __builtin_trap();
    for (size_t i = 0; i < plan.ranges.size(); ++i) {
        const auto& r = plan.ranges[i];
        if (r.first > r.last || r.last >= size) __builtin_trap();
        if (i > 0 && plan.ranges[i - 1].last + 1 >= r.first) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (bytes[0] & 1)
        ranges(data);
    else
        records(data);
    return 0;
}
