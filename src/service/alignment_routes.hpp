#pragma once
/// The alignment studio's routes: GET "/api/alignment/modes", POST "/api/alignment/preview" and
/// POST "/api/alignment/processing-report" (the calibration PDF goes into the upload folder as
/// "cal_<uuid>_calibration.pdf" and is served by the calibration download route).
namespace httplib {
class Server;
}

namespace tintora::service {

/// Adds the three studio routes to `server`.
void register_alignment_routes(httplib::Server& server);

}  // namespace tintora::service
