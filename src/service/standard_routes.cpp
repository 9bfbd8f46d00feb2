/*
 * Serves the standards library over HTTP and builds new standards from outside fields. Each route
 * does its work inside with_library(), which opens the history database for that request and turns
 * exceptions into statuses, so handlers and helpers report failure by throwing. Creation runs
 * through standard_from_fields(), which checks the fields and then calls measure_reference() on
 * the picture; the update route hands measure_reference() to the library instead. Standards are
 * answered as standard_to_json() gives them, while the picture route sends raw bytes.
 */
#include "service/standard_routes.hpp"

#include <httplib.h>

#include "calibration/embedded_profile.hpp"
#include "color_unit/region_colour.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/untrusted.hpp"
#include "history/history.hpp"
#include "service/form_fields.hpp"
#include "service/region.hpp"
#include "service/private_folder.hpp"
#include "service/replies.hpp"

namespace tintora::service {

namespace {

/// Runs a standards request on the history database; each failure answers with its status.
template <class F>
void with_library(httplib::Response& res, const char* where, F&& body) {
    // Opening the database is inside the try, so a failure there gets an answer as well. The
    // specific types must stay ahead of std::exception, which would otherwise catch them and
    // answer 500.
    try {
        history::Database db(storage::configured_target(history::default_folder()));
        body(db);
    } catch (const standards::NotFound& e) {
        reply_error(res, 404, e.what());
    } catch (const standards::Duplicate& e) {
        reply_error(res, 409, e.what());
    } catch (const standards::StateConflict& e) {
        reply_error(res, 409, e.what());
    } catch (const standards::Stale& e) {
        reply_error(res, 409, e.what());
    } catch (const std::invalid_argument& e) {
        reply_error(res, 400, e.what());
    } catch (const std::exception& e) {
        // Only this last branch is logged. The log gets the message as thrown, while the reply
        // passes it through without_paths() first.
        log_trace(std::string("Standards request failed: ") + e.what(), where, e.what());
        reply_error(res, 500, without_paths(std::string("Standards unavailable: ") + e.what()));
    }
}

// Empty text counts as an empty record, so a field left out is no error. A parse failure becomes
// std::invalid_argument with the field's name, hence a 400. The kind of value is not checked here:
// "[1]" is accepted, and a caller that needs a record must test for it.
Json json_text(const std::string& text, const char* what) {
    if (text.empty()) return Json::object();
    try {
        return parse_posted_json(text);
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string(what) + " is not valid JSON");
    }
}

// A request without a body therefore passes as {}, while a body of [1, 2] is refused.
Json json_body(const httplib::Request& req) {
    const Json j = json_text(req.body, "The request body");
    if (!j.is_object()) throw std::invalid_argument("The request body must be a JSON record");
    return j;
}

// A missing key and an explicit null both read as empty text. Other types are refused rather than
// converted, so {"by": 5} is answered with 400.
std::string body_text(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return "";
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
    return it->get<std::string>();
}

Json versions_json(const std::vector<standards::Standard>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(standards::standard_to_json(s));
    return out;
}

}  // namespace

Json measure_reference(const std::string& bytes, const Json& region,
                       const std::vector<std::string>& illuminants) {
    // Comes before the decoding, so a picture refused for its size costs no decoding work.
    if (auto refusal = picture_too_large(bytes, "Reference image")) throw std::invalid_argument(*refusal);
    // An unreadable header gives an empty matrix without trying to decode, so the check below
    // covers it together with a decode that yields no pixels.
    const cv::Mat picture = picture_header_unreadable(bytes)
                                ? cv::Mat()
                                : calibration::decode_picture(bytes, "reference").bgr;
    if (picture.empty()) throw std::invalid_argument("Invalid reference image format");
    // Copying a cv::Mat shares the pixels, so this costs little. When no region applies, the whole
    // picture is measured.
    cv::Mat measured = picture;
    if (region_applies(region)) {
        measured = crop_image(picture, region);
        // The crop leaves a three-channel picture only when the region fell outside it.
        if (measured.channels() != 4) throw std::invalid_argument("No measurable region: the region lies outside the picture");
    }
    // Puts the same opening words before the reason as the region check above. Other exception
    // types pass through unchanged and end as a 500 in the routes.
    try {
        return color_unit::region_colour_to_json(
            color_unit::measure_region_colour(measured, illuminants));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("No measurable region: ") + e.what());
    }
}

// Values are fetched by name through `field`, so a posted form and command line options can both
// supply them. Text and JSON are checked before the picture is measured, so a bad code is reported
// without decoding anything. Nothing is stored here; the caller passes the result to
// add_standard().
standards::Standard standard_from_fields(const std::function<std::string(const char*)>& field,
                                         const std::string& picture_bytes,
                                         const std::string& picture_name) {
    if (picture_bytes.empty()) throw std::invalid_argument("Missing reference image");
    standards::Standard s;
    s.code = standards::checked_code(field("code"));
    // The values are placed by position, so their order has to follow the members of `details`;
    // two swapped lines would compile and store the texts under the wrong names.
    s.details = {standards::checked_text(field("name"), "name", 200),
                 standards::checked_text(field("customer"), "customer", 200),
                 standards::checked_text(field("article"), "article", 200),
                 standards::checked_text(field("colour_name"), "colour_name", 200),
                 standards::checked_text(field("notes"), "notes")};
    s.picture_name = standards::checked_text(picture_name, "picture name", 255);
    // Must be read before the measuring below, which uses the tolerance's illuminants.
    s.tolerance = color_unit::tolerance_from_json(json_text(field("tolerance"), "tolerance"));
    s.region = json_text(field("region_data"), "region_data");
    // json_text() lets any JSON value through, so a list or a bare null is stopped here.
    if (!s.region.is_object()) throw std::invalid_argument("region_data must be a JSON record");
    s.measurement = measure_reference(picture_bytes, s.region, s.tolerance.illuminants);
    return s;
}

// The handlers keep no state between requests. `[^/]+` stops at a slash, so
// /api/standards/X/versions does not match the route for a single standard.
void register_standard_routes(httplib::Server& server) {
    server.Get("/api/standards", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "GET /api/standards", [&](history::Database& db) {
            const std::string q = req.has_param("q") ? req.get_param_value("q") : "";
            // Just the exact text "true" brings in retired standards; `retired=1` counts as false.
            const bool retired = req.has_param("retired") && req.get_param_value("retired") == "true";
            reply_json(res, 200, Json{{"standards", versions_json(standards::list_standards(db, q, retired))}});
        });
    });
    server.Post("/api/standards", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "POST /api/standards", [&](history::Database& db) {
            auto field = [&](const char* name) { return form_field(req, name); };
            const bool has_picture = has_upload(req, "ref_image");
            standards::Standard s = standard_from_fields(
                field, has_picture ? req.get_file_value("ref_image").content : std::string(),
                has_picture ? req.get_file_value("ref_image").filename : std::string());
            // Reached only with a picture: without one, the empty bytes passed above make
            // standard_from_fields() throw, which is answered with 400.
            standards::add_standard(db, s, req.get_file_value("ref_image").content);
            reply_json(res, 201, standards::standard_to_json(s));
        });
    });
    server.Get(R"(/api/standards/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "GET /api/standards/<code>", [&](history::Database& db) {
            const auto s = standards::find_standard(db, req.matches[1]);
            if (!s) throw standards::NotFound();
            reply_json(res, 200, standards::standard_to_json(*s));
        });
    });
    server.Put(R"(/api/standards/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "PUT /api/standards/<code>", [&](history::Database& db) {
            // measure_reference() goes along as a callback, so its signature has to suit
            // update_standard() as well as the direct call in standard_from_fields().
            reply_json(res, 200, standards::standard_to_json(standards::update_standard(
                                     db, req.matches[1], json_body(req), measure_reference)));
        });
    });
    server.Delete(R"(/api/standards/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "DELETE /api/standards/<code>", [&](history::Database& db) {
            // A missing revision is passed on as empty text. If the library throws Stale, the
            // answer is 409.
            const std::string revision = req.has_param("revision") ? req.get_param_value("revision") : "";
            reply_json(res, 200, standards::standard_to_json(standards::retire_standard(db, req.matches[1], revision)));
        });
    });
    server.Post(R"(/api/standards/([^/]+)/approve)", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "POST /api/standards/<code>/approve", [&](history::Database& db) {
            const Json body = json_body(req);
            const std::string at = standards::library_time_now();
            // The body's texts are all read before the library is called, so a value of the wrong
            // type stops the request with nothing approved.
            reply_json(res, 200, standards::standard_to_json(standards::approve_standard(
                                     db, req.matches[1], body_text(body, "by"),
                                     body_text(body, "comment"), at, body_text(body, "revision"))));
        });
    });
    server.Get(R"(/api/standards/([^/]+)/versions)", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "GET /api/standards/<code>/versions", [&](history::Database& db) {
            const auto list = standards::standard_versions(db, req.matches[1]);
            // Answers 404 and also guards list.back() below, which needs at least one element.
            if (list.empty()) throw standards::NotFound();
            reply_json(res, 200, Json{{"code", list.back().code}, {"versions", versions_json(list)}});
        });
    });
    server.Get(R"(/api/standards/([^/]+)/picture)", [](const httplib::Request& req, httplib::Response& res) {
        with_library(res, "GET /api/standards/<code>/picture", [&](history::Database& db) {
            // The picture is fetched by the hash that the standard holds, not by its code, so the
            // standard has to be found first. The general content type leaves the image format
            // unstated.
            const auto s = standards::find_standard(db, req.matches[1]);
            if (!s) throw standards::NotFound();
            res.set_content(standards::standard_picture(db, s->picture_sha256), "application/octet-stream");
        });
    });
}

}  // namespace tintora::service
