/*
 * Sends JSON over HTTP, with errors going through the same sender as results; sanitize_for_json is
 * a separate step that the senders do not run.
 */
#include "service/replies.hpp"

#include <httplib.h>

#include <cmath>

namespace tintora::service {

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply_json(res, status, Json{{"error", text}});
}

Json sanitize_for_json(const Json& value) {
    // Only floating-point numbers can be NaN or infinite, so integers, strings and booleans fall
    // through to the last return unchanged.
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>()) ? value : Json(nullptr);
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = sanitize_for_json(*it);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(sanitize_for_json(v));
        return out;
    }
    return value;
}

}  // namespace tintora::service
