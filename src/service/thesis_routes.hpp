#pragma once
/// The thesis run as a service route: the page posts the loaded pair (or nothing, for the
/// ready-to-test pair), the service files the run and answers with its summary.
namespace httplib {
class Server;
}

namespace tintora::service {

/// POST "/api/thesis/run": ref_image and sample_image (both or neither), settings,
/// region_data, progress_id (optional, followed through the three techniques).
void register_thesis_routes(httplib::Server& server);

}  // namespace tintora::service
