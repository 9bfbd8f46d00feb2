/*
 * Answers the history's HTTP requests. A search's query goes through `filter_of` and
 * `filter_fault` before a database is opened, so a malformed search answers 400. `with_history`
 * then opens a database for that one request, runs the handler's body on it and turns an exception
 * into a 500. Entries leave as JSON through `with_urls`, which adds the links that the report
 * route serves. The handlers keep no state of their own between requests.
 */
#include "service/history_routes.hpp"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include <httplib.h>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/untrusted.hpp"
#include "history/history.hpp"
#include "common/analysis_settings.hpp"
#include "common/local_time.hpp"
#include "reports/translations.hpp"
#include "standards/standards.hpp"
#include "service/file_reply.hpp"
#include "service/history_hook.hpp"
#include "service/private_folder.hpp"
#include "service/replies.hpp"
#include "service/routes.hpp"

namespace tintora::service {

namespace {

/// A whole positive number of at most six digits; nullopt otherwise.
std::optional<int> small_count(const std::string& text) {
    int v = 0;
    // Six characters keep the value at 999999 or less, so it fits an `int` and a longer text is
    // refused before it is parsed.
    if (text.empty() || text.size() > 6) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // `from_chars` stops at the first character it cannot use: "12a" gives 12 with `end` at the
    // "a", so the whole text must be consumed. It accepts a minus sign, hence the test against 1,
    // which turns away "-5" as well as "0".
    if (ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
    return v;
}

/// True for a calendar date written "YYYY-MM-DD" (month 1 to 12, day 1 to 31).
bool is_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // With digits at these eight positions `stoi` below cannot throw. The cast matters because
    // `isdigit` is undefined for a negative `char`, which a byte above 127 can be.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

/// Why a request's search cannot be run (its text for a 400), or nothing.
std::optional<std::string> filter_fault(const history::Filter& f) {
    for (const std::string* text :
         {&f.q, &f.operator_name, &f.decision, &f.article, &f.reference, &f.batch_id})
        // A NUL would end the text the database compares, so the search would match every row.
        if (!valid_utf8(*text) || text->find('\0') != std::string::npos)
            return "Search texts must be valid UTF-8 without NUL characters";
    // An empty date passes, since `filter_of` leaves the field empty when the query has no such
    // parameter.
    for (const std::string* date : {&f.from, &f.to})
        if (!date->empty() && !is_date(*date)) return "Dates must be written YYYY-MM-DD";
    return std::nullopt;
}

/// The search of a request's query; nullopt when `page` or `page_size` is not a count.
std::optional<history::Filter> filter_of(const httplib::Request& req) {
    history::Filter f;
    auto param = [&](const char* key) {
        return req.has_param(key) ? req.get_param_value(key) : std::string();
    };
    f.q = param("q");
    f.operator_name = param("operator");
    f.decision = param("decision");
    f.from = param("from");
    f.to = param("to");
    f.article = param("article");
    f.reference = param("reference");
    f.customer = param("customer");
    f.standard = param("standard");
    f.signoff = param("signoff");
    f.batch_id = param("batch");
    // A count that is not given leaves the default of `history::Filter`. One that is given must be
    // valid: "page=0" or "page_size=1000000" (seven digits) rejects the whole request instead of
    // falling back to the default.
    for (auto [key, field] : {std::pair{"page", &f.page}, {"page_size", &f.page_size}}) {
        if (!req.has_param(key)) continue;
        const auto v = small_count(req.get_param_value(key));
        if (!v) return std::nullopt;
        *field = *v;
    }
    return f;
}

// A batch's time is in its reports' local time; its zone follows from the instant kept beside.
std::string batch_zone(const history::BatchRecord& b) {
    const double offset = offset_of_local_time(b.created_at, b.created_utc);
    return std::isfinite(offset) ? utc_offset_name(offset) : std::string();
}

// Adds `report_urls`, one link per report kind: session "S" with a kind "full" gives
// "/api/history/S/report/full". The links use the session id even when the request named the
// analysis by its report ID. A kind must be lower-case letters, because the report route matches
// [a-z]+. Without reports the object is there but empty.
Json with_urls(const history::Entry& e) {
    Json j = history::entry_to_json(e);
    Json urls = Json::object();
    for (const auto& r : e.reports) urls[r.kind] = "/api/history/" + e.session_id + "/report/" + r.kind;
    j["report_urls"] = urls;
    return j;
}

/// Runs a history request; the database's failures answer 500 with their text.
template <class F>
void with_history(httplib::Response& res, const char* where, F&& body) {
    try {
        // Opened inside the `try`, so a database that cannot be opened answers like one that fails
        // during the request.
        history::Database db(storage::configured_target(history::default_folder()));
        body(db);
    } catch (const std::exception& e) {
        // The log gets the full error text; the client's copy goes through `without_paths` first.
        log_trace(std::string("History request failed: ") + e.what(), where, e.what());
        reply_error(res, 500, without_paths(std::string("History unavailable: ") + e.what()));
    }
}

}  // namespace

// In the patterns below [^/]+ takes a single path segment, so an id cannot swallow "/signoff" or
// "/report/<kind>" and those paths reach their own routes.
void register_history_routes(httplib::Server& server) {
    server.Get("/api/database", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, database_state());
    });
    server.Get("/api/history", [](const httplib::Request& req, httplib::Response& res) {
        const auto f = filter_of(req);
        if (!f) return reply_error(res, 400, "Invalid page");
        if (auto fault = filter_fault(*f)) return reply_error(res, 400, *fault);
        with_history(res, "GET /api/history", [&](history::Database& db) {
            const history::Page page = db.find(*f);
            Json entries = Json::array();
            for (const auto& e : page.entries) entries.push_back(with_urls(e));
            // Page and page size come from the result, not from the request, so a client that gave
            // neither still learns which page it has.
            reply_json(res, 200, Json{{"total", page.total},
                                      {"page", page.page},
                                      {"page_size", page.page_size},
                                      {"entries", entries}});
        });
    });
    // The batches the history keeps, newest first; their pieces are searched with ?batch=<id>.
    server.Get("/api/batches", [](const httplib::Request&, httplib::Response& res) {
        with_history(res, "GET /api/batches", [&](history::Database& db) {
            Json batches = Json::array();
            for (const history::BatchRecord& b : db.batches())
                batches.push_back({{"batch_id", b.batch_id},   {"created_at", b.created_at},
                                   {"zone", batch_zone(b)},
                                   {"station", b.station},     {"reference", b.reference_name},
                                   {"state", b.state},         {"pieces", b.pieces},
                                   {"failed", b.failed}});
            reply_json(res, 200, Json{{"batches", batches}});
        });
    });
    server.Get("/api/history.csv", [](const httplib::Request& req, httplib::Response& res) {
        const auto f = filter_of(req);
        if (!f) return reply_error(res, 400, "Invalid page");
        if (auto fault = filter_fault(*f)) return reply_error(res, 400, *fault);
        CsvForm form;
        // `csv_form` refuses a format or language with `invalid_argument`. Caught here it is the
        // client's 400; thrown inside `with_history` it would become a 500.
        try {
            form = csv_form(req.get_param_value("format"), req.get_param_value("lang"));
        } catch (const std::invalid_argument& e) {
            return reply_error(res, 400, e.what());
        }
        with_history(res, "GET /api/history.csv", [&](history::Database& db) {
            res.set_header("Content-Disposition", attachment_disposition("tintora_history.csv"));
            res.set_content(db.csv(*f, form), "text/csv; charset=utf-8");
        });
    });
    server.Get(R"(/api/history/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        with_history(res, "GET /api/history/<id>", [&](history::Database& db) {
            const auto e = db.get(id);
            if (!e) return reply_error(res, 404, "Analysis not found");
            Json j = with_urls(*e);
            // The settings are kept as text. Text that parses is sent as nested JSON; text that
            // does not is sent as a plain string, so the entry can still be read.
            j["settings"] = parse_posted_json_or_discarded(e->settings_json);
            if (j["settings"].is_discarded()) j["settings"] = e->settings_json;
            reply_json(res, 200, j);
        });
    });
    server.Delete(R"(/api/history/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        with_history(res, "DELETE /api/history/<id>", [&](history::Database& db) {
            if (!db.remove(id)) return reply_error(res, 404, "Analysis not found");
            reply_json(res, 200, Json{{"success", true}});
        });
    });
    server.Post(R"(/api/history/([^/]+)/signoff)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        // With exceptions off, a body that is not JSON gives a discarded value. That is no object
        // either, so broken JSON and a bare list or number get the same 400.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return reply_error(res, 400, "The sign-off must be a JSON record");
        // A missing field, or one that is not a string, reads as empty. An empty decision or name
        // is refused further down; the comment has no such test here.
        auto text = [&](const char* key) {
            const auto it = body.find(key);
            return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // The last field, `at`, stays empty until the analysis has been read, because the time is
        // written with that analysis's offset.
        history::Signoff so{text("decision"), text("by"), text("comment"), ""};
        if (so.decision != "approved" && so.decision != "rejected" && so.decision != "hold")
            return reply_error(res, 400, "decision must be approved, rejected or hold");
        try {
            so.by = standards::checked_text(so.by, "by", 200);
            so.comment = standards::checked_text(so.comment, "comment");
        } catch (const std::invalid_argument& e) {
            return reply_error(res, 400, e.what());
        }
        if (so.by.empty()) return reply_error(res, 400, "The sign-off needs the name of who signs (by)");
        with_history(res, "POST /api/history/<id>/signoff", [&](history::Database& db) {
            const auto e = db.get(id);
            if (!e) return reply_error(res, 404, "Analysis not found");
            // A result judged against a draft standard is not for shipment.
            if (e->standard_state == "draft")
                return reply_error(res, 409, reports::Translator(e->language)("draft_standard_notice"));
            // One reading of the clock serves both the local text in `so.at` and the UTC
            // milliseconds given to `sign_off`, so the two name the same instant.
            const auto now = std::chrono::system_clock::now();
            // In the analysis's own local time.
            so.at = format_time(shift_utc(now, history::report_offset(*e)), "%Y-%m-%d %H:%M:%S");
            // The path's id may be a report ID, so the record is named by the session id of the
            // entry that was found.
            db.sign_off(e->session_id, so,
                        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
            reply_json(res, 200, with_urls(*db.get(e->session_id)));
        });
    });
    server.Get(R"(/api/history/([^/]+)/report/([a-z]+))",
               [](const httplib::Request& req, httplib::Response& res) {
                   const std::string id = req.matches[1], kind = req.matches[2];
                   with_history(res, "GET /api/history/<id>/report", [&](history::Database& db) {
                       const auto e = db.get(id);
                       if (e) {
                           for (const auto& r : e->reports) {
                               if (r.kind != kind) continue;
                               // The bytes are read only once the entry lists this kind. A listed
                               // report for which `read_report` gives nothing leaves the loop and
                               // gets the same 404 as an unknown analysis or kind.
                               auto data = db.read_report(e->session_id, kind);
                               if (!data) break;
                               res.set_header("Content-Disposition", attachment_disposition(r.name));
                               return reply_bytes(req, res, std::move(*data), "application/pdf");
                           }
                       }
                       reply_error(res, 404, "Report not found");
                   });
               });
}

}  // namespace tintora::service
