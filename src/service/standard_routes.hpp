#pragma once
/// The standards library over HTTP: list, create, show, change, approve, retire and the
/// versions of a standard, plus the measuring of a reference picture inside its region that
/// the routes and the command line share.
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "standards/standards.hpp"

namespace httplib {
class Server;
}

namespace tintora::service {

/// Decodes a reference picture as an analysis does, crops it to `region` and measures it
/// (color_unit::measure_region_colour). A picture that does not decode, or a region that
/// leaves nothing to measure, throws std::invalid_argument.
Json measure_reference(const std::string& picture_bytes, const Json& region,
                       const std::vector<std::string>& illuminants);

/// A new draft standard from outside fields (`code`, `name`, `customer`, `article`,
/// `colour_name`, `notes`, `tolerance` as a JSON text, `region_data` as a JSON text), the
/// picture and its file name; each field checked. Throws std::invalid_argument.
standards::Standard standard_from_fields(const std::function<std::string(const char*)>& field,
                                         const std::string& picture_bytes,
                                         const std::string& picture_name);

/// Registers the /api/standards routes.
void register_standard_routes(httplib::Server& server);

}  // namespace tintora::service
