// Completed analyses are kept in the history and served by its routes, over real HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <optional>
#include <regex>
#include <thread>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/sha256.hpp"
#include "common/json.hpp"
#include "history/history.hpp"
#include "support/service_harness.hpp"
#include "support/pdf_read.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

// Runs a service over HTTP and compares what its history hands back with what the analysis replies
// said at the time. The suite points the data folder at a fresh directory before the service
// starts, so a test can also open the same store in its own process and plant or inspect records
// there. Analyses are posted through one helper and read back through another, which also checks
// the status. All tests share one service and one store: the first counts every record and so
// needs an empty history, while the later ones look up only their own article, session or batch
// ids.
class HistoryRoutes : public PairServiceSuite<HistoryRoutes> {
  protected:
    static void SetUpTestSuite() {
        // The random id gives each run a folder of its own, so records left by another run cannot
        // change the totals.
        data_ = fs::temp_directory_path() / ("tintora-history-" + uuid_v4());
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        start({160, 120});
    }
    static void TearDownTestSuite() {
        // The service goes down first, so that it no longer works in the folder while that is
        // deleted.
        stop();
        fs::remove_all(data_);
    }

    // Posts one piece and returns the parsed reply. A failed request is recorded as a test failure
    // but does not end the test; without any reply the result is a null Json.
    static Json analyze(const Json& extra, bool single = false) {
        const Json settings = with_keys(Json::parse(default_settings()), extra);
        httplib::MultipartFormDataItems form = {file_part("sample_image", *sample_png_, "piece 7.png"),
                                                text_part("settings", settings.dump())};
        // The form carries either the single-image flag or a reference picture, never both.
        if (single) form.push_back(text_part("single_image_mode", "true"));
        else form.push_back(file_part("ref_image", *ref_png_, "standard.png"));
        auto res = service_->client().Post("/api/analyze", form);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
        return res ? Json::parse(res->body) : Json();
    }
    // `want` lets the same helper read error replies. Parsing is told not to throw, so a body that
    // is not JSON shows up as a failed comparison in the caller rather than as an exception.
    static Json get_json(const std::string& path, int want = 200) {
        auto res = service_->client().Get(path);
        EXPECT_TRUE(res && res->status == want) << path << " " << (res ? res->body : "no reply");
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }

    static inline fs::path data_;
};

}  // namespace

// Two of the three analyses share an article and one of those has no reference, which gives the
// filters, the paging and the empty fields something to tell apart. The unfiltered total of 3
// holds only while no other test has stored a record before.
TEST_F(HistoryRoutes, KeepsSearchesExportsAndRemovesAnalyses) {
    const Json first = analyze({{"article", "DENIM-7"}, {"lot", "L1"}, {"operator", "Ayşe"}});
    const Json second = analyze({{"article", "POPLIN"}, {"report_lang", "tr"}});
    const Json single = analyze({{"article", "DENIM-7"}}, true);

    const Json all = get_json("/api/history");
    ASSERT_EQ(all["total"], 3);
    EXPECT_EQ(all["entries"][0]["session_id"], single["session_id"]);  // newest first
    EXPECT_EQ(all["entries"][0]["mode"], "single");
    // Without a reference there is nothing to score against, so the score is null rather than 0,
    // which would read as a very bad match.
    EXPECT_TRUE(all["entries"][0]["color_score"].is_null());

    // The total counts every match, not the page: two records match, the page holds one.
    const Json denim = get_json("/api/history?article=DENIM-7&page_size=1");
    EXPECT_EQ(denim["total"], 2);
    EXPECT_EQ(denim["entries"].size(), 1u);
    // The query carries the UTF-8 bytes of ş as %C5%9F, so the filter must decode them before
    // comparing with the stored name.
    const Json ayse = get_json("/api/history?operator=Ay%C5%9Fe");
    ASSERT_EQ(ayse["total"], 1);
    const Json& e = ayse["entries"][0];
    // The record holds the analysis's figures and words as its reply gives them.
    for (const char* key : {"report_id", "session_id", "operator", "decision", "color_score",
                            "pattern_score", "color_status", "pattern_status", "mean_de00",
                            "shade_number"})
        EXPECT_EQ(e[key], first[key]) << key;
    EXPECT_EQ(e["alignment"], first["alignment_mode"]);
    EXPECT_EQ(e["mean_de_cmc"], first["de_statistics"]["cmc"]["mean"]);
    EXPECT_EQ(e["created_at"].get<std::string>(),
              first["report_date"].get<std::string>() + " " + first["report_time"].get<std::string>());
    EXPECT_EQ(all["entries"][0]["decision"], single["decision"]);
    EXPECT_EQ(all["entries"][0]["alignment"], "");
    EXPECT_EQ(e["reference_name"], "standard.png");
    EXPECT_EQ(e["sample_name"], "piece 7.png");
    EXPECT_EQ(e["lot"], "L1");
    // The hashes are taken over the exact bytes that were uploaded, so a stored record can be tied
    // to its picture files.
    EXPECT_EQ(e["reference_sha256"], sha256_hex(*ref_png_));
    EXPECT_EQ(e["sample_sha256"], sha256_hex(*sample_png_));
    EXPECT_EQ(all["entries"][0]["reference_sha256"], "");  // single image: no reference
    EXPECT_EQ(all["entries"][0]["sample_sha256"], sha256_hex(*sample_png_));
    // The article was stored as POPLIN; the lower-case search word has to find it all the same.
    EXPECT_EQ(get_json("/api/history?q=poplin")["entries"][0]["language"], "tr");

    // The upload folder's clean-up does not take the kept reports.
    fs::remove_all(service_->temp_root() / "textile_qc_uploads");
    // With the upload folder gone, the links below can only work from the history's own copies.
    const Json one = get_json("/api/history/" + first["session_id"].get<std::string>());
    EXPECT_EQ(one["settings"]["article"], "DENIM-7");
    for (const char* kind : {"merged", "color", "pattern", "receipt"}) {
        // Stops here when a kind is absent, because indexing a const Json with a key it lacks is
        // undefined.
        ASSERT_TRUE(one["report_urls"].contains(kind)) << kind;
        auto pdf = service_->client().Get(one["report_urls"][kind].get<std::string>());
        ASSERT_TRUE(pdf && pdf->status == 200) << kind;
        EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    }
    // The download name must be the one the analysis announced, not one made from the URL.
    auto merged = service_->client().Get(one["report_urls"]["merged"].get<std::string>());
    EXPECT_NE(merged->get_header_value("Content-Disposition").find(first["fn_full"].get<std::string>()),
              std::string::npos);

    // A single-image record offers its report under the reply's name too.
    const Json lone = get_json("/api/history/" + single["session_id"].get<std::string>());
    EXPECT_FALSE(lone["report_urls"].contains("color"));
    auto lone_pdf = service_->client().Get(lone["report_urls"]["merged"].get<std::string>());
    ASSERT_TRUE(lone_pdf && lone_pdf->status == 200);
    EXPECT_NE(lone_pdf->get_header_value("Content-Disposition").find(single["fn_full"].get<std::string>()),
              std::string::npos);

    auto csv = service_->client().Get("/api/history.csv?article=DENIM-7");
    ASSERT_TRUE(csv && csv->status == 200);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    // The count works because the last row ends with a newline too and none of these fields
    // contains a line break.
    EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 3);  // header + 2 rows

    // Removes the only POPLIN record, which leaves 2 of 3 and makes its id the unknown one in the
    // error cases below.
    auto del = service_->client().Delete("/api/history/" + second["session_id"].get<std::string>());
    ASSERT_TRUE(del && del->status == 200);
    EXPECT_EQ(get_json("/api/history")["total"], 2);

    struct Case { std::string path; int status; std::string error; };
    // Pages count from 1, so 0 is refused like a word that is no number, and the CSV route checks
    // its paging the same way. An existing record with an unknown report kind gets a different
    // message from a missing record.
    const Case errors[] = {
        {"/api/history/" + second["session_id"].get<std::string>(), 404, "Analysis not found"},
        {"/api/history?page=0", 400, "Invalid page"},
        {"/api/history?page=abc", 400, "Invalid page"},
        {"/api/history.csv?page_size=-1", 400, "Invalid page"},
        {"/api/history/" + first["session_id"].get<std::string>() + "/report/cover", 404,
         "Report not found"},
    };
    for (const auto& c : errors) EXPECT_EQ(get_json(c.path, c.status)["error"], c.error) << c.path;
}

// Compares each part cut from the stored merged report with the part the analysis itself served,
// then covers records whose parts are whole files, and a record that cannot be served at all.
TEST_F(HistoryRoutes, KeepsTheMergedReportAndReceiptAndCutsThePartsOutOfTheMergedOne) {
    const Json r = analyze({{"article", "PARTS"}});
    const std::string sid = r["session_id"];
    // The history's folder of the analysis holds the merged report and the receipt alone.
    std::set<std::string> kept;
    for (const auto& f : fs::directory_iterator(history::default_folder() / "history" / sid))
        kept.insert(f.path().filename().string());
    // Comparing whole sets also fails on an extra file, such as a part stored a second time.
    EXPECT_EQ(kept, (std::set<std::string>{r["fn_full"], r["fn_receipt"]}));

    const fs::path dir = service_->temp_root() / ("parts-" + sid);
    fs::create_directories(dir);
    // Saves a reply's body under `name` for the PDF reader and returns the header that holds the
    // download name. A failed request leaves an empty file and an empty string.
    auto fetch = [&](const std::string& url, const std::string& name) {
        auto res = service_->client().Get(url);
        EXPECT_TRUE(res && res->status == 200) << url;
        std::ofstream(dir / name, std::ios::binary) << (res ? res->body : "");
        return res ? res->get_header_value("Content-Disposition") : std::string();
    };
    const Json one = get_json("/api/history/" + sid);
    for (const char* kind : {"color", "pattern"}) {
        SCOPED_TRACE(kind);
        // The part as the analysis served it: its own first page, then the pages the merged
        // report took.
        fetch(r[std::string(kind) + "_report_url"], "live.pdf");
        const std::string disposition = fetch(one["report_urls"][kind], "kept.pdf");
        EXPECT_NE(disposition.find(r[std::string("fn_") + kind].get<std::string>()), std::string::npos);
        const std::vector<std::string> live = test_pdf::pdf_page_texts(dir / "live.pdf");
        const std::vector<std::string> cut = test_pdf::pdf_page_texts(dir / "kept.pdf");
        // The comparison below skips the live part's first page, so there must be at least one
        // page after it; otherwise two empty lists could count as a match.
        ASSERT_GT(live.size(), 1u);
        // A live part of four pages must come back as its pages 2 to 4, in order. Page texts are
        // compared, since a cut PDF need not have the same bytes.
        EXPECT_EQ(cut, std::vector<std::string>(live.begin() + 1, live.end()));
    }

    // A record kept before, with its parts as files of their own, still serves them.
    history::Entry old = history::entry_for(read_analysis_settings(Json::object()), "{}", false,
                                            "standard.png", "piece 7.png");
    old.session_id = uuid_v4();
    old.report_id = "TNTR_OLD";
    fetch(r["color_report_url"], "old_color.pdf");
    fetch(r["pdf_url"], "old_report.pdf");
    // These reports name a file and no page range, so the colour part is not to be cut from the
    // merged report although one is present.
    old.reports = {{"merged", dir / "old_report.pdf", "old_full.pdf"},
                   {"color", dir / "old_color.pdf", "old_color.pdf"}};
    // Written straight into the store while the service is running; the request that follows must
    // find it there.
    history::Database(history::default_folder()).record(old);
    fetch("/api/history/" + old.session_id + "/report/color", "old_back.pdf");
    // Here the bytes must agree, as the file is passed on whole.
    EXPECT_EQ(read_file(dir / "old_back.pdf"), read_file(dir / "old_color.pdf"));
    // A page range without a merged report to cut it from is refused.
    history::Entry lone = old;
    // A fresh id, so that the refusal cannot come from a clash with the record stored above.
    lone.session_id = uuid_v4();
    // Pages 2 to 3 are asked for, but the path is empty and the list has no merged entry.
    lone.reports = {{"color", {}, "c.pdf", 2, 3}};
    EXPECT_THROW(history::Database(history::default_folder()).record(lone), std::invalid_argument);
    fs::remove_all(dir);
}

// The history's times are in the reports' local time and say which zone that is: the record,
// its sign-offs, and old records too (the zone comes from the settings kept with them).
TEST_F(HistoryRoutes, EveryTimeIsInTheReportsLocalTimeAndNamesItsZone) {
    // Read once, before the loop. Later times drift from it by as long as the test runs, which the
    // tolerance of 0.25 hours, 15 minutes, has to absorb.
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    // A negative and a positive half-hour offset expose a lost sign or rounding to whole hours:
    // 5.5 taken as 5 or 6 is off by 0.5, twice the tolerance.
    for (const double offset : {-2.5, 0.0, 5.5}) {
        SCOPED_TRACE(offset);
        const Json r = analyze({{"article", "ZONES"}, {"timezone_offset", offset}});
        const std::string sid = r["session_id"];
        // The sign-off gets a time of its own, separate from the record's, so both have to be
        // checked.
        auto res = service_->client().Post("/api/history/" + sid + "/signoff",
                                           Json{{"decision", "hold"}, {"by", "QC"}}.dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
        const Json e = get_json("/api/history/" + sid);
        EXPECT_EQ(e["zone"], utc_offset_name(offset));
        EXPECT_EQ(e["created_at"], r["report_date"].get<std::string>() + " " + r["report_time"].get<std::string>());
        // Within the minutes a test may take, both times sit at that offset from now.
        for (const std::string at : {e["created_at"].get<std::string>(), e["signoff"]["at"].get<std::string>()})
            EXPECT_NEAR(offset_of_local_time(at, now), offset, 0.25) << at;
    }
    // A record whose settings name no offset is in the reports' default zone.
    history::Entry old = history::entry_for(read_analysis_settings(Json::object()), "{}", false, "a.png", "b.png");
    old.session_id = uuid_v4();
    old.report_id = "TNTR_OLD_ZONE";
    history::Database(history::default_folder()).record(old);
    // The settings stored with this record are "{}", so there is no offset to read and the default
    // applies.
    EXPECT_EQ(get_json("/api/history/" + old.session_id)["zone"], "UTC+3");
}

namespace {

// Asks every 100 ms, up to 600 times, so it waits about a minute plus the time of the requests.
// Any state but "running" ends the wait; a failed request or running out of tries gives a null
// Json, which fails the caller's check of the state.
Json wait_for_batch(ServiceRunner& service, const std::string& id) {
    for (int i = 0; i < 600; ++i) {
        auto res = service.client().Get("/api/batch/" + id);
        if (!res || res->status != 200) return Json();
        Json j = Json::parse(res->body);
        if (j["state"] != "running") return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Json();
}

}  // namespace

// Covers a batch that finishes with one bad piece among good ones, then one cancelled midway, and
// checks both through the batch routes, the history and the store itself.
TEST_F(HistoryRoutes, BatchRunsEveryPieceKeepsThemInTheHistoryAndCancels) {
    const std::string settings = Json{{"thresholds", default_thresholds()}, {"article", "LOT-B"}}.dump();
    // Each repeated sample_image field is one piece. The middle one is no picture and must fail
    // alone, without stopping the piece after it.
    httplib::MultipartFormDataItems form = {file_part("ref_image", *ref_png_, "standard.png"),
                                            file_part("sample_image", *sample_png_, "p1.png"),
                                            file_part("sample_image", "not a picture", "notes.txt"),
                                            file_part("sample_image", *ref_png_, "p3.png"),
                                            text_part("settings", settings)};
    auto res = service_->client().Post("/api/batch", form);
    // 202 means accepted only: the rows are not ready yet and have to be waited for.
    ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "no reply");
    const std::string id = Json::parse(res->body)["batch_id"];
    const Json done = wait_for_batch(*service_, id);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    ASSERT_EQ(done["rows"].size(), 3u);
    EXPECT_EQ(done["rows"][0]["file"], "p1.png");
    EXPECT_EQ(done["rows"][1]["error"], "Invalid sample image format");
    EXPECT_EQ(done["rows"][2]["decision"], "ACCEPT");  // the standard against itself
    EXPECT_EQ(done["rows"][2]["shade_group"], "A");
    auto csv = service_->client().Get(done["csv_url"].get<std::string>());
    ASSERT_TRUE(csv && csv->status == 200);
    // One header and three rows: the failed piece keeps its line in the export.
    EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 4);
    auto pdf = service_->client().Get(done["summary_url"].get<std::string>());
    ASSERT_TRUE(pdf && pdf->status == 200);
    EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    const Json kept = get_json("/api/history?article=LOT-B");
    // Only the two analysed pieces become history records, whereas the batch record below counts
    // all 3 pieces and 1 failure.
    ASSERT_EQ(kept["total"], 2);
    EXPECT_EQ(kept["entries"][0]["batch_id"], id);
    // The batch itself is kept too, with its pieces findable by its id.
    {
        history::Database db(history::default_folder());
        const auto batch = db.get_batch(id);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->state, "finished");
        EXPECT_EQ(batch->pieces, 3);
        EXPECT_EQ(batch->failed, 1);
        history::Filter f;
        f.batch_id = id;
        EXPECT_EQ(db.find(f).total, 2);
    }

    // Cancelled at once: the pieces not started are marked, the batch still files its rows.
    form = {file_part("ref_image", *ref_png_, "standard.png"), text_part("settings", settings)};
    // Eight pieces, so that some are still waiting when the cancel request arrives.
    for (int i = 0; i < 8; ++i) form.push_back(file_part("sample_image", *sample_png_, "c" + std::to_string(i) + ".png"));
    res = service_->client().Post("/api/batch", form);
    ASSERT_TRUE(res && res->status == 202);
    const std::string id2 = Json::parse(res->body)["batch_id"];
    ASSERT_EQ(service_->client().Delete("/api/batch/" + id2)->status, 200);
    const Json cancelled = wait_for_batch(*service_, id2);
    EXPECT_EQ(cancelled["state"], "cancelled");
    int marked = 0;
    for (const auto& row : cancelled["rows"]) marked += row["error"] == "Analysis cancelled";
    // How many pieces were already done depends on timing, so the test asks for at least one
    // marked row and no exact number.
    EXPECT_GT(marked, 0);
    // Both batches are listed for the history, and their pieces found by id.
    Json first, second;
    const Json listed = get_json("/api/batches");
    // Picks the batches by id and so assumes nothing about their order. One that is not listed
    // stays null and fails the checks that follow.
    for (const Json& b : listed["batches"]) {
        if (b["batch_id"] == id) first = b;
        if (b["batch_id"] == id2) second = b;
    }
    EXPECT_EQ(second["state"], "cancelled");
    EXPECT_EQ(first["state"], "finished");
    EXPECT_EQ(first["zone"], "UTC+3");  // the reports' local time, named
    EXPECT_EQ(first["pieces"], 3);
    EXPECT_EQ(first["failed"], 1);
    EXPECT_EQ(first["reference"], "standard.png");
    EXPECT_EQ(get_json("/api/history?batch=" + id)["total"], 2);
    // The byte FF can never occur in UTF-8, so this filter is refused instead of simply matching
    // nothing.
    EXPECT_EQ(service_->client().Get("/api/history?batch=%FF")->status, 400);

    struct Case { std::string method, path; int status; };
    // A well-formed but unknown id and a malformed one are answered alike.
    const Case errors[] = {{"GET", "/api/batch/" + uuid_v4(), 404}, {"GET", "/api/batch/nope", 404},
                           {"DELETE", "/api/batch/" + uuid_v4(), 404}};
    for (const auto& c : errors) {
        auto r = c.method == "GET" ? service_->client().Get(c.path) : service_->client().Delete(c.path);
        EXPECT_EQ(r->status, c.status) << c.path;
    }
    // A reference with no piece to compare is refused at once, before any batch is accepted.
    auto missing = service_->client().Post("/api/batch", httplib::MultipartFormDataItems{
                                                             file_part("ref_image", *ref_png_, "r.png")});
    EXPECT_EQ(missing->status, 400);
}

namespace {

// What a spreadsheet does on opening a CSV file: a byte-order mark selects UTF-8 (else the
// bytes are read as Latin-1, garbling Turkish letters), the locale's list separator splits
// the fields (quotes protect them) and its decimal sign reads the numbers.
struct Sheet {
    bool utf8 = false;
    std::vector<std::vector<std::string>> rows;
};

// Reads the bytes one at a time, with `quoted` deciding whether separators and line breaks are
// data or structure. A row is stored only at its newline, so text after the last newline is
// dropped. Carriage returns outside quotes are skipped, which makes both line endings read alike.
Sheet open_as_spreadsheet(std::string bytes, char separator) {
    Sheet sheet;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        sheet.utf8 = true;
        // The mark's three bytes must go, or they would stick to the first column's name and a
        // lookup of it would fail.
        bytes.erase(0, 3);
    }
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" reads as a"b. The extra step
            // skips the second quote, which would otherwise close the field.
            if (ch == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') cell += '"', ++i;
            else if (ch == '"') quoted = false;
            else cell += ch;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == separator) {
            row.push_back(cell), cell.clear();
        } else if (ch == '\r') {
        } else if (ch == '\n') {
            row.push_back(cell), cell.clear();
            sheet.rows.push_back(row), row.clear();
        } else {
            cell += ch;
        }
    }
    return sheet;
}

// A cell read as a number with `decimal` as the decimal sign; nullopt when it is text.
std::optional<double> sheet_number(const std::string& cell, char decimal) {
    static const std::regex comma(R"(-?\d+(,\d+)?)"), point(R"(-?\d+(\.\d+)?)");
    // The whole cell has to match: with a decimal comma 12,34 is a number, while 12.34 is text,
    // just as a user with that locale would see it.
    if (!std::regex_match(cell, decimal == ',' ? comma : point)) return std::nullopt;
    std::string c = cell;
    // stod expects a point in the default C locale, so 12,34 becomes 12.34 first.
    std::replace(c.begin(), c.end(), ',', '.');
    return std::stod(c);
}

}  // namespace

TEST_F(HistoryRoutes, SpreadsheetCsvOpensAsColumnsInTheUsersLanguage) {
    // The operator's name holds a semicolon, the separator of the Turkish form. Left unquoted it
    // would split the field, and the row would have one cell more than the header.
    const Json r = analyze({{"article", "ŞİŞLİ-9"}, {"operator", "Ayşe Çelik; vardiya 2"}});
    // The article percent-encoded as UTF-8: Ş is C5 9E and İ is C4 B0.
    const std::string query = "/api/history.csv?article=%C5%9E%C4%B0%C5%9EL%C4%B0-9";
    struct Case {
        const char* lang;
        char separator, decimal;
    };
    for (const Case c : {Case{"tr", ';', ','}, Case{"en", ',', '.'}}) {
        auto csv = service_->client().Get(query + "&format=spreadsheet&lang=" + c.lang);
        ASSERT_TRUE(csv && csv->status == 200);
        const Sheet sheet = open_as_spreadsheet(csv->body, c.separator);
        EXPECT_TRUE(sheet.utf8) << c.lang;
        // A header and one record, since no other test uses this article.
        ASSERT_EQ(sheet.rows.size(), 2u) << csv->body;
        const auto& head = sheet.rows[0];
        const auto& row = sheet.rows[1];
        ASSERT_EQ(row.size(), head.size()) << csv->body;
        // Finds a cell through its column name, so the order of columns may change. The name must
        // be in the header: a missing one would index past the row's end.
        auto cell = [&](const std::string& name) {
            return row[std::find(head.begin(), head.end(), name) - head.begin()];
        };
        EXPECT_EQ(cell("operator"), "Ayşe Çelik; vardiya 2");
        EXPECT_EQ(cell("article"), "ŞİŞLİ-9");
        for (const char* key : {"color_score", "pattern_score", "mean_de00"}) {
            const std::optional<double> v = sheet_number(cell(key), c.decimal);
            ASSERT_TRUE(v) << c.lang << " " << key << " '" << cell(key) << "'";
            // Report precision: two decimals, the number the reports print.
            EXPECT_NEAR(*v, r[key].get<double>(), 0.005 + 1e-9) << key;
            // Counts from the decimal sign to the end: in 1,25 the length is 4 and the sign is at
            // 1, leaving 3, the sign and two digits.
            EXPECT_EQ(cell(key).size() - cell(key).find(c.decimal), 3u) << cell(key);
        }
    }
    // The plain form for scripts is as it was: no mark, commas, shortest exact numbers.
    auto plain = service_->client().Get(query);
    ASSERT_TRUE(plain && plain->status == 200);
    EXPECT_NE(plain->body.substr(0, 3), "\xEF\xBB\xBF");
    const Sheet sheet = open_as_spreadsheet(plain->body, ',');
    ASSERT_EQ(sheet.rows.size(), 2u);
    const auto& head = sheet.rows[0];
    const std::size_t de = std::find(head.begin(), head.end(), "mean_de00") - head.begin();
    // Exact equality, without a tolerance: the printed number must read back as the very same
    // double.
    EXPECT_EQ(std::stod(sheet.rows[1][de]), r["mean_de00"].get<double>());
    // An unknown format is an error that names the accepted ones; it does not fall back to the
    // plain form.
    EXPECT_EQ(get_json(query + "&format=xlsx", 400)["error"],
              "unknown CSV format 'xlsx' (csv or spreadsheet)");
}
