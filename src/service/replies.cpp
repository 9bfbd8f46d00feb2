#include "service/replies.hpp"

#include <httplib.h>

namespace tintora::service {

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply_json(res, status, Json{{"error", text}});
}

}  // namespace tintora::service
