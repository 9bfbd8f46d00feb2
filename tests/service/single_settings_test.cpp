// Single-image mode reads the typed settings over real HTTP: the reply, the report and the
// receipt (read back with pdftotext) print the same operator and seed, a posted seed replays the
// same measurements, and a malformed count fails with the text it always had.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/json.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class SingleSettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceRunner();
        sample_png_ = new std::string(png_bytes(make_weave({240, 180})));
    }
    static void TearDownTestSuite() {
        delete service_;
        delete sample_png_;
    }

    static httplib::Result post(const Json& settings) {
        return service_->client().Post(
            "/api/analyze", httplib::MultipartFormDataItems{
                                file_part("sample_image", *sample_png_, "sample.png"),
                                text_part("single_image_mode", "true"),
                                text_part("settings", settings.dump()),
                                text_part("region_data", "{}")});
    }

    /// The text of a PDF the reply names, with the identity of the run (IDs, dates, times)
    /// masked.
    static std::string pdf_of(const std::string& url, const std::string& name) {
        std::string text = downloaded_pdf_text(*service_, url, name);
        text = std::regex_replace(text, std::regex(R"(TNTR_\d{6}_\d{6}(_\d+)?)"), "<ID>");
        return std::regex_replace(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"),
                                  "<TIME>");
    }

    static inline ServiceRunner* service_ = nullptr;
    static inline std::string* sample_png_ = nullptr;
};

TEST_F(SingleSettingsTest, OperatorAndSeedOnEveryDocumentAndTheSeedReplays) {
    const Json settings = {{"operator", 42}, {"region_count", 2.9}, {"sampling_seed", 777}};
    auto first = post(settings);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const Json reply = Json::parse(first->body);
    EXPECT_EQ(reply["decision"], "COMPLETE");
    EXPECT_EQ(reply["operator"], "42");  // a number as operator prints in its JSON form
    EXPECT_EQ(reply["sampling_seed"], 777);
    const std::string receipt = pdf_of(reply["receipt_url"], "receipt");
    EXPECT_TRUE(has(receipt, "Operator: 42")) << receipt;
    EXPECT_TRUE(has(receipt, "Sampling Seed: 777")) << receipt;
    const std::string report = pdf_of(reply["pdf_url"], "report");
    EXPECT_TRUE(has(report, "42")) << report;
    // 2.9 points are two: the RGB table has rows 1 and 2 only.
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n2\s+\(\d+, \d+\))"))) << report;
    EXPECT_FALSE(std::regex_search(report, std::regex(R"(\n3\s+\(\d+, \d+\))"))) << report;

    // The same seed measures the same points: the report reads the same apart from its identity.
    auto again = post(settings);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(pdf_of(Json::parse(again->body)["pdf_url"], "report_again"), report);
}

// Asked for, the reply carries the measurements the report prints; not asked for, it stays as
// it was, and the documents are the same either way.
TEST_F(SingleSettingsTest, MeasurementsInTheReplyOnlyWhenAskedAndAsTheReportPrintsThem) {
    const Json plain = {{"region_count", 3}, {"sampling_seed", 4242}};
    auto without = post(plain);
    ASSERT_TRUE(without && without->status == 200);
    const Json bare = Json::parse(without->body);
    EXPECT_FALSE(bare.contains("measurements"));
    Json asked = plain;
    asked["single_measurements"] = true;
    auto with = post(asked);
    ASSERT_TRUE(with && with->status == 200);
    const Json reply = Json::parse(with->body);
    Json keys_without = bare, keys_with = reply;
    for (Json* j : {&keys_without, &keys_with})
        for (auto it = j->begin(); it != j->end(); ++it) *it = nullptr;
    ASSERT_TRUE(keys_with.contains("measurements"));
    keys_with.erase("measurements");  // the one key more
    EXPECT_EQ(keys_with.dump(), keys_without.dump());

    const Json& m = reply["measurements"];
    EXPECT_EQ(m["illuminant"], "D65");
    ASSERT_EQ(m["points"].size(), 3u);
    const std::string report = pdf_of(reply["pdf_url"], "measured");
    EXPECT_EQ(report, pdf_of(bare["pdf_url"], "unmeasured"));
    auto d2 = [](const Json& v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v.get<double>());
        return std::string(buf);
    };
    for (const Json& p : m["points"]) {
        const std::string id = std::to_string(p["id"].get<int>());
        SCOPED_TRACE(id);
        // RGB row: the point, its position and the colour truncated to whole numbers.
        std::string rgb_row = "\n" + id + "\\s+\\(" + std::to_string(p["pos"][0].get<int>()) + ", " +
                              std::to_string(p["pos"][1].get<int>()) + "\\)";
        for (int k = 0; k < 3; ++k) rgb_row += "\\s+" + std::to_string(int(p["rgb"][k].get<double>()));
        EXPECT_TRUE(std::regex_search(report, std::regex(rgb_row))) << rgb_row << "\n" << report;
        for (const char* space : {"lab", "xyz"}) {
            const std::string row = "\n" + id + "\\s+" + d2(p[space][0]) + "\\s+" + d2(p[space][1]) +
                                    "\\s+" + d2(p[space][2]);
            EXPECT_TRUE(std::regex_search(report, std::regex(row))) << space << " " << row;
        }
        EXPECT_EQ(p["cmyk"].size(), 4u);
    }
}

TEST_F(SingleSettingsTest, MalformedCountFailsWithItsText) {
    auto res = post({{"region_count", "many"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(Json::parse(res->body), (Json{{"error", "region_count must be an integer"}}));
}

}  // namespace
