#pragma once
/// Camera calibration over HTTP: fit a profile from a chart photo, list, read and remove the
/// stored profiles.
namespace httplib {
class Server;
}

namespace tintora::service {

void register_calibration_routes(httplib::Server& server);

}  // namespace tintora::service
