#pragma once
/// JSON replies of the service's routes.
#include <string>

#include "common/json.hpp"

namespace httplib {
struct Response;
}

namespace tintora::service {

/// `body` as the reply with `status`; text that is not UTF-8 is replaced, never refused.
void reply_json(httplib::Response& res, int status, const Json& body);

/// A copy that JSON can carry: non-finite numbers (NaN, ±inf) become null, recursively.
Json sanitize_for_json(const Json& value);

/// The error record `{"error": text}` with `status`.
void reply_error(httplib::Response& res, int status, const std::string& text);

}  // namespace tintora::service
