#pragma once
/// Reading a multipart/form-data body (RFC 7578) that has arrived whole.
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace tintora::service {

/// The boundary of a multipart Content-Type value (quotes removed); empty when it has none.
std::string multipart_boundary(std::string_view content_type);

/// The parts of `body` in their order. A body that breaks off or is malformed gives the parts
/// that were complete before the fault.
std::vector<httplib::MultipartFormData> parse_multipart(std::string_view body,
                                                        std::string_view boundary);

}  // namespace tintora::service
