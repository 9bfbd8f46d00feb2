// Settings end to end over real HTTP: every document of one analysis (reply, unified cover,
// colour and pattern reports, receipt — read back with pdftotext) states the same statuses,
// bounds and operator; the same sampling seed gives the same numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "reports/translations.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

const Json kMethodBounds = {{"pass", 85.0}, {"conditional", 70.0}};

/// Bounds under `thresholds` only, as the command line posts them.
Json thresholds_only() {
    return {{"thresholds",
             {{"pass", 2.0},
              {"conditional", 5.0},
              {"Structural SSIM", kMethodBounds},
              {"Gradient Similarity", kMethodBounds},
              {"Phase Correlation", kMethodBounds},
              {"Structural Match", kMethodBounds}}}};
}

Json with(Json base, const Json& extra) { return with_keys(std::move(base), extra); }

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class SettingsFlowTest : public PairServiceSuite<SettingsFlowTest> {
  protected:
    static void SetUpTestSuite() { start({256, 192}); }
    static void TearDownTestSuite() { stop(); }

    static Json analyse(const Json& settings) {
        auto res = service_->client().Post("/api/analyze", pair_form(settings.dump()));
        if (!res || res->status != 200) {
            ADD_FAILURE() << (res ? res->body : std::string("no reply")) << " for "
                          << settings.dump();
            return Json::object();
        }
        return Json::parse(res->body);
    }

    /// The text of a PDF the reply names, downloaded over HTTP.
    static std::string pdf_of(const std::string& url, const std::string& name) {
        return downloaded_pdf_text(*service_, url, name);
    }
};

TEST_F(SettingsFlowTest, EveryDocumentStatesTheSameVerdictBoundsAndOperator) {
    struct Case {
        const char* name;
        Json settings;
    };
    const Json base = thresholds_only();
    const Case cases[] = {
        {"delta_e", with(base, {{"color_scoring_method", "delta_e"}, {"operator", "Ayşe"}})},
        {"csi passes", with(base, {{"color_scoring_method", "csi"}, {"csi_good", 0}})},
        {"csi conditional",
         with(base, {{"color_scoring_method", "csi"}, {"csi_good", 100}, {"csi_warn", 0}})},
        {"csi fails",
         with(base, {{"color_scoring_method", "csi"}, {"csi_good", 100}, {"csi_warn", 100}})},
        // The colour report used to read its own CSI bounds record; one reading now.
        {"csi2000, bounds under two names",
         with(base, {{"color_scoring_method", "csi2000"},
                     {"csi_good", 100},
                     {"csi_warn", 0},
                     {"csi_thresholds", {{"good", 0}, {"warn", 0}}}})},
        {"ssim", with(base, {{"pattern_scoring_method", "ssim"}})},
        {"gradient", with(base, {{"pattern_scoring_method", "gradient"}})},
        {"phase", with(base, {{"pattern_scoring_method", "phase"}})},
        {"structural", with(base, {{"pattern_scoring_method", "structural"}})},
        {"global_pattern_threshold against global_threshold",
         with(base, {{"global_pattern_threshold", 0}, {"global_threshold", 100}})},
        {"global_threshold alone", with(base, {{"global_threshold", 100}})},
        {"thresholds without the method entries",
         Json{{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
              {"pattern_scoring_method", "phase"},
              {"global_pattern_threshold", 40}}},
        {"no operator, Turkish", with(base, {{"report_lang", "tr"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json r = analyse(c.settings);
        if (r.empty()) continue;  // analyse() has reported the failure
        // Every case measures (a service analysis with nothing to measure is refused; the
        // colour report's own test covers a result without regions), so the statuses below are
        // judged ones.
        ASSERT_FALSE(r["color_regions"].empty());
        const std::string lang = c.settings.value("report_lang", "en");
        const reports::Translator tr(lang);
        auto word = [&](const Json& status) {
            const auto s = parse_status(status.get<std::string>());
            return s ? tr.status(*s) : std::string("not a status: ") + status.dump();
        };
        const std::string op = c.settings.value("operator", "Operator");
        EXPECT_EQ(r["operator"], op);

        const std::string cover = pdf_of(r["pdf_url"], "full");  // the cover is its first page
        const std::string colour = pdf_of(r["color_report_url"], "colour");
        const std::string pattern = pdf_of(r["pattern_report_url"], "pattern");
        const std::string receipt = pdf_of(r["receipt_url"], "receipt");
        const std::string summary = tr("executive_summary") + ": ";

        // Statuses: the colour report's summary is the reply's colour status; the pattern
        // report's is the composite's, which is the reply's under "all".
        EXPECT_TRUE(has(colour, summary + word(r["color_status"]))) << colour.substr(0, 600);
        if (r["pattern_method_label"] == "Composite (All)")
            EXPECT_TRUE(has(pattern, summary + word(r["pattern_status"])))
                << pattern.substr(0, 600);
        EXPECT_TRUE(has(cover, word(r["color_status"])));
        EXPECT_TRUE(has(cover, word(r["pattern_status"])));
        EXPECT_TRUE(has(receipt, r["decision"].get<std::string>()));
        // The findings' conclusion and the status agree on the global threshold.
        if (r["pattern_method_label"] == "Composite (All)" &&
            !r["pattern_conclusion_status"].get<std::string>().empty()) {
            std::string s = r["pattern_status"];
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(r["pattern_conclusion_status"], s);
        }


        // Operator on every document.
        for (const std::string* text : {&cover, &colour, &pattern, &receipt})
            EXPECT_TRUE(has(*text, op));

        // Bounds: the receipt prints those the reply judged with.
        const Json& ssim = r["pattern_details"]["Structural SSIM"];
        if (lang == "en" && ssim.is_object()) {
            const double pass = ssim["pass_threshold"], cond = ssim["cond_threshold"];
            EXPECT_TRUE(has(receipt, "SSIM Pass: " + shortest_repr(pass) + "%") ||
                        has(receipt, "SSIM Pass: " + std::to_string(std::lround(pass)) + "%"))
                << receipt;
            EXPECT_TRUE(has(receipt, "SSIM Cond: " + shortest_repr(cond) + "%") ||
                        has(receipt, "SSIM Cond: " + std::to_string(std::lround(cond)) + "%"))
                << receipt;
        }
        if (lang == "tr") EXPECT_TRUE(has(receipt, "Türkçe"));
        EXPECT_TRUE(has(receipt, std::to_string(r["sampling_seed"].get<unsigned long long>())));
    }
}

TEST_F(SettingsFlowTest, TheSameSeedReplaysTheSameNumbers) {
    const Json first = analyse(thresholds_only());
    ASSERT_TRUE(first.contains("sampling_seed"));
    const Json seeded = with(thresholds_only(), {{"sampling_seed", first["sampling_seed"]}});
    const Json again = analyse(seeded);
    ASSERT_FALSE(again.empty());
    // Identity fields differ from run to run; everything else is the same to the last digit.
    const std::set<std::string> identity = {
        "session_id",  "report_id",          "report_date",          "report_time", "pdf_url",
        "receipt_url", "color_report_url",   "pattern_report_url",   "images",      "fn_full",
        "fn_color",    "fn_pattern",         "fn_receipt",           "report_size",
        "color_report_size", "pattern_report_size"};
    ASSERT_EQ(first.size(), again.size());
    for (auto it = first.begin(); it != first.end(); ++it) {
        if (identity.count(it.key())) continue;
        EXPECT_EQ(it.value(), again[it.key()]) << it.key();
    }
    EXPECT_EQ(again["sampling_seed"], first["sampling_seed"]);
    EXPECT_TRUE(has(pdf_of(again["receipt_url"], "seeded"),
                    "Sampling Seed: " + first["sampling_seed"].dump()));

    // A seed that is not a whole number in range is refused with a clear text.
    auto bad = service_->client().Post(
        "/api/analyze",
        httplib::MultipartFormDataItems{
            file_part("ref_image", *ref_png_, "ref.png"),
            file_part("sample_image", *sample_png_, "sample.png"),
            text_part("settings", with(thresholds_only(), {{"sampling_seed", -1}}).dump()),
            text_part("region_data", "{}")});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    EXPECT_TRUE(has(bad->body, "sampling_seed")) << bad->body;
}

TEST_F(SettingsFlowTest, TheSchemaIsServed) {
    auto res = service_->client().Get("/api/settings/schema");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json schema = Json::parse(res->body);
    bool seed = false;
    for (const Json& row : schema["settings"]) seed = seed || row["key"] == "sampling_seed";
    EXPECT_TRUE(seed);
    EXPECT_FALSE(schema["sections"].empty());
}

}  // namespace
