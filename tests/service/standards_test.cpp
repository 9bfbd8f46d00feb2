// The standards library over real HTTP: a standard made from the ready-to-test reference,
// approved, judged against, edited into a second version, signed off, exported and imported.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "history/history.hpp"
#include "service/pipeline.hpp"
#include "standards/standards.hpp"
#include "support/pdf_read.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

// The area, 400 × 300 = 120000 pixels, is the pixel count the draft's measurement must report, so
// resizing the rectangle changes that expectation too.
const char* const kRegion = R"({"type": "rect", "x": 100, "y": 100, "width": 400, "height": 300, "use_crop": true})";
// The l and c values of 2 and 1 come back in the label "ΔE CMC(2:1)", and the draft must hold a
// measurement for illuminant "A". The pass and conditional limits have to keep the three samples
// apart: the reference accepted, 2.png conditional and the reddened copy rejected.
const char* const kTolerance = R"({"method": "cmc", "l": 2, "c": 1, "pass": 1.0, "conditional": 2.0,
                                    "dl": 1.5, "illuminants": ["D65", "A"]})";

// The tests share one service and one data folder, so a standard stored by one is visible to the
// others. The last test counts the whole list of standards and expects none, then one retired, so
// a test that leaves a standard behind would break it.
class Standards : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        data_ = fs::temp_directory_path() / ("tintora-standards-" + uuid_v4());
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        service_ = new ServiceRunner();
        const fs::path ready = fs::path(TINTORA_SOURCE_DIR) / "static" / "READYTOTEST";
        ref_ = read_file(ready / "1.png").value();
        sample_ = read_file(ready / "2.png").value();
        // A reddened copy of the reference: far outside any tolerance.
        cv::Mat red = cv::imdecode(cv::Mat(1, int(ref_.size()), CV_8U, ref_.data()), cv::IMREAD_COLOR);
        // OpenCV decodes to blue, green, red order, so the third value is red. The addition
        // saturates: a red of 100 becomes 145, while 230 stops at 255 instead of wrapping round to
        // a dark value.
        red += cv::Scalar(0, 0, 45);
        std::vector<uchar> png;
        cv::imencode(".png", red, png);
        red_ = std::string(png.begin(), png.end());
    }
    static void TearDownTestSuite() {
        // The service goes first, so that it is no longer using the data folder when the folder is
        // removed.
        delete service_;
        fs::remove_all(data_);
    }

    // Returns the raw result without checking the status, because callers expect refusals (400,
    // 409) as well as 201. Only the code and the region vary between calls.
    static httplib::Result post_standard(const std::string& code, const std::string& region = kRegion) {
        return service_->client().Post(
            "/api/standards",
            httplib::MultipartFormDataItems{file_part("ref_image", ref_, "1.png"), text_part("code", code),
                                            text_part("name", "Indigo denim"), text_part("customer", "Acme Textiles"),
                                            text_part("tolerance", kTolerance), text_part("region_data", region)});
    }
    // Sends no reference image, region or tolerance: the analysis gets those from the standard
    // named by its code. The order, lot and language set here are looked for later in the PDFs and
    // the history.
    static Json judge(const std::string& sample, const std::string& name, const std::string& lang = "en") {
        const Json settings = with_keys(Json::parse(default_settings()),
                                        {{"operator", "Ayşe"}, {"order", "PO-4711"}, {"lot", "L-9"},
                                         {"report_lang", lang}});
        auto res = service_->client().Post(
            "/api/analyze", httplib::MultipartFormDataItems{file_part("sample_image", sample, name),
                                                            text_part("standard", "DENIM-01"),
                                                            text_part("settings", settings.dump())});
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns Json. A missing reply therefore gives a null Json and
        // the test runs on.
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
        return res ? Json::parse(res->body) : Json();
    }
    // Any method other than PUT, DELETE or GET is sent as a POST, and the body is ignored for GET
    // and DELETE. Parsing does not throw: a reply that is not JSON becomes a discarded value,
    // after the status check has reported any mismatch.
    static Json send(const std::string& method, const std::string& path, const Json& body, int want) {
        auto c = service_->client();
        auto res = method == "PUT"      ? c.Put(path, body.dump(), "application/json")
                   : method == "DELETE" ? c.Delete(path)
                   : method == "GET"    ? c.Get(path)
                                        : c.Post(path, body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == want) << method << " " << path << " " << (res ? res->body : "no reply");
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    static std::string pdf_text(const std::string& url, const std::string& name) {
        auto res = service_->client().Get(url);
        EXPECT_TRUE(res && res->status == 200) << url;
        const fs::path file = service_->temp_root() / (name + ".pdf");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back. A repeated name overwrites the earlier PDF.
        std::ofstream(file, std::ios::binary) << (res ? res->body : "");
        return test_pdf::pdf_text(file);
    }

    static inline fs::path data_;
    static inline ServiceRunner* service_ = nullptr;
    static inline std::string ref_, sample_, red_;
};

}  // namespace

TEST_F(Standards, RefusesWhatCannotBeAStandard) {
    auto res = post_standard("OUTSIDE", R"({"type": "rect", "x": 5000, "y": 5000, "width": 10, "height": 10, "use_crop": true})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    // A path that climbs out of its folder, a space, an empty code and one of 65 characters: each
    // must be refused with 400.
    for (const std::string& code : std::vector<std::string>{"../etc", "a b", "", std::string(65, 'x')}) {
        res = post_standard(code);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << code << " " << res->body;
    }
    send("GET", "/api/standards/NO-SUCH", {}, 404);
    send("GET", "/api/standards/NO-SUCH/versions", {}, 404);
    send("POST", "/api/standards/NO-SUCH/approve", {{"by", "x"}}, 404);
    auto analyze = service_->client().Post(
        "/api/analyze", httplib::MultipartFormDataItems{file_part("sample_image", sample_, "2.png"),
                                                        text_part("standard", "NO-SUCH")});
    ASSERT_TRUE(analyze);
    EXPECT_EQ(analyze->status, 404);
    EXPECT_EQ(Json::parse(analyze->body)["error"], "Standard not found");
}

TEST_F(Standards, JudgesVersionsSignsOffAndTravels) {
    // A draft made from the reference and its region, measured under both illuminants.
    auto made = post_standard("DENIM-01");
    ASSERT_TRUE(made && made->status == 201) << (made ? made->body : "");
    const Json draft = Json::parse(made->body);
    EXPECT_EQ(draft["state"], "draft");
    EXPECT_EQ(draft["version"], 1);
    // The measurement covers the region only, not the whole picture.
    EXPECT_EQ(draft["measurement"]["pixels"], 400 * 300);
    EXPECT_TRUE(draft["measurement"]["illuminants"].contains("A"));
    // Posting an existing code is a conflict and does not make a new version; changes go through
    // PUT.
    const auto again = post_standard("DENIM-01");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);

    // Against the draft: marked, and no sign-off.
    const Json on_draft = judge(sample_, "2.png");
    EXPECT_EQ(on_draft["standard_state"], "draft");
    EXPECT_EQ(on_draft["standard"]["notice"], "Draft standard – not for shipment");
    // The same decision is accepted further down for an analysis against the approved standard, so
    // it is the draft state that causes this 409.
    send("POST", "/api/history/" + on_draft["session_id"].get<std::string>() + "/signoff",
         {{"decision", "approved"}, {"by", "Mehmet"}}, 409);
    EXPECT_NE(pdf_text(on_draft["pdf_url"], "draft").find("Draft standard – not for shipment"), std::string::npos);

    // Must come before the next three analyses, which expect the state "approved".
    const Json approved = send("POST", "/api/standards/DENIM-01/approve", {{"by", "Lab chief"}, {"comment", "customer OK"}}, 200);
    EXPECT_EQ(approved["state"], "approved");
    EXPECT_EQ(approved["approved_by"], "Lab chief");

    // One sample per decision.
    const Json same = judge(ref_, "1.png");
    const Json close = judge(sample_, "2.png");
    const Json red = judge(red_, "red.png");
    EXPECT_EQ(same["decision"], "ACCEPT");
    EXPECT_EQ(close["decision"], "CONDITIONAL");
    EXPECT_EQ(red["decision"], "REJECT");
    for (const Json* r : {&same, &close, &red}) {
        EXPECT_EQ((*r)["standard"]["version"], 1);
        EXPECT_EQ((*r)["standard_state"], "approved");
        EXPECT_EQ((*r)["color_method_label"], "ΔE CMC(2:1)");
    }
    // The sample is the very image the standard was measured from, so the difference is exactly
    // zero and needs no margin.
    EXPECT_EQ(same["standard"]["judgement"]["delta_e"], 0.0);
    EXPECT_EQ(close["standard"]["judgement"]["status"], "CONDITIONAL");
    EXPECT_EQ(close["standard"]["judgement"]["checks"].size(), 2u);

    // Editing the approved standard makes version 2 (a draft until approved); version 1 stays.
    const Json v2 = send("PUT", "/api/standards/DENIM-01",
                         {{"tolerance", Json::parse(R"({"method": "de2000", "kL": 2, "kC": 1, "kH": 1,
                                                        "pass": 2.0, "conditional": 3.0})")}},
                         200);
    // Only the tolerance was sent. The name and customer carry over from version 1, as the version
    // 2 report below shows.
    EXPECT_EQ(v2["version"], 2);
    EXPECT_EQ(v2["state"], "draft");
    // This approval changes the stored revision, while v2 still holds the one from before it. That
    // is what makes the next edit stale.
    send("POST", "/api/standards/DENIM-01/approve", {{"by", "Lab chief"}}, 200);
    // An edit made from the draft as read before its approval is refused.
    const Json stale = send("PUT", "/api/standards/DENIM-01", {{"notes", "late"}, {"revision", v2["revision"]}}, 409);
    EXPECT_EQ(stale["error"], "Standard changed since it was read");
    const Json versions = send("GET", "/api/standards/DENIM-01/versions", {}, 200);
    // Still two: the refused edit added no version. Versions are listed oldest first, so index 0
    // is version 1 with its CMC tolerance untouched.
    ASSERT_EQ(versions["versions"].size(), 2u);
    EXPECT_EQ(versions["versions"][0]["tolerance"]["method"], "cmc");
    EXPECT_EQ(versions["versions"][0]["state"], "approved");
    // The same sample as before, but the code alone now leads to the approved version 2. "tr"
    // makes the reports Turkish, hence the Turkish words searched for below.
    const Json close2 = judge(sample_, "2.png", "tr");
    EXPECT_EQ(close2["standard"]["version"], 2);
    EXPECT_EQ(close2["color_method_label"], "ΔE2000 (2:1:1)");
    const std::string cover = pdf_text(close2["pdf_url"], "version2");
    for (const char* words : {"DENIM-01 – Sürüm 2 – Indigo denim (Onaylı)", "ΔE2000 (2:1:1): 2.00 / 3.00",
                              "PO-4711", "Acme Textiles", "L-9", "Numune dosyası", "2.png"})
        EXPECT_NE(cover.find(words), std::string::npos) << words;
    // The pattern report's header names the standard and the work too.
    const std::string pattern = pdf_text(close2["pattern_report_url"], "pattern2");
    // "1.png" can only come from the standard, as the analysis itself uploads just 2.png.
    for (const char* words : {"DENIM-01 – Sürüm 2 – Indigo denim (Onaylı)", "PO-4711", "L-9",
                              "Referans dosyası", "1.png", "2.png"})
        EXPECT_NE(pattern.find(words), std::string::npos) << words;
    // The colour report places the sample in the standard's tolerance under each illuminant.
    const std::string colour = pdf_text(close2["color_report_url"], "colour2");
    for (const char* words : {"Standarda göre tolerans", "ΔE2000 (2:1:1)", "elips: geçme sınırı"})
        EXPECT_NE(colour.find(words), std::string::npos) << words;
    // This analysis was made in English, so its heading is the English one.
    EXPECT_NE(pdf_text(close["color_report_url"], "colour1").find("Tolerance against the standard"), std::string::npos);

    // The history says which version each analysis used, and keeps every sign-off.
    for (const auto& [reply, version] : {std::pair{&close, 1}, {&red, 1}, {&close2, 2}}) {
        const Json h = send("GET", "/api/history/" + (*reply)["session_id"].get<std::string>(), {}, 200);
        EXPECT_EQ(h["standard_code"], "DENIM-01");
        EXPECT_EQ(h["standard_version"], version);
        EXPECT_EQ(h["order"], "PO-4711");
        EXPECT_EQ(h["customer"], "Acme Textiles");
    }
    const std::string sid = close["session_id"];
    send("POST", "/api/history/" + sid + "/signoff", {{"decision", "hold"}, {"by", "Mehmet"}}, 200);
    // An unknown decision is refused and not recorded, which is why the count below is two (hold,
    // then approved) and not three.
    send("POST", "/api/history/" + sid + "/signoff", {{"decision", "shipped"}, {"by", "Mehmet"}}, 400);
    const Json signed_off = send("POST", "/api/history/" + sid + "/signoff",
                                 {{"decision", "approved"}, {"by", "Zeynep"}, {"comment", "after re-check"}}, 200);
    EXPECT_EQ(signed_off["signoff"]["decision"], "approved");
    EXPECT_EQ(signed_off["signoffs"].size(), 2u);
    // The filter goes by the current sign-off: this session was on hold first and is found as
    // approved.
    const Json filtered = send("GET", "/api/history?signoff=approved", {}, 200);
    ASSERT_EQ(filtered["entries"].size(), 1u);
    EXPECT_EQ(filtered["entries"][0]["session_id"], sid);
    auto csv = service_->client().Get("/api/history.csv?standard=DENIM-01");
    ASSERT_TRUE(csv && csv->status == 200);
    EXPECT_NE(csv->body.find("approved,Zeynep"), std::string::npos);

    // Export, import into a fresh data folder, judge again there: the same measurement and verdict.
    const fs::path other = data_ / "other-mill";
    Json exported;
    {
        // The inner blocks close each database before the analysis below works on the imported
        // folder.
        history::Database db(history::default_folder());
        exported = standards::export_standard(db, "DENIM-01");
    }
    {
        history::Database fresh(other);
        const standards::Standard imported = standards::import_standard(fresh, exported);
        // The import keeps the version number instead of starting again at 1.
        EXPECT_EQ(imported.version, 2);
        EXPECT_EQ(imported.measurement, exported["measurement"]);
    }
    // Runs the analysis in this process, without HTTP, because the history folder has to be the
    // fresh one. The result is compared with close2, the analysis that also used version 2.
    service::AnalysisInput in;
    in.standard = "DENIM-01";
    in.sample_image = sample_;
    in.sample_name = "2.png";
    in.settings_text = default_settings();
    in.history_folder = other;
    in.output_folder = other / "out";
    const Json there = service::run_analysis(in).reply;
    EXPECT_EQ(there["standard"]["judgement"], close2["standard"]["judgement"]);
    EXPECT_EQ(there["decision"], close2["decision"]);

    // Retired: no longer judged against, and out of the list.
    send("DELETE", "/api/standards/DENIM-01", {}, 200);
    // Deleting retires the standard rather than erasing it: the plain list is empty, and asking
    // for retired ones gives a single entry for the code, not one for each of its two versions.
    EXPECT_EQ(send("GET", "/api/standards", {}, 200)["standards"].size(), 0u);
    EXPECT_EQ(send("GET", "/api/standards?retired=true", {}, 200)["standards"].size(), 1u);
}
