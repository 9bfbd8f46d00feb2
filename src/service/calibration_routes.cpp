/*
 * Fits camera calibration profiles from a posted chart photo and lists, reads and removes the
 * stored ones. handle_fit settles the name, has the picture admitted, fits the profile and saves
 * it unless told not to. The other routes go straight to the profile store. Exceptions from the
 * calibration code become replies: 400 for a rejected photo or a bad name, 404 for an unknown
 * profile.
 */
#include "service/calibration_routes.hpp"

#include <cmath>
#include <cstdlib>

#include <httplib.h>

#include "calibration/calibrate.hpp"
#include "calibration/store.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "service/form_fields.hpp"
#include "service/picture_gate.hpp"
#include "service/replies.hpp"

namespace tintora::service {

namespace cal = tintora::calibration;

namespace {

// The whole text must be one finite number: "5.5" gives 5.5, while "5h", "nan" and an empty field
// all give 3.0. A bad offset is therefore never an error.
double offset_of(const httplib::Request& req) {
    const std::string text = form_field(req, "timezone_offset");
    if (text.empty()) return 3.0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v) ? v : 3.0;
}

void handle_fit(const httplib::Request& req, httplib::Response& res) {
    if (!has_upload(req, "chart_image"))
        return reply_error(res, 400, "Missing chart image");
    std::string name = form_field(req, "name");
    const auto b = name.find_first_not_of(" \t\r\n");
    // Trims both ends: for "  lab 1 " b is 2 and the last kept index 6, so 5 characters remain,
    // "lab 1". A name of blanks only becomes empty and gets the default below.
    name = b == std::string::npos ? "" : name.substr(b, name.find_last_not_of(" \t\r\n") - b + 1);
    if (name.empty()) name = cal::default_profile_name(offset_of(req));
    const httplib::MultipartFormData chart_part = req.get_file_value("chart_image");
    // Refers into chart_part, which must stay alive until the fit is done.
    const std::string& chart = chart_part.content;
    // On refusal the reply has already been written. The ticket is held to the end of the
    // function, so it spans the fit.
    const auto ticket = admit_pictures(res, {{"Chart image", chart}});
    if (!ticket) return;
    // The defaults differ: only the exact text "false" prevents saving, and only "true" allows
    // overwriting.
    const bool save = form_field(req, "save") != "false";
    const bool replace = form_field(req, "replace") == "true";
    try {
        // Checked before the fit, so a name clash is reported without doing the work. A trial run
        // with save off may use a taken name.
        if (save && !replace && std::filesystem::exists(cal::profile_file(name)))
            return reply_error(res, 409, "A calibration profile of that name exists");
        const cal::CalibrationProfile p =
            cal::calibrate_photo(chart, name, offset_of(req));
        if (save) cal::save_profile(p);
        log_line("[Calibration] " + name + ": mean residual dE2000 " +
                 std::to_string(p.mean_de00) + (p.poor ? " (poor)" : "") + ", model " +
                 cal::model_description(p.model) + ", quality " + p.quality);
        reply_json(res, 200, {{"success", true}, {"saved", save}, {"profile", cal::profile_to_json(p)}});
    } catch (const cal::CalibrationRejected& e) {
        reply_error(res, 400, e.what());
    } catch (const cal::BadProfileName& e) {
        reply_error(res, 400, e.what());
    }
}

}  // namespace

void register_calibration_routes(httplib::Server& server) {
    server.Post("/api/calibration/profile", handle_fit);
    server.Get("/api/calibration/profiles", [](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        for (const auto& p : cal::list_profiles()) list.push_back(cal::profile_summary(p));
        reply_json(res, 200, {{"profiles", list}});
    });
    server.Get(R"(/api/calibration/profile/([^/]+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   try {
                       reply_json(res, 200, cal::profile_to_json(cal::load_profile(req.matches[1])));
                   } catch (const cal::BadProfileName& e) {
                       reply_error(res, 400, e.what());
                   } catch (const cal::ProfileNotFound& e) {
                       reply_error(res, 404, e.what());
                   }
               });
    server.Delete(R"(/api/calibration/profile/([^/]+))",
                  [](const httplib::Request& req, httplib::Response& res) {
                      try {
                          cal::remove_profile(req.matches[1]);
                          reply_json(res, 200, {{"success", true}});
                      } catch (const cal::BadProfileName& e) {
                          reply_error(res, 400, e.what());
                      } catch (const cal::ProfileNotFound& e) {
                          reply_error(res, 404, e.what());
                      }
                  });
}

}  // namespace tintora::service
