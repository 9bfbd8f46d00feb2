#pragma once
/// The service's routes: the analysis, the pages, the static files and the downloads.
#include <string>

namespace httplib {
class Server;
}

namespace tintora::service {

/// Registers every route of the service on `server`.
void register_routes(httplib::Server& server);

/// The last path component of a route identifier ("/" and "\" both separate), so that a file
/// name built from it stays inside the upload folder.
std::string last_component(const std::string& id);

/// A Content-Disposition value offering `name` for saving: control characters dropped, an
/// ASCII fallback name plus the UTF-8 name (RFC 6266), so no name can break the header.
std::string attachment_disposition(const std::string& name);

}  // namespace tintora::service
