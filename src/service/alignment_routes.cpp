/*
 * Serves the alignment studio: the mode table, a preview that aligns one pair of pictures, and a
 * PDF report on the techniques tried. Both POST handlers run inside answered(), which turns thrown
 * errors into replies. They ask for an admission ticket before decoding anything and keep it until
 * their work ends, so the decoded pictures are counted while they are held. Only then do they read
 * the other fields, decode, align or write the report, and reply.
 */
#include "service/alignment_routes.hpp"

#include <httplib.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/image_codecs.hpp"

#include "alignment/alignment.hpp"
#include "alignment/processing_report.hpp"
#include "common/analysis_settings.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/untrusted.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "service/admission.hpp"
#include "service/alignment_reply.hpp"
#include "service/picture_gate.hpp"
#include "service/form_fields.hpp"
#include "service/region.hpp"
#include "service/private_folder.hpp"
#include "service/replies.hpp"
#include "service/request_limits.hpp"
#include "service/service.hpp"

namespace tintora::service {

namespace {

// A text field of the form (multipart part or url-encoded parameter), else `def`.
std::string form_text(const httplib::Request& req, const char* name, const std::string& def) {
    // An uploaded part wins over a parameter of the same name. A field that was sent empty still
    // counts as sent, so `def` stands only for a missing one.
    if (req.has_file(name)) return form_field(req, name);
    if (req.has_param(name)) return req.get_param_value(name);
    return def;
}

/// A refusal of posted input with its status and text.
class Rejected : public std::runtime_error {
  public:
    // The text reaches the client as it stands, without the path removal that other failures go
    // through, so it should name no paths.
    Rejected(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

/// Runs a route's work: a refusal answers with its status and text; any other failure prints
/// `line` with its text and answers 500 with that text, paths left out.
template <class Work>
void answered(httplib::Response& res, const char* line, const char* route, Work&& work) {
    // Rejected derives from std::runtime_error, so its handler has to come first; placed after
    // std::exception it would not be reached, and refusals would answer 500.
    try {
        work();
    } catch (const Rejected& e) {
        reply_error(res, e.status(), e.what());
    } catch (const std::exception& e) {
        log_trace(std::string(line) + e.what(), route, e.what());
        reply_error(res, 500, without_paths(e.what()));
    }
}

Json parse_json_field(const httplib::Request& req, const char* name, const char* def) {
    const std::string text = form_text(req, name, def);
    // Nesting is judged on the raw text, before the parser builds anything from it.
    if (json_too_deep(text)) throw Rejected(400, "Invalid JSON data");
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        // The field's name goes into the message because one request can carry several JSON
        // fields.
        throw std::invalid_argument(std::string("Invalid JSON in ") + name + ": " + e.what());
    }
}

// A missing, empty or unreadable part gives an empty picture, and only one over the size limit is
// thrown as Rejected. The caller decides what empty means: the preview refuses it, the report goes
// on without that picture.
cv::Mat decode_upload(const httplib::Request& req, const char* name, const char* what) {
    if (!req.has_file(name)) return {};
    const std::string& bytes = req.get_file_value(name).content;
    if (bytes.empty()) return {};
    // Both checks work on the encoded bytes, ahead of the decode that would take memory for the
    // full picture.
    if (auto refusal = picture_too_large(bytes, what)) throw Rejected(400, *refusal);
    if (picture_header_unreadable(bytes)) return {};
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    return codecs::imdecode(buf, cv::IMREAD_COLOR);
}

void handle_preview(const httplib::Request& req, httplib::Response& res) {
    answered(res, "Alignment preview error: ", "/api/alignment/preview", [&] {
        if (!has_upload(req, "ref_image") || !has_upload(req, "sample_image"))
            throw Rejected(400, "Both images are required");
        // Alignment works on whole pictures too: it takes its turn under the analyses' budget.
        const auto ticket =
            admit_pictures(res, {{"Reference image", req.get_file_value("ref_image").content},
                                 {"Sample image", req.get_file_value("sample_image").content}});
        // Without a ticket the work ends here and writes nothing more: admit_pictures was handed
        // `res` for the answer.
        if (!ticket) return;
        const std::string mode = form_text(req, "mode", "direct");
        const Json region = parse_json_field(req, "region_data", "{}");
        cv::Mat ref = decode_upload(req, "ref_image", "Reference image");
        cv::Mat sample = decode_upload(req, "sample_image", "Sample image");
        if (ref.empty() || sample.empty()) throw Rejected(400, "Invalid image format");
        // The smallest size is tested before any crop, so it bounds the uploaded pictures and not
        // the region cut from them.
        for (const auto& [img, what] : {std::pair{&ref, "Reference image"}, {&sample, "Sample image"}})
            if (auto refusal = picture_too_small(img->cols, img->rows, what))
                throw Rejected(400, *refusal);
        if (region_applies(region)) {
            // The same region is cut from both pictures. `ref` itself is replaced because the
            // previews further down must show the picture that was aligned against, not the whole
            // upload.
            ref = crop_image(ref, region);
            sample = crop_image(sample, region);
        }
        const alignment::AlignmentResult result =
            alignment::apply_alignment(ref, sample, mode, region);
        Json body = Json::object();
        body["success"] = true;
        body["mode"] = mode;
        body["metrics"] = sanitize_for_json(alignment_metrics_json(result.metrics));
        body["previews"] = preview_images_json(alignment::preview_images(ref, result));
        reply_json(res, 200, body);
    });
}

void handle_processing_report(const httplib::Request& req, httplib::Response& res) {
    answered(res, "Calibration report error: ", "/api/alignment/processing-report", [&] {
        const auto ticket = admit_pictures(res, {{"Reference image", form_field(req, "ref_image")},
                                                 {"Sample image", form_field(req, "sample_image")}});
        // Neither picture is required here, unlike in the preview, but those that came are still
        // decoded and so still need a ticket.
        if (!ticket) return;
        const Json tested = parse_json_field(req, "tested_techniques", "{}");
        const Json previews = parse_json_field(req, "preview_images", "{}");
        const Json region = parse_json_field(req, "region_data", "{}");
        const std::string saved = form_text(req, "saved_technique", "direct");
        const std::string lang = form_text(req, "report_lang", "en");
        // Missing or undecodable images are left out of the report, not refused.
        const cv::Mat ref = decode_upload(req, "ref_image", "Reference image");
        const cv::Mat sample = decode_upload(req, "sample_image", "Sample image");

        // One id ties everything together: it starts the stored file's name, stands in the
        // download URL and is returned as session_id, while the readable name travels only as
        // `fn`.
        const std::string cal_id = "cal_" + uuid_v4();
        // With the window's `zone_in_names` the name says its time is UTC (the report inside
        // prints its own zone's time); read as the settings read it.
        const bool zoned =
            read_analysis_settings(Json{{"zone_in_names", parse_json_field(req, "zone_in_names", "false")}})
                .report.zone_in_names.value;
        // The time is taken at offset 0.0 either way, so the flag changes only the suffix and not
        // the digits.
        const std::string filename = "Tintora_Calibration_Report_" +
                                     format_time(local_now(0.0), "%Y%m%d_%H%M%S") +
                                     (zoned ? "_UTC" : "") + ".pdf";
        const std::filesystem::path folder = upload_folder();
        // Does nothing when the folder is already there, so it can run for every report.
        std::filesystem::create_directories(folder);
        const std::filesystem::path out = folder / (cal_id + "_calibration.pdf");
        // Written before the reply is built: a failure here goes to answered(), and no download
        // URL is given out for a report that was not finished.
        alignment::generate_processing_report(out, tested, saved, ref, sample, region, lang, 3.0,
                                              previews);

        Json body = Json::object();
        body["success"] = true;
        body["download_url"] = "/api/download_report/calibration/" + cal_id + "?fn=" + filename;
        body["filename"] = filename;
        body["session_id"] = cal_id;
        reply_json(res, 200, body);
    });
}

}  // namespace

void register_alignment_routes(httplib::Server& server) {
    // The table involves no pictures, so this route takes no admission ticket.
    server.Get("/api/alignment/modes", [](const httplib::Request&, httplib::Response& res) {
        Json body = Json::object();
        body["modes"] = alignment_modes_json();
        reply_json(res, 200, body);
    });
    server.Post("/api/alignment/preview", handle_preview);
    server.Post("/api/alignment/processing-report", handle_processing_report);
}

}  // namespace tintora::service
