#include "service/routes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "common/analysis_settings.hpp"
#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/untrusted.hpp"
#include "common/version.hpp"
#include "service/batch_routes.hpp"
#include "service/calibration_routes.hpp"
#include "service/file_reply.hpp"
#include "service/guarded_server.hpp"
#include "service/history_routes.hpp"
#include "service/settings_form.hpp"
#include "service/standard_routes.hpp"
#include "service/multipart.hpp"
#include "service/picture_gate.hpp"
#include "service/pipeline.hpp"
#include "service/private_folder.hpp"
#include "service/progress.hpp"
#include "service/replies.hpp"
#include "service/service.hpp"
#include "service/thesis_routes.hpp"

#if __has_include("service/alignment_routes.hpp")
#include "service/admission.hpp"
#include "service/alignment_routes.hpp"
#define TINTORA_HAVE_ALIGNMENT_ROUTES 1
#endif

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// The installer's file name, named by the program's version.
const std::string kInstallerName = std::string("Tintora_Setup_") + kVersion + ".exe";
/// Where the installer is offered when no local build of it exists (a deployment setting,
/// overridden by DESKTOP_INSTALLER_URL).
const std::string kDefaultInstallerUrl =
    "https://tintora.example.com/releases/latest/" + kInstallerName;

/// The parts of a multipart form by field name (the first part of a name wins).
using FormParts = std::map<std::string, httplib::MultipartFormData>;

enum class BodyRead { Complete, TooLarge, Incomplete };

/// Reads the whole body through the content reader into `body`. The reader is asked for the
/// raw bytes (the multipart form is split afterwards): its own multipart reading cannot tell a
/// body that broke off (a short Content-Length, a chunked body without its last chunk, a client
/// gone) from a malformed form, and only the second may be analysed with the parts it holds.
/// A body sent without a Content-Length is only measured as it arrives.
BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                   std::string& body) {
    // The request object is the server's own mutable one; only the route sees it as const.
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    const auto type = headers.find("Content-Type");
    std::string posted_type;
    if (type != headers.end()) posted_type = std::exchange(type->second, "application/octet-stream");
    bool too_large = false;
    const bool ok = reader([&](const char* data, size_t len) {
        if ((too_large = len > limits::kMaxRequestBytes - body.size())) return false;
        body.append(data, len);
        return true;
    });
    if (type != headers.end()) type->second = std::move(posted_type);
    if (too_large) return BodyRead::TooLarge;
    return ok ? BodyRead::Complete : BodyRead::Incomplete;
}

FormParts form_parts(const httplib::Request& req, std::string_view body) {
    FormParts parts;
    if (!req.is_multipart_form_data()) return parts;
    for (auto& part : parse_multipart(body, multipart_boundary(req.get_header_value("Content-Type"))))
        parts.emplace(part.name, std::move(part));
    return parts;
}

/// True when the Content-Length header, if sent, is a plain decimal number.
bool content_length_valid(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return true;
    const std::string v = req.get_header_value("Content-Length");
    return !v.empty() && v.size() <= 19 &&
           std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); });
}

/// A posted file: nullopt when the form lacks the field or its part has no file name.
std::optional<std::string> form_file(FormParts& form, const char* name) {
    auto it = form.find(name);
    if (it == form.end() || it->second.filename.empty()) return std::nullopt;
    return std::move(it->second.content);
}

std::string form_text(const FormParts& form, const char* name, const std::string& def) {
    auto it = form.find(name);
    return it == form.end() ? def : it->second.content;
}

void handle_analyze(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    // The body is read here, not by the server, so the size limit is checked here too.
    if (!content_length_valid(req)) {
        res.set_header("Connection", "close");
        return reply_error(res, 400, "Invalid Content-Length");
    }
    if (req.get_header_value<uint64_t>("Content-Length") > limits::kMaxRequestBytes) {
        res.set_header("Connection", "close");
        return reply_error(res, 413, "Request body too large");
    }
    std::string body;
    switch (read_body(req, reader, body)) {
        case BodyRead::TooLarge:
            res.set_header("Connection", "close");
            return reply_error(res, 413, "Request body too large");
        case BodyRead::Incomplete:
            res.set_header("Connection", "close");
            return reply_error(res, 400, "Incomplete request body");
        case BodyRead::Complete:
            break;
    }
    request_read_done();
    FormParts form = form_parts(req, body);
    body = std::string();
    AnalysisInput in;
    for (auto [field, name] : {std::pair{"ref_image", &in.ref_name}, {"sample_image", &in.sample_name}})
        if (auto it = form.find(field); it != form.end()) *name = it->second.filename;
    // Names from outside reach the reply, the history and the reports: they must be text.
    if (!valid_utf8(in.ref_name) || !valid_utf8(in.sample_name))
        return reply_error(res, 400, "File names must be valid UTF-8");
    in.ref_image = form_file(form, "ref_image");
    in.sample_image = form_file(form, "sample_image");
    in.settings_text = form_text(form, "settings", "{}");
    in.region_text = form_text(form, "region_data", "{}");
    in.single_image_mode = form_text(form, "single_image_mode", "") == "true";
    in.standard = form_text(form, "standard", "");
    const std::string progress_id = form_text(form, "progress_id", "");
    if (!progress_id.empty() && !is_progress_id(progress_id))
        return reply_error(res, 400, "Invalid progress_id");
    try {
        // Before the admission gate, which weighs the standard's picture too.
        resolve_standard(in);
    } catch (const AnalysisRejected& e) {
        return reply_error(res, e.status(), e.what());
    } catch (const std::exception& e) {
        log_trace(std::string("Standard unavailable: ") + e.what(), "POST /api/analyze", e.what());
        return reply_error(res, 500, without_paths(std::string("Standard unavailable: ") + e.what()));
    }
    ProgressRegistration progress(progress_id);
    in.progress = progress.get();
    // Beyond the memory budget the analysis waits its turn; beyond the queue it is refused.
    auto bytes = [](const std::optional<std::string>& b) {
        return b ? std::string_view(*b) : std::string_view();
    };
    const auto ticket = admit_pictures(
        res, {{"Reference image", in.single_image_mode ? std::string_view() : bytes(in.ref_image)},
              {"Sample image", bytes(in.sample_image)}});
    if (!ticket) return;
    try {
        reply_json(res, 200, run_analysis(in).reply);
        progress.succeeded();
    } catch (const AnalysisRejected& e) {
        reply_error(res, e.status(), e.what());
    } catch (const std::exception& e) {
        log_trace(std::string("Analysis failed: ") + e.what(), "POST /api/analyze", e.what());
        reply_error(res, 500, without_paths(e.what()));
    } catch (...) {
        log_trace("Analysis failed: unknown failure", "POST /api/analyze", "unknown failure");
        reply_error(res, 500, "unknown failure");
    }
}

// Pages share their markup through `{% include "file.html" %}` lines, expanded once (no
// nesting); only plain file names of the templates folder are taken.
std::optional<std::string> expand_includes(std::string page, const fs::path& templates) {
    static const std::regex include(R"re(\{%\s*include\s+"([A-Za-z0-9_.-]+)"\s*%\})re");
    std::string out;
    auto begin = std::sregex_iterator(page.begin(), page.end(), include);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        auto part = read_file(templates / (*it)[1].str());
        if (!part) return std::nullopt;
        out.append(page, last, static_cast<size_t>(it->position()) - last);
        out += *part;
        last = static_cast<size_t>(it->position() + it->length());
    }
    out.append(page, last, std::string::npos);
    return out;
}

void serve_page(httplib::Response& res, const char* name) {
    const fs::path templates = project_dir() / "templates";
    auto page = read_file(templates / name);
    if (page) page = expand_includes(std::move(*page), templates);
    if (!page) return reply_error(res, 404, std::string("Page not found: ") + name);
    res.set_content(std::move(*page), "text/html; charset=utf-8");
}

void serve_installer(httplib::Response& res) {
    const fs::path file = project_dir() / "installer" / "output" / kInstallerName;
    if (auto data = read_file(file)) {
        res.set_header("Content-Disposition", attachment_disposition(file.filename().string()));
        res.set_content(std::move(*data), "application/octet-stream");
        return;
    }
    const char* env = std::getenv("DESKTOP_INSTALLER_URL");
    res.set_redirect(env && *env ? std::string(env) : kDefaultInstallerUrl);
}

/// A PDF of the upload folder as an attachment under "fn" or `default_name`.
void serve_pdf(const httplib::Request& req, httplib::Response& res, const std::string& id,
               const std::string& ending, const std::string& default_prefix, const char* missing) {
    const std::string sid = last_component(id);
    // Only names the service makes itself are looked up: no other file of the folder (nor a
    // link planted there) can be asked for.
    const bool calibration = ending == "_calibration.pdf";
    if (!(calibration ? is_calibration_id(sid) : is_session_id(sid)))
        return reply_error(res, 404, missing);
    if (!reply_file(req, res, upload_folder() / (sid + ending), "application/pdf"))
        return reply_error(res, 404, missing);
    const std::string name =
        req.has_param("fn") ? req.get_param_value("fn") : default_prefix + sid + ".pdf";
    std::string disposition = attachment_disposition(name);
    // "view=inline" shows the file in the browser (to print it) instead of saving it.
    if (req.get_param_value("view") == "inline")
        disposition.replace(0, std::string_view("attachment").size(), "inline");
    res.set_header("Content-Disposition", disposition);
}

std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

/// GET: where the work under an id stands; DELETE: asks it to stop at its next stage.
void register_progress_routes(httplib::Server& server) {
    static const char* kRoute = R"(/api/progress/([^/]+))";
    server.Get(kRoute, [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (!is_progress_id(id)) return reply_error(res, 400, "Invalid progress id");
        auto p = ProgressRegistry::instance().find(id);
        if (!p) return reply_error(res, 404, "Progress not found");
        Json body = progress_json(p->snapshot());
        body["id"] = id;
        reply_json(res, 200, body);
    });
    server.Delete(kRoute, [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (!is_progress_id(id)) return reply_error(res, 400, "Invalid progress id");
        if (!ProgressRegistry::instance().cancel(id))
            return reply_error(res, 503, "Too much work in progress");
        reply_json(res, 202, Json{{"id", id}, {"cancel_requested", true}});
    });
}

}  // namespace

std::string last_component(const std::string& id) {
    const auto pos = id.find_last_of("/\\");
    return pos == std::string::npos ? id : id.substr(pos + 1);
}

std::string attachment_disposition(const std::string& name) {
    std::string clean, ascii;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) continue;
        clean += static_cast<char>(c);
        ascii += (c >= 0x80 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encode(clean);
}

void register_routes(httplib::Server& server) {
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown failure";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            log_trace("Request failed: " + what, req.method + " " + req.path, what);
            reply_error(res, 500, without_paths(what));
        });

    server.Post("/api/analyze", handle_analyze);
    register_progress_routes(server);
    register_thesis_routes(server);
    server.Get("/api/settings/schema", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, settings_schema());
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        serve_page(res, "index.html");
    });
    server.Get("/desktop", [](const httplib::Request&, httplib::Response& res) {
        serve_page(res, "desktop.html");
    });
    server.Get("/download/desktop",
               [](const httplib::Request&, httplib::Response& res) { serve_installer(res); });
    server.set_mount_point("/static", (project_dir() / "static").string());

    server.Get(R"(/api/download_report/calibration/(.+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   serve_pdf(req, res, req.matches[1], "_calibration.pdf",
                             "Tintora_Calibration_Report_", "Calibration report not found");
               });
    server.Get(R"(/api/download_receipt/(.+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   serve_pdf(req, res, req.matches[1], "_receipt.pdf", "Configuration_Receipt_",
                             "Receipt not found");
               });
    server.Get(R"(/api/download_report/color/(.+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   serve_pdf(req, res, req.matches[1], "_color.pdf", "Tintora_Color_Report_",
                             "Report not found");
               });
    server.Get(R"(/api/download_report/pattern/(.+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   serve_pdf(req, res, req.matches[1], "_pattern.pdf", "Tintora_Pattern_Report_",
                             "Report not found");
               });
    server.Get(R"(/api/download_report/merged/(.+))", [](const httplib::Request& req,
                                                         httplib::Response& res) {
        serve_pdf(req, res, req.matches[1], "_report.pdf", "Tintora_Report_", "Report not found");
    });
    server.Get(R"(/api/report_image/(.+)/([^/]+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   const std::string sid = last_component(req.matches[1]);
                   const std::string name = last_component(req.matches[2]);
                   if (!is_session_id(sid) || !is_image_name(name))
                       return reply_error(res, 404, "Image not found");
                   if (!reply_file(req, res, upload_folder() / (sid + "_img_" + name + ".png"),
                                   "image/png"))
                       return reply_error(res, 404, "Image not found");
               });

    register_history_routes(server);
    register_standard_routes(server);
    register_calibration_routes(server);
    register_batch_routes(server);

#ifdef TINTORA_HAVE_ALIGNMENT_ROUTES
    register_alignment_routes(server);
#endif
}

}  // namespace tintora::service
