#pragma once
/// The fields of a posted multipart form, as every route but the analysis reads them (the
/// analysis reads its body itself: routes.cpp).
#include <string>

#include <httplib.h>

namespace tintora::service {

/// The content of the form's part `name`; `def` when the form has none.
inline std::string form_field(const httplib::Request& req, const char* name,
                              const std::string& def = std::string()) {
    return req.has_file(name) ? req.get_file_value(name).content : def;
}

/// Whether the form has a part `name` with a file name: a file was chosen for it.
inline bool has_upload(const httplib::Request& req, const char* name) {
    return req.has_file(name) && !req.get_file_value(name).filename.empty();
}

}  // namespace tintora::service
