// The service over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "common/net.hpp"
#include "common/numbers.hpp"
#include "common/version.hpp"
#include "pdf/merge.hpp"
#include "service/service.hpp"
#include "support/pdf_read.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
using tintora::test_pdf::pdf_text;
namespace fs = std::filesystem;

namespace {

// The command line's default bounds: every colour and pattern verdict has its thresholds.
const std::string kSettings = default_settings();

/// The base settings with `extra` keys set on top.
std::string settings_with(const Json& extra) { return with_keys(Json::parse(kSettings), extra).dump(); }

// One service and one image pair serve the whole suite, so files in the upload folder pile up from
// test to test. A test that looks into that folder therefore picks out its own files by session ID
// or by names it wrote itself.
class ServiceTest : public PairServiceSuite<ServiceTest> {
  protected:
    // Runs once, before the first test. The project folder and TINTORA_PROJECT_DIR are in place
    // before start(), so the service finds them whether it reads them at start or on a request.
    // The size given to start() is the 256 x 192 that the tests expect under image_dimensions.
    static void SetUpTestSuite() {
        // The process ID keeps test programs running side by side out of each other's folder.
        project_ = fs::temp_directory_path() / ("tintora-project-" + std::to_string(::getpid()));
        fs::create_directories(project_ / "templates");
        fs::create_directories(project_ / "static" / "css");
        std::ofstream(project_ / "templates" / "index.html") << "<html>index page</html>";
        // The include has to be expanded by the service: with part.html holding "desktop", the
        // page is served as "<html>desktop page</html>", which PagesStaticFilesAndInstaller
        // compares word for word.
        std::ofstream(project_ / "templates" / "desktop.html")
            << "<html>{% include \"part.html\" %} page</html>";
        std::ofstream(project_ / "templates" / "part.html") << "desktop";
        std::ofstream(project_ / "templates" / "broken.html") << "{% include \"gone.html\" %}";
        std::ofstream(project_ / "static" / "css" / "app.css") << "body{}";
        ::setenv("TINTORA_PROJECT_DIR", project_.c_str(), 1);
        start({256, 192});
    }
    // The service stops first, so no request can still be reading the project folder while it is
    // deleted.
    static void TearDownTestSuite() {
        stop();
        fs::remove_all(project_);
        ::unsetenv("TINTORA_PROJECT_DIR");
    }

    // Static, so the threads of TenAnalysesAtOnceEachKeepToTheirOwnFiles can call it without a
    // fixture object. The result converts to false when no HTTP reply arrived at all, which is why
    // callers assert it before they read the status.
    static httplib::Result post(const httplib::MultipartFormDataItems& items) {
        return service_->client().Post("/api/analyze", items);
    }
    // The service leaves its PDFs and images here, each name starting with the session ID. Tests
    // open them directly when they need a part that they do not download.
    static fs::path uploads() { return service_->temp_root() / "textile_qc_uploads"; }

    static inline fs::path project_;
};

}  // namespace

// Each row posts one form and expects the exact status and message. Forms with missing or
// unreadable parts get 400; values that parse but cannot be used, such as a list where an object
// is needed, get 500.
TEST_F(ServiceTest, ErrorTable) {
    const std::string png = *sample_png_;
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems form;
        int status;
        const char* error;
    };
    // The rows also pin the order of the checks. With junk in both image parts the reply names the
    // sample, so the sample is decoded before the reference. A file part with an empty file name
    // counts as not posted, and only the exact text "true" is shown to turn on single mode: "True"
    // falls back to needing both images.
    const Case cases[] = {
        {"nothing posted", {}, 400, "Missing images"},
        {"sample only", {file_part("sample_image", png)}, 400, "Missing images"},
        {"ref part without file name",
         {file_part("ref_image", png, ""), file_part("sample_image", png)},
         400,
         "Missing images"},
        {"single mode without sample",
         {text_part("single_image_mode", "true"), file_part("ref_image", png)},
         400,
         "Missing sample image"},
        {"'True' is not single mode",
         {text_part("single_image_mode", "True"), file_part("sample_image", png)},
         400,
         "Missing images"},
        {"settings not JSON",
         {file_part("ref_image", png), file_part("sample_image", png), text_part("settings", "{")},
         400,
         "Invalid JSON data"},
        {"region not JSON",
         {file_part("ref_image", png), file_part("sample_image", png),
          text_part("region_data", "nope")},
         400,
         "Invalid JSON data"},
        {"sample undecodable, tested first",
         {file_part("ref_image", "junk"), file_part("sample_image", "junk")},
         400,
         "Invalid sample image format"},
        {"reference undecodable",
         {file_part("ref_image", "junk"), file_part("sample_image", png)},
         400,
         "Invalid reference image format"},
        {"settings not an object",
         {file_part("ref_image", png), file_part("sample_image", png),
          text_part("settings", "[1]")},
         500,
         "settings must be a JSON object"},
        {"region a list",
         {file_part("ref_image", png), file_part("sample_image", png),
          text_part("settings", kSettings), text_part("region_data", "[1, 2]")},
         500,
         "region_data must be a JSON object or null"},
        {"time offset that gives no date",
         {file_part("ref_image", png), file_part("sample_image", png),
          text_part("settings", R"({"timezone_offset": "nan"})")},
         500,
         "timezone_offset is out of range"},
        {"colour unit without thresholds",
         {file_part("ref_image", png), file_part("sample_image", png)},
         500,
         "configuration has no 'thresholds'"},
    };
    for (const auto& c : cases) {
        // Every row runs even if an earlier one got a wrong status, because only a missing reply
        // is asserted; the row's name in the message tells which one failed.
        auto res = post(c.form);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        // Parsing without exceptions turns a body that is not JSON into a discarded value. The
        // comparison below then fails and prints the body, where a throw would end the test
        // without it.
        const Json body = Json::parse(res->body, nullptr, false);
        // The whole object is compared, so an error reply with any further key fails too.
        EXPECT_EQ(body, Json({{"error", c.error}})) << c.name << ": " << res->body;
    }
}

TEST_F(ServiceTest, BodyOverTheLimitIsRefusedWith413) {
    // One byte more than 100 MiB: the server discards the body and refuses it.
    const int fd = connect_loopback(service_->port());
    // A raw socket lets the test declare the length itself and go on sending after the server has
    // made up its mind.
    ASSERT_GE(fd, 0);
    // 104857601 is 100 * 1048576 + 1. The body is plain filler that never forms a valid multipart
    // part, so the refusal has to come from the size.
    const std::string req =
        "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->port()) +
        "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 104857601\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    const std::string chunk(1 << 20, 'x');
    // send() may take fewer bytes than offered, so the count grows by what was really sent. If
    // each call takes its full piece, 100 pieces of 1 MiB go out and the last one is a single
    // byte.
    for (size_t sent = 0; sent < 104857601;) {
        const size_t n = std::min(chunk.size(), 104857601 - sent);
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
        // otherwise SIGPIPE would end the whole test program.
        const ssize_t k = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
        // A failed send is no test failure: the server may have answered and closed before the
        // body was complete, and its reply is still to be read.
        if (k <= 0) break;
        sent += static_cast<size_t>(k);
    }
    char buf[256] = {};
    // Reading at most 255 bytes leaves the last zero of the buffer in place.
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    // "HTTP/1.1 413" is 12 characters long, so only the start of the status line is compared and
    // the reason phrase may vary.
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 413");
}

// Posts one pair with a mix of settings and follows each of them into the reply, then checks that
// the colour numbers agree with one another.
TEST_F(ServiceTest, ColourFieldsOfTheReply) {
    // Four regions are asked for but one point is given, so the reply must hold that point and
    // three more chosen by the service.
    auto res = post(
        pair_form(settings_with({{"operator", "Ayşe"},
                                 {"report_lang", "tr"},
                                 {"timezone_offset", 5.5},
                                 {"region_count", 4},
                                 {"sampling_points", Json::array({{{"x", 40}, {"y", 50}}})}})));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json r = Json::parse(res->body);
    EXPECT_EQ(r["success"], true);
    // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(
        std::regex_match(r["session_id"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}")));
    const std::string rid = r["report_id"];
    // The optional last group is the number that a report gets when its ID would repeat that of
    // another report from the same second.
    EXPECT_TRUE(std::regex_match(rid, std::regex(R"(TNTR_\d{6}_\d{6}(_\d+)?)")));
    EXPECT_TRUE(
        std::regex_match(r["report_date"].get<std::string>(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    // The date is YYYY-MM-DD; characters 2-3, 5-6 and 8-9 give YYMMDD. In the report ID the same
    // six digits follow the five characters of "TNTR_", so both must come from one reading of the
    // clock in one time zone.
    EXPECT_EQ(r["report_date"].get<std::string>().substr(2, 2) +
                  r["report_date"].get<std::string>().substr(5, 2) +
                  r["report_date"].get<std::string>().substr(8, 2),
              rid.substr(5, 6));
    EXPECT_EQ(r["operator"], "Ayşe");
    // The report language appears in upper case at the end of each download name, and the part
    // before it keeps the four documents apart.
    EXPECT_EQ(r["fn_full"], rid + "_TR.pdf");
    EXPECT_EQ(r["fn_color"], rid + "R_TR.pdf");
    EXPECT_EQ(r["fn_pattern"], rid + "D_TR.pdf");
    EXPECT_EQ(r["fn_receipt"], rid + "_AYARLAR_TR.pdf");

    EXPECT_EQ(r["color_scoring_method"], "delta_e");
    EXPECT_EQ(r["color_method_label"], "DeltaEP2000%");
    const double mean = r["mean_de00"];
    // The score loses ten points for each unit of the mean and is held within 0 and 100: a mean of
    // 2.5 gives 75, and a mean of 10 or more gives 0. The tolerance leaves room for rounding in
    // the reply.
    EXPECT_NEAR(r["color_score"].get<double>(), std::clamp(100 - 10 * mean, 0.0, 100.0), 1e-3);
    // Both bounds belong to the middle verdict: a mean of exactly 2.0 or exactly 5.0 is
    // CONDITIONAL, 1.99 is PASS and 5.01 is FAIL.
    EXPECT_EQ(r["color_status"], mean < 2.0 ? "PASS" : mean <= 5.0 ? "CONDITIONAL" : "FAIL");
    EXPECT_GT(r["csi_value"].get<double>(), 80.0);

    ASSERT_EQ(r["color_regions"].size(), 4u);
    // The given point comes first, at the very pixel that was asked for; the points the service
    // chose follow it and are marked as not manual.
    EXPECT_EQ(r["color_regions"][0]["pos"], Json::array({40, 50}));
    EXPECT_EQ(r["color_sampling_count"], 4);
    EXPECT_EQ(r["color_sampling_points"][0], Json({{"x", 40}, {"y", 50}, {"is_manual", true}}));
    EXPECT_EQ(r["color_sampling_points"][1]["is_manual"], false);
    EXPECT_EQ(r["color_sampling_radius"], 12);
    for (const char* key : {"de76", "de94", "de00"}) {
        const auto& s = r["de_statistics"][key];
        // The mean must lie between the extremes for each formula, which holds whatever the images
        // are and so needs no fixed numbers.
        EXPECT_LE(s["min"].get<double>(), s["mean"].get<double>()) << key;
        EXPECT_LE(s["mean"].get<double>(), s["max"].get<double>()) << key;
    }
    ASSERT_EQ(r["illuminant_data"].size(), 3u);
    // Compared exactly: the first illuminant must carry the same number as the headline mean, not
    // one computed or rounded separately.
    EXPECT_EQ(r["illuminant_data"][0]["mean_de00"], mean);
    EXPECT_EQ(r["lab_analysis"]["thresholds"]["magnitude"], 2.0);
    EXPECT_EQ(r["color_averages"]["ref_lab"].size(), 3u);
    EXPECT_FALSE(r["color_findings"].empty());
    EXPECT_EQ(r["alignment_mode"], "direct");
    EXPECT_EQ(r["alignment_metrics"], Json({{"applied", false}, {"method", "direct"}}));
    // Both images have the same size and no region was posted, so the processed sizes must equal
    // the uploaded ones.
    const Json dims = {{"width", 256}, {"height", 192}};
    EXPECT_EQ(r["image_dimensions"], Json({{"ref", dims},
                                           {"sample", dims},
                                           {"processed_ref", dims},
                                           {"processed_sample", dims}}));
}

namespace {

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped, so a tool that is not installed shows up as an empty string, and std::stoi on that
// throws.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // fread returns 0 at the end of the output, so the loop also handles a command that prints
    // nothing.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

// Follows one analysis from end to end: the reply's keys and scores, then each image and document
// it links to, and last the make-up of the merged PDF.
TEST_F(ServiceTest, WholeReplyDownloadsAndTheMergedReport) {
    auto res = post(pair_form(
        settings_with({{"color_scoring_method", "csi2000"}, {"pattern_scoring_method", "ssim"}})));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json r = Json::parse(res->body);
    // Comparing vectors checks the order as well as the names. The order is not alphabetical, so
    // Json must keep its keys as inserted. A key that is added, dropped or moved in the reply has
    // to change here too.
    const std::vector<std::string> keys = {"success",
                                           "session_id",
                                           "color_score",
                                           "pattern_score",
                                           "overall_score",
                                           "decision",
                                           "pdf_url",
                                           "receipt_url",
                                           "color_report_url",
                                           "pattern_report_url",
                                           "report_size",
                                           "color_report_size",
                                           "pattern_report_size",
                                           "report_id",
                                           "report_date",
                                           "report_time",
                                           "operator",
                                           "mean_de00",
                                           "csi_value",
                                           "color_scoring_method",
                                           "color_method_label",
                                           "pattern_scoring_method",
                                           "pattern_method_label",
                                           "color_status",
                                           "pattern_status",
                                           "color_regions",
                                           "pattern_scores",
                                           "pattern_composite",
                                           "pattern_final_status",
                                           "images",
                                           "structural_meta",
                                           "de_statistics",
                                           "illuminant_data",
                                           "color_findings",
                                           "color_conclusion_text",
                                           "color_conclusion_status",
                                           "pattern_findings",
                                           "pattern_conclusion_text",
                                           "pattern_conclusion_status",
                                           "color_averages",
                                           "alignment_mode",
                                           "alignment_metrics",
                                           "fourier_data",
                                           "glcm_data",
                                           "color_sampling_radius",
                                           "color_sampling_points",
                                           "color_sampling_count",
                                           "lab_analysis",
                                           "pattern_details",
                                           "image_dimensions",
                                           "fn_full",
                                           "fn_color",
                                           "fn_pattern",
                                           "fn_receipt",
                                           "color_profile",
                                           "sampling_seed",
                                           "shade_number",
                                           "grey_scale_grade",
                                           "grey_scale_step",
                                           "shade_direction",
                                           "history"};
    std::vector<std::string> got;
    for (auto it = r.begin(); it != r.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);

    const std::string sid = r["session_id"];
    EXPECT_EQ(r["pdf_url"], "/api/download_report/merged/" + sid);
    EXPECT_EQ(r["color_method_label"], "CSI2000");
    EXPECT_EQ(r["pattern_method_label"], "Structural SSIM");
    EXPECT_EQ(r["pattern_final_status"], r["pattern_status"]);
    const double cs = r["color_score"], ps = r["pattern_score"];
    // The two scores weigh the same: 90 for colour and 80 for pattern give 85.
    EXPECT_DOUBLE_EQ(r["overall_score"].get<double>(), (cs + ps) / 2);
    const std::string c = r["color_status"], p = r["pattern_status"];
    // ACCEPT needs two passes and a single FAIL is enough for REJECT. PASS with CONDITIONAL gives
    // CONDITIONAL, while CONDITIONAL with FAIL gives REJECT.
    const std::string want = c == "PASS" && p == "PASS"     ? "ACCEPT"
                             : (c == "FAIL" || p == "FAIL") ? "REJECT"
                                                            : "CONDITIONAL";
    EXPECT_EQ(r["decision"], want);
    // A pattern score below zero is listed as -1 in pattern_scores; any other value is listed
    // rounded to two decimals, so 87.456 is expected as round_to(87.456, 2).
    EXPECT_EQ(r["pattern_scores"]["Structural SSIM"].get<double>(), ps >= 0 ? round_to(ps, 2) : -1);
    EXPECT_TRUE(
        std::regex_match(r["report_size"].get<std::string>(), std::regex(R"(\d+\.\d\d MB)")));
    EXPECT_TRUE(r["glcm_data"].empty());  // texture analysis is off by default
    EXPECT_FALSE(r["images"].contains("glcm_heatmap"));

    auto cli = service_->client();
    // The loop takes whatever images the reply lists, so a new image is fetched and checked
    // without a change here.
    for (const auto& [name, url] : r["images"].items()) {
        auto img = cli.Get(url.get<std::string>());
        ASSERT_TRUE(img) << name;
        EXPECT_EQ(img->status, 200) << name;
        // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
        EXPECT_EQ(img->body.substr(1, 3), "PNG") << name;
    }
    // The loop above would also pass on an empty list; these names must be present.
    for (const char* name : {"spectral", "histograms", "heatmap", "lab_scatter", "lab_bars"})
        EXPECT_TRUE(r["images"].contains(name)) << name;

    const fs::path merged = service_->temp_root() / "merged.pdf";
    // All four links are asked for under the name of the full report. That shows the download name
    // comes from the fn parameter and not from the kind of document.
    for (const char* key : {"pdf_url", "receipt_url", "color_report_url", "pattern_report_url"}) {
        auto pdf = cli.Get(r[key].get<std::string>() + "?fn=" + r["fn_full"].get<std::string>());
        ASSERT_TRUE(pdf) << key;
        EXPECT_EQ(pdf->status, 200) << key;
        EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-") << key;
        EXPECT_NE(
            pdf->get_header_value("Content-Disposition").find(r["fn_full"].get<std::string>()),
            std::string::npos);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the PDF tools below open it.
        if (std::string(key) == "pdf_url") std::ofstream(merged, std::ios::binary) << pdf->body;
    }
    // Cover first, then the colour pages, then the pattern part.
    const std::string text = run("pdftotext -layout " + merged.string() + " - 2>/dev/null");
    // The first page is read on its own, because the report ID could also stand on later pages and
    // would then say nothing about the cover.
    const std::string first = run("pdftotext -f 1 -l 1 " + merged.string() + " - 2>/dev/null");
    EXPECT_NE(first.find(r["report_id"].get<std::string>()), std::string::npos);
    // One heading from the colour part and one from the pattern part stand in for their sections;
    // the first place of each in the text gives the order of the parts.
    const auto colour_at = text.find("Difference Metrics");
    const auto pattern_at = text.find("PATTERN ANALYSIS SECTION");
    ASSERT_NE(colour_at, std::string::npos);
    ASSERT_NE(pattern_at, std::string::npos);
    EXPECT_LT(colour_at, pattern_at);
    const int pages =
        std::stoi(run("pdfinfo " + merged.string() + " | awk '/^Pages:/ {print $2}'"));
    // Counts the pages of one part as it lies in the upload folder, before merging.
    const auto count = [&](const std::string& file) {
        return std::stoi(
            run("pdfinfo " + (uploads() / file).string() + " | awk '/^Pages:/ {print $2}'"));
    };
    // The merged report has one page fewer from the colour part and one fewer from the pattern
    // part. With a cover of 1 page, a colour part of 6 and a pattern part of 5, it has 1 + 5 + 4 =
    // 10 pages.
    EXPECT_EQ(pages, count(sid + "_cover.pdf") + count(sid + "_color.pdf") - 1 +
                         count(sid + "_pattern.pdf") - 1);
    // Viewers number the merged pages 1…N; the footers stay the parts' own "Page n".
    std::vector<std::string> one_to_n;
    for (int p = 1; p <= pages; ++p) one_to_n.push_back(std::to_string(p));
    EXPECT_EQ(tintora::pdf::pdf_page_labels(merged), one_to_n);
    EXPECT_NE(text.find("Page 2"), std::string::npos);
    // With merged_page_numbers not set, no footer may name the total of the merged report, such as
    // " of 10".
    EXPECT_EQ(text.find(" of " + std::to_string(pages)), std::string::npos);
}

// Both languages are run because the footer differs in its word and in its separator, and either
// could be missed when the pages are numbered.
TEST_F(ServiceTest, MergedPageNumbersRunOverTheWholeReport) {
    for (const char* lang : {"en", "tr"}) {
        auto res = post(pair_form(
            settings_with({{"merged_page_numbers", true}, {"report_lang", lang}})));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json r = Json::parse(res->body);
        const std::string sid = r["session_id"];
        // The stored file is read directly; its name is the session ID plus the ending that the
        // merged report has in the upload folder.
        const fs::path merged = uploads() / (sid + "_report.pdf");
        const fs::path colour = uploads() / (sid + "_color.pdf");
        const int pages = tintora::pdf::pdf_page_count(merged);
        ASSERT_GT(pages, 3);
        // The labels a viewer shows must end at the real page count, in step with the printed
        // footers checked below.
        EXPECT_EQ(tintora::pdf::pdf_page_labels(merged).back(), std::to_string(pages));
        const bool tr = std::string(lang) == "tr";
        // Builds the expected footer: page 2 of 9 is "Page 2 of 9" in English and "Sayfa 2 / 9" in
        // Turkish.
        auto footer = [&](int p, int n) {
            return (tr ? "Sayfa " : "Page ") + std::to_string(p) + (tr ? " / " : " of ") +
                   std::to_string(n);
        };
        for (int p = 1; p <= pages; ++p) {
            const std::string page = pdf_text(merged, p);
            EXPECT_NE(page.find(footer(p, pages)), std::string::npos) << lang << " page " << p;
            // Only the one number: the parts drew none of their own.
            const std::string word = tr ? "Sayfa " : "Page ";
            // The first and the last place of the word are the same only if it occurs at most
            // once. Together with the check above, this leaves exactly one footer on the page.
            EXPECT_EQ(page.find(word), page.rfind(word)) << page;
        }
        // The colour part on its own numbers its own pages the same way.
        const int colour_pages = tintora::pdf::pdf_page_count(colour);
        // The last page is enough to tell the two counts apart: its footer must end in the colour
        // part's own total, not in that of the merged report.
        EXPECT_NE(pdf_text(colour, colour_pages).find(footer(colour_pages, colour_pages)),
                  std::string::npos);
    }
}

// Searches every page of every PDF of a session for a list of English texts, first for a pair and
// then for a single image. The last part makes sure that the plain Turkish setting still prints
// some of them.
TEST_F(ServiceTest, TranslateAllLeavesNoEnglishInAnyTurkishDocument) {
    // Texts the documents print in English in both languages unless every text is to be
    // Turkish: method names, status and verdict words, table headings, the default operator,
    // glosses and page headers.
    const char* const kEnglish[] = {
        "Metric", "Mean ΔE2000", "Score", "PASS", "FAIL", "CONDITIONAL", "ACCEPT", "REJECT",
        "Structural SSIM", "Gradient Similarity", "Phase Correlation", "Structural Match",
        "IDENTICAL", "SIMILAR", "DIFFERENT", "Composite", "DeltaEP2000%", "Operator",
        "Reference", "Sample", "Weight", "Heatmap", "Spectral Proxy", "Single Image",
        "Analysis Report", "Informational", "(status)", "(bounds)"};
    const std::string tr_all = settings_with({{"report_lang", "tr"}, {"translate_all", true}});
    // The two modes write different documents, so each is posted with the same settings.
    const httplib::MultipartFormDataItems forms[] = {
        pair_form(tr_all),
        {text_part("single_image_mode", "true"), file_part("sample_image", *sample_png_, "s.png"),
         text_part("settings", tr_all)}};
    for (const auto& form : forms) {
        auto res = post(form);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const std::string sid = Json::parse(res->body)["session_id"];
        int documents = 0;
        // Going through the folder, instead of naming the files, also catches a document that is
        // added to a session later.
        for (const auto& entry : fs::directory_iterator(uploads())) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 can only match at the start, so this keeps the names that
            // begin with the session ID. Images of the session and files of earlier tests are
            // passed over.
            if (name.rfind(sid, 0) != 0 || entry.path().extension() != ".pdf") continue;
            ++documents;
            const int pages = tintora::pdf::pdf_page_count(entry.path());
            for (int p = 1; p <= pages; ++p) {
                const std::string text = pdf_text(entry.path(), p);
                for (const char* word : kEnglish) {
                    // The search respects case but not word limits: an entry also matches inside a
                    // longer word. Keep that in mind when adding short words to the list.
                    const std::size_t at = text.find(word);
                    if (at == std::string::npos) continue;
                    // On the first line of a page rfind finds no line break and returns npos;
                    // adding 1 wraps that to 0, the start of the text. On the last line the length
                    // runs past the end and substr stops there.
                    const std::size_t from = text.rfind('\n', at) + 1;
                    // A non-fatal failure lets the search go on, so one run lists the first hit of
                    // each word on each page.
                    ADD_FAILURE() << "'" << word << "' on page " << p << " of " << name << ": "
                                  << text.substr(from, text.find('\n', at) - from);
                }
            }
        }
        // Without this, a session whose documents were not found would pass, since nothing would
        // have been searched.
        EXPECT_GE(documents, 2);
    }
    // Without the switch the Turkish documents keep those texts English, as they always have.
    auto res = post(pair_form(settings_with({{"report_lang", "tr"}})));
    ASSERT_TRUE(res && res->status == 200);
    const std::string sid = Json::parse(res->body)["session_id"];
    const std::string colour = pdf_text(uploads() / (sid + "_color.pdf"));
    for (const char* kept : {"Metric", "Mean ΔE2000", "Score"})
        EXPECT_NE(colour.find(kept), std::string::npos) << kept;
}

// One image is analysed without a reference, so there is nothing to accept or reject: the decision
// is COMPLETE and the colour score stays 0. The report and the receipt must still be there to
// download.
TEST_F(ServiceTest, SingleImageMode) {
    auto res = post({text_part("single_image_mode", "true"),
                     file_part("sample_image", *sample_png_, "sample.png"),
                     text_part("settings", settings_with({{"report_lang", "tr"}}))});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json r = Json::parse(res->body);
    EXPECT_EQ(r["decision"], "COMPLETE");
    EXPECT_EQ(r["single_image_mode"], true);
    EXPECT_EQ(r["color_score"], 0);
    EXPECT_EQ(r["fn_full"], r["report_id"].get<std::string>() + "T_TR.pdf");
    auto pdf = service_->client().Get(r["pdf_url"].get<std::string>());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    EXPECT_EQ(service_->client().Get(r["receipt_url"].get<std::string>())->status, 200);
}

TEST_F(ServiceTest, AlignmentModesAndSettingsTheReceiptRefuses) {
    struct Case {
        Json mode;
        const char* method;
    };
    const Case cases[] = {{"bestch", "bestch"}, {"no-such-mode", "direct"}};
    // The reply repeats the requested mode as it was sent. A name the service does not know is not
    // refused: it still gives 200 and a full set of alignment metrics with "applied".
    for (const auto& c : cases) {
        auto res = post(pair_form(settings_with({{"alignment_mode", c.mode}})));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json r = Json::parse(res->body);
        EXPECT_EQ(r["alignment_mode"], c.mode);
        EXPECT_TRUE(r["alignment_metrics"].contains("applied"));
    }
    // The service reads a text offset as its number, the receipt refuses it.
    auto res = post(pair_form(settings_with({{"timezone_offset", "5.5"}})));
    ASSERT_TRUE(res);
    // The same offset sent as the number 5.5 succeeds in ColourFieldsOfTheReply; it is the quotes
    // that make the difference here.
    EXPECT_EQ(res->status, 500);
    EXPECT_TRUE(Json::parse(res->body).contains("error"));
}

// Posts the same pair with different regions and reads from the processed size which part of the
// image was analysed.
TEST_F(ServiceTest, RegionCropsReachTheUnits) {
    struct Case {
        const char* region;
        int w, h;
    };
    // The first region runs over the edge and is cut to it: 256 - 200 = 56 wide and 192 - 150 = 42
    // high. A circle is cut out by its enclosing box, 120 x 100. With use_crop off, with no
    // region, or with x at 256, where no column is left, the whole image is used.
    const Case cases[] = {
        {R"({"type": "rect", "x": 200, "y": 150, "width": 100, "height": 100, "use_crop": true})",
         56, 42},
        {R"({"type": "circle", "x": 20, "y": 10, "width": 120, "height": 100, "use_crop": true})",
         120, 100},
        {R"({"type": "rect", "x": 20, "y": 10, "width": 50, "height": 50, "use_crop": false})", 256,
         192},
        {R"({"type": "rect", "x": 256, "y": 0, "width": 50, "height": 50, "use_crop": true})", 256,
         192},
        {"null", 256, 192},
    };
    for (const auto& c : cases) {
        auto res = post(pair_form(kSettings, c.region));
        ASSERT_TRUE(res) << c.region;
        ASSERT_EQ(res->status, 200) << c.region << ": " << res->body;
        const Json r = Json::parse(res->body);
        EXPECT_EQ(r["image_dimensions"]["processed_ref"], Json({{"width", c.w}, {"height", c.h}}))
            << c.region;
        // The size of the reference as uploaded is reported unchanged, whatever the crop.
        EXPECT_EQ(r["image_dimensions"]["ref"], Json({{"width", 256}, {"height", 192}}));
        // Every sampling point lies inside the region in full-image pixels.
        const Json region = Json::parse(c.region);
        for (const auto& p : r["color_sampling_points"]) {
            // Without a crop the points may lie anywhere. The type is tested first because value()
            // throws on a JSON null, which is what the last row parses to.
            if (!region.is_object() || !region.value("use_crop", false)) break;
            // A point still counted from the crop's own corner would show up here: in the first
            // row such an x is at most 55, far below the region's 200.
            EXPECT_GE(p["x"].get<int>(), region["x"].get<int>()) << c.region;
            EXPECT_GE(p["y"].get<int>(), region["y"].get<int>()) << c.region;
        }
    }
}

// Starts ten analyses together and checks that none shares a session, a report ID, a download name
// or a file with another.
TEST_F(ServiceTest, TenAnalysesAtOnceEachKeepToTheirOwnFiles) {
    // Earlier tests have left files in the same folder. Their names are noted so that only new
    // ones are counted below.
    std::set<std::string> before;
    std::error_code ec;
    // With the error code the loop just does not run if the folder is missing, as when this test
    // runs alone; the other overload would throw.
    for (const auto& e : fs::directory_iterator(uploads(), ec))
        before.insert(e.path().filename().string());

    std::vector<std::future<httplib::Result>> replies;
    for (int i = 0; i < 10; ++i)
        replies.push_back(std::async(std::launch::async, [] { return post(pair_form()); }));
    std::vector<Json> bodies;
    std::set<std::string> sessions;
    for (auto& f : replies) {
        // Waits for the reply. If an assertion leaves the test early, the remaining futures wait
        // for their threads when they are destroyed, so no request outlives the test.
        auto res = f.get();
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        bodies.push_back(Json::parse(res->body));
        sessions.insert(bodies.back()["session_id"].get<std::string>());
    }
    EXPECT_EQ(sessions.size(), 10u);
    // Analyses of the same second get numbered report IDs: no two share an ID or a download name.
    const std::regex id_form("^TNTR_[0-9]{6}_[0-9]{6}(_([2-9]|[1-9][0-9]+))?$");
    std::set<std::string> ids, names;
    for (const auto& r : bodies) {
        const std::string id = r["report_id"];
        // A repeated ID is numbered from 2 on: the second report of a second ends in _2 and the
        // tenth in _10. Endings such as _1 or _02 do not match.
        EXPECT_TRUE(std::regex_match(id, id_form)) << id;
        ids.insert(id);
        for (const char* key : {"fn_full", "fn_color", "fn_pattern", "fn_receipt"}) {
            // Each download name must begin with its report ID, so unique IDs carry over to the
            // names.
            EXPECT_EQ(r[key].get<std::string>().rfind(id, 0), 0u) << key;
            names.insert(r[key].get<std::string>());
        }
    }
    EXPECT_EQ(ids.size(), 10u);
    // Ten replies with four download names each; a name used twice would make the set smaller.
    EXPECT_EQ(names.size(), 40u);
    // Every new file is named by one of the ten sessions, and each has its full set.
    std::map<std::string, int> per_session;
    for (const auto& e : fs::directory_iterator(uploads(), ec)) {
        const std::string name = e.path().filename().string();
        if (before.count(name)) continue;
        // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens; what follows is the
        // ending for the kind of file.
        const std::string sid = name.substr(0, 36);
        EXPECT_TRUE(sessions.count(sid)) << name;
        ++per_session[sid];
    }
    for (const auto& r : bodies) {
        const std::string sid = r["session_id"];
        for (const char* ending :
             {"_color.pdf", "_pattern.pdf", "_cover.pdf", "_report.pdf", "_receipt.pdf"})
            EXPECT_TRUE(fs::exists(uploads() / (sid + ending))) << sid << ending;
        // Five PDFs and one file for each image in the reply: with 9 images a session must have
        // exactly 14 files. A lost file and a stray one both change the count.
        EXPECT_EQ(per_session[sid], static_cast<int>(5 + r["images"].size())) << sid;
    }
}

TEST_F(ServiceTest, PagesStaticFilesAndInstaller) {
    auto cli = service_->client();
    auto index = cli.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "<html>index page</html>");
    EXPECT_EQ(cli.Get("/desktop")->body, "<html>desktop page</html>");
    EXPECT_EQ(cli.Get("/static/css/app.css")->body, "body{}");
    auto modes = cli.Get("/api/alignment/modes");
    ASSERT_TRUE(modes);
    EXPECT_EQ(Json::parse(modes->body)["modes"].size(), 3u);
    // The file exists in the project folder, but a path that climbs out of static must not reach
    // it.
    EXPECT_EQ(cli.Get("/static/../templates/index.html")->status, 404);

    ::setenv("DESKTOP_INSTALLER_URL", "https://downloads.invalid/setup.exe", 1);
    // The variable was set after the service had started, so it has to be read at the time of the
    // request. No installer file exists yet at this point.
    auto redirect = cli.Get("/download/desktop");
    ::unsetenv("DESKTOP_INSTALLER_URL");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location"), "https://downloads.invalid/setup.exe");

    // With the variable unset again, the same route has to serve the file itself. The name is
    // built from kVersion, so a new version needs no change here.
    fs::create_directories(project_ / "installer" / "output");
    const std::string installer = std::string("Tintora_Setup_") + kVersion + ".exe";
    std::ofstream(project_ / "installer" / "output" / installer) << "MZ";
    auto exe = cli.Get("/download/desktop");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->body, "MZ");
    EXPECT_NE(exe->get_header_value("Content-Disposition").find(installer),
              std::string::npos);
}

// Asks for compressed replies and checks that one JSON reply and one HTML page come back plain.
TEST_F(ServiceTest, RepliesAreNeverCompressed) {
    // Browsers ask for Brotli; on loopback it only costs time (seconds for a preview reply).
    auto cli = service_->client();
    // Stops the client from unpacking a body on its own, so the reply is seen as it was sent.
    cli.set_decompress(false);
    const httplib::Headers asks = {{"Accept-Encoding", "gzip, deflate, br"}};
    for (const char* path : {"/api/alignment/modes", "/"}) {
        auto res = cli.Get(path, asks);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
    }
}

// Places small files by hand, inside and outside the upload folder, and asks for them through each
// file route. No analysis is needed, since the routes find files by name alone.
TEST_F(ServiceTest, FileRoutesServeOnlyTheUploadFolder) {
    const std::string sid = "0b5a1c1e-0000-4000-8000-000000000001";
    // The folder may not exist yet if no analysis has run before this test.
    fs::create_directories(uploads());
    std::ofstream(uploads() / (sid + "_color.pdf")) << "%PDF-colour";
    std::ofstream(uploads() / (sid + "_img_heatmap.png")) << "PNG";
    std::ofstream(service_->temp_root() / "secret_color.pdf") << "secret";
    auto cli = service_->client();

    auto pdf = cli.Get("/api/download_report/color/" + sid);
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body, "%PDF-colour");
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    // Without fn the download name is built from the kind of report and the session ID; the
    // request after this one shows that fn replaces it.
    EXPECT_NE(pdf->get_header_value("Content-Disposition")
                  .find("filename=\"Tintora_Color_Report_" + sid + ".pdf\""),
              std::string::npos);
    auto named = cli.Get("/api/download_report/color/" + sid + "?fn=TNTR_1R_EN.pdf");
    EXPECT_NE(named->get_header_value("Content-Disposition").find("filename=\"TNTR_1R_EN.pdf\""),
              std::string::npos);
    // Only the last component of the path counts as the ID, so the folders before it make no
    // difference.
    EXPECT_EQ(cli.Get("/api/download_report/color/some/folder/" + sid)->body, "%PDF-colour");
    EXPECT_EQ(cli.Get("/api/report_image/" + sid + "/heatmap")->body, "PNG");
    EXPECT_EQ(cli.Get("/api/report_image/" + sid + "/heatmap")->get_header_value("Content-Type"),
              "image/png");

    // A copy of each file kind just outside the upload folder: no route may reach it.
    for (const char* ending : {"_color.pdf", "_pattern.pdf", "_report.pdf", "_receipt.pdf",
                               "_calibration.pdf", "_img_heatmap.png"})
        std::ofstream(service_->temp_root() / (std::string("secret") + ending)) << "secret";
    struct Missing {
        std::string path;
        const char* error;
    };
    // The rows with "secret" try to climb out: taken literally, color/..%2Fsecret would lead to
    // the copy of secret_color.pdf one level up. The others name documents that were never
    // written, as this session has only a colour report and a heatmap. Both kinds get the same 404
    // and message, so a reply does not tell them apart.
    const Missing missing[] = {
        {"/api/download_report/color/..%2Fsecret", "Report not found"},
        {"/api/download_report/color/../secret", "Report not found"},
        {"/api/download_report/pattern/..%2Fsecret", "Report not found"},
        {"/api/download_report/merged/..%2F..%2Fsecret", "Report not found"},
        {"/api/download_receipt/..%2Fsecret", "Receipt not found"},
        {"/api/download_report/calibration/..%2Fsecret", "Calibration report not found"},
        {"/api/report_image/..%2Fsecret/heatmap", "Image not found"},
        {"/api/report_image/" + sid + "/..%2F..%2Fsecret_img_heatmap", "Image not found"},
        {"/api/download_report/pattern/" + sid, "Report not found"},
        {"/api/download_report/merged/" + sid, "Report not found"},
        {"/api/download_receipt/" + sid, "Receipt not found"},
        {"/api/download_report/calibration/cal_x", "Calibration report not found"},
        {"/api/report_image/" + sid + "/spectral", "Image not found"},
    };
    for (const auto& m : missing) {
        auto res = cli.Get(m.path);
        ASSERT_TRUE(res) << m.path;
        EXPECT_EQ(res->status, 404) << m.path;
        EXPECT_EQ(Json::parse(res->body), Json({{"error", m.error}})) << m.path;
    }
}

// The first service holds the port, so run_service must return false for the second instead of
// waiting or sharing the port.
TEST(ServiceStart, SecondServiceOnATakenPortFails) {
    ServiceRunner first;
    EXPECT_FALSE(service::run_service({"127.0.0.1", first.port()}));
}

// Runs the built program as a user would, with files in and files out, and checks its exit status,
// its printed summary and the folder it fills.
TEST(AnalyzeCommand, WritesTheReplyAndNamedReports) {
    const fs::path exe = fs::path(TINTORA_BINARY_DIR) / "src" / "tintora";
    // The program is a separate build target, so its absence skips the test instead of failing it.
    if (!fs::exists(exe)) GTEST_SKIP() << "the tintora program is not built";
    const fs::path dir = fs::temp_directory_path() / ("tintora-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto pair = make_weave_pair({200, 150});
    std::ofstream(dir / "ref.png", std::ios::binary) << png_bytes(pair.ref);
    std::ofstream(dir / "sample.png", std::ios::binary) << png_bytes(pair.sample);
    const std::string cmd = exe.string() + " analyze --ref " + (dir / "ref.png").string() +
                            " --sample " + (dir / "sample.png").string() + " --out " +
                            (dir / "out").string() + " > " + (dir / "log.txt").string() + " 2>&1";
    // A result of 0 means that the shell ran and the program ended with success. Its output goes
    // to the log, which the checks below read and print when they fail.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream log(dir / "log.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Colour: "), std::string::npos) << text;
    EXPECT_NE(text.find("Decision: "), std::string::npos) << text;
    std::ifstream in(dir / "out" / "reply.json");
    const Json reply = Json::parse(in);
    // The reports are stored under the download names from the reply, not under session IDs as in
    // the upload folder.
    for (const char* key : {"fn_full", "fn_color", "fn_pattern", "fn_receipt"})
        EXPECT_TRUE(fs::exists(dir / "out" / reply[key].get<std::string>())) << key;
    // Images have no download name in the reply, so the file is named by the report ID and the
    // image's key.
    EXPECT_TRUE(fs::exists(dir / "out" / (reply["report_id"].get<std::string>() + "_heatmap.png")));
    // An incomplete command line must end with a failure status, so that scripts can notice it.
    EXPECT_NE(std::system((exe.string() + " analyze --ref x > /dev/null 2>&1").c_str()), 0);
    fs::remove_all(dir);
}
