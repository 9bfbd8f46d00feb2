#pragma once
/// The history's routes: GET "/api/history" (search, newest first, paged), GET
/// "/api/history.csv" (the same search as CSV), GET and DELETE "/api/history/<id>", and GET
/// "/api/history/<id>/report/<kind>" (a kept report). `<id>` is a session id or a report ID.
namespace httplib {
class Server;
}

namespace tintora::service {

/// Adds the history routes to `server`.
void register_history_routes(httplib::Server& server);

}  // namespace tintora::service
