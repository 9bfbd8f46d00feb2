#pragma once
/// What every route that decodes posted pictures checks first, in one place: the format (only
/// pictures whose size the header gives are decoded), the declared size, the estimated memory
/// against the whole budget, and a place under the admission gate.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/admission.hpp"

namespace httplib {
struct Response;
}

namespace tintora::service {

/// One posted picture: what the texts call it ("Sample image") and its bytes (empty: not sent).
struct PostedPicture {
    std::string what;
    std::string_view bytes;
};

/// Answers the refusal on `res` and gives true when a picture may not be decoded: 400
/// "Unsupported image format" or "<what> is too large: …", then 413 when the estimate of the
/// work exceeds the service's whole memory budget. False when the work may go on.
bool pictures_refused(httplib::Response& res, const std::vector<PostedPicture>& pictures);

/// The same checks, then a place under the service's admission gate: nothing (the refusal, or
/// 503 "Service busy" with Retry-After, answered on `res`) when the work may not start now.
std::optional<AdmissionTicket> admit_pictures(httplib::Response& res,
                                              const std::vector<PostedPicture>& pictures);

}  // namespace tintora::service
