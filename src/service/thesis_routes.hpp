#pragma once
/// The thesis run as a service route: the page posts the loaded pair (or nothing, for the
/// ready-to-test pair), the service files the run and answers with its summary.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace httplib {
class Server;
}

namespace tintora::service {

/// Reads the records a thesis run is posted with ("settings", "region_data"; absent ones give
/// an empty record) through the one reader of outside JSON: nothing when both may be used,
/// otherwise the refusal text (status 400). The settings must be a record, the region a record
/// or null.
std::optional<std::string> read_thesis_records(const std::optional<std::string_view>& settings_text,
                                               const std::optional<std::string_view>& region_text,
                                               Json& settings, Json& region);

/// POST "/api/thesis/run": ref_image and sample_image (both or neither), settings,
/// region_data, progress_id (optional, followed through the three techniques).
void register_thesis_routes(httplib::Server& server);

}  // namespace tintora::service
