// The "cmc" colour verdict over real HTTP: the ready-to-test pair posted with ΔE CMC bounds that
// give each status, read back from the reply, the colour report and the receipt in both
// languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/numbers.hpp"
#include "support/pdf_read.hpp"
#include "support/service_harness.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

// Fixed points make the regions (and so the mean ΔE CMC, 3.23 for this pair) the same each run.
Json textile_settings(const std::string& lang, double pass, double conditional, bool block) {
    // Start from the full default table and replace two entries, so every other threshold keeps
    // its default value.
    Json thr = default_thresholds();
    // The mean ΔE CMC is held against these two numbers. Below `pass` it is PASS, up to and
    // including `conditional` it is CONDITIONAL, and above that it is FAIL.
    thr["cmc"] = {{"pass", pass}, {"conditional", conditional}};
    // Any SSIM passes, so the decision follows the colour verdict alone.
    thr["Structural SSIM"] = {{"pass", -100.0}, {"conditional", -100.0}};
    // In these brace lists a list of pairs that each start with a string becomes a JSON object,
    // and the number pairs of `sampling_points` become an array of arrays. The five points match
    // `region_count`, so no place is left to be filled by a drawn point.
    return {{"report_lang", lang},
            {"thresholds", thr},
            {"color_scoring_method", "cmc"},
            {"pattern_scoring_method", "ssim"},
            {"sections", {{"textile_tolerances", block}}},
            {"sampling_mode", "manual"},
            {"region_count", 5},
            {"sampling_points", {{120, 100}, {300, 200}, {500, 400}, {700, 300}, {850, 600}}}};
}

// Spaces and line ends of pdftotext's layout folded to single spaces.
std::string folded(std::string text) {
    // A phrase that the layout breaks over two lines, or spreads over table columns, can then be
    // searched for as one string with single spaces. Expected texts in the tests must therefore be
    // written with single spaces too.
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// One running service and one pair of pictures serve the whole suite. The tests differ only in the
// settings they post, and each analysis is told apart by the session ID in its reply.
class TextileService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceRunner();
        const fs::path ready = fs::path(TINTORA_SOURCE_DIR) / "static" / "READYTOTEST";
        // `value()` throws when the file could not be read, so a missing picture stops the setup
        // here and does not surface later as an odd reply from the service.
        ref_ = new std::string(read_file(ready / "1.png").value());
        sample_ = new std::string(read_file(ready / "2.png").value());
    }
    static void TearDownTestSuite() {
        // The three pointers start as null and deleting null does nothing, so a setup that stopped
        // half-way is cleaned up as well.
        delete service_;
        delete ref_;
        delete sample_;
    }

    // Posts the picture pair with `settings` as a multipart form and returns the parsed reply.
    // Without any reply it returns an empty object, which is why each caller asserts `session_id`
    // before it reads anything else.
    static Json analyze(const Json& settings) {
        auto res = service_->client().Post(
            "/api/analyze",
            httplib::MultipartFormDataItems{file_part("ref_image", *ref_, "1.png"),
                                            file_part("sample_image", *sample_, "2.png"),
                                            text_part("settings", settings.dump()),
                                            text_part("region_data", R"({"type": "full"})")});
        // EXPECT and not ASSERT, because the fatal gtest macros can only be used in functions that
        // return void. The early return below takes over the job of stopping.
        EXPECT_TRUE(res);
        if (!res) return Json::object();
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }

    // The text of a downloaded PDF, folded.
    static std::string download_text(const std::string& url, const std::string& name) {
        // The URL holds the session ID of an earlier `analyze` call, so that call has to come
        // first.
        auto res = service_->client().Get(url);
        EXPECT_TRUE(res && res->status == 200) << url;
        const fs::path file = service_->temp_root() / name;
        // `pdf_text` takes a path, so the body goes through a file. The stream is a temporary that
        // closes at the end of this statement, which puts the bytes on disk before the next line
        // reads them. A failed request leaves an empty file.
        std::ofstream(file, std::ios::binary) << (res ? res->body : "");
        return folded(test_pdf::pdf_text(file));
    }

    static inline ServiceRunner* service_ = nullptr;
    static inline std::string* ref_ = nullptr;
    static inline std::string* sample_ = nullptr;
};

}  // namespace

// Runs six analyses, three pairs of bounds in two languages. The pictures and points stay the
// same, so the mean ΔE CMC stays put and the bounds alone move the verdict.
TEST_F(TextileService, CmcBoundsGiveEachVerdictInReplyReportAndReceipt) {
    struct Case {
        double pass, conditional;
        const char* status;
        const char* decision;
    };
    // With a mean of 3.23: 3.23 < 4.0 gives PASS; 3.0 ≤ 3.23 ≤ 4.0 gives CONDITIONAL; 3.23 > 2.0
    // gives FAIL.
    const Case cases[] = {
        {4.0, 5.0, "PASS", "ACCEPT"},
        {3.0, 4.0, "CONDITIONAL", "CONDITIONAL"},
        {1.0, 2.0, "FAIL", "REJECT"},
    };
    // The texts expected in the PDFs for one language. The reply itself is checked against the
    // English status words in both languages.
    struct Words {
        const char* lang;
        const char* heading;
        const char* status_row;
        const char* bounds;
        const char* score;
        // Turns an English status into the word printed in this language. A plain function pointer
        // is enough because the lambdas below capture nothing.
        std::string (*word)(const std::string&);
    };
    const Words languages[] = {
        {"en", "Textile tolerances", "ΔE CMC status", "ΔE CMC bounds:", "Score",
         [](const std::string& s) { return s; }},
        {"tr", "Tekstil toleransları", "ΔE CMC durumu (status)",
         "ΔE CMC sınırları (bounds):", "Skor",
         [](const std::string& s) -> std::string {
             // Whatever is neither PASS nor FAIL comes out as the conditional word, so only the
             // three statuses may be passed in.
             return s == "PASS" ? "GEÇTİ" : s == "FAIL" ? "KALDI" : "KOŞULLU";
         }},
    };
    for (const Words& w : languages) {
        for (const Case& c : cases) {
            // Names the language and status in each failure message, since all six runs share the
            // same assertions.
            SCOPED_TRACE(std::string(w.lang) + " " + c.status);
            const Json r = analyze(textile_settings(w.lang, c.pass, c.conditional, true));
            // Fatal on purpose: `r` is const, and `[]` with a missing key on a const JSON object
            // is undefined, so the reads below need a real reply.
            ASSERT_TRUE(r.contains("session_id"));
            const double mean_cmc = r["de_statistics"]["cmc"]["mean"].get<double>();
            // This guards the case table: if the mean drifted past 3.0 or 4.0, the bounds above
            // would no longer give the statuses listed with them.
            EXPECT_NEAR(mean_cmc, 3.23, 0.01);
            EXPECT_EQ(r["color_status"], c.status);
            EXPECT_EQ(r["decision"], c.decision);
            EXPECT_EQ(r["color_method_label"], "ΔE CMC(2:1)");
            // The score depends on the mean and not on the bounds: 100 − 10 × 3.23 is about 67.7
            // in all three cases, even where the decision is REJECT.
            EXPECT_NEAR(r["color_score"].get<double>(), 100.0 - 10.0 * mean_cmc, 1e-3);
            // `regex_match` needs the whole string to fit, so the shade number is exactly three
            // digits and none of them is 0.
            EXPECT_TRUE(
                std::regex_match(r["shade_number"].get<std::string>(), std::regex("[1-9]{3}")));
            // One tolerance governs: each region and the findings' conclusion read ΔE CMC too.
            for (const Json& reg : r["color_regions"]) {
                const double d = reg["delta_e_cmc"].get<double>();
                // The pass bound is exclusive and the conditional bound inclusive. With 3.0 and
                // 4.0, a region at 2.9 passes, regions at 3.0 and 4.0 are conditional, and one at
                // 4.1 fails.
                EXPECT_EQ(reg["status"], d < c.pass ? "PASS" : d <= c.conditional ? "CONDITIONAL"
                                                                                   : "FAIL");
            }
            std::string conclusion = c.status;
            // The conclusion carries the same status in lower case, for example "conditional" for
            // CONDITIONAL. The status words are plain ASCII, so changing byte by byte is enough.
            for (char& ch : conclusion) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(r["color_conclusion_status"], conclusion);
            // So does every illuminant row, by its own mean ΔE CMC; the primary one is the verdict.
            ASSERT_EQ(r["illuminant_data"].size(), 3u);
            for (const Json& row : r["illuminant_data"]) {
                const double d = row["mean_de_cmc"].get<double>();
                EXPECT_EQ(row["status"], d < c.pass ? "PASS" : d <= c.conditional ? "CONDITIONAL"
                                                                                   : "FAIL")
                    << row["illuminant"];
            }
            // Row 0 is the primary illuminant, and its status has to agree with `color_status`
            // above.
            EXPECT_EQ(r["illuminant_data"][0]["status"], c.status);
            // The Lab bounds are information, not a status line.
            const Json& lab = r["lab_analysis"];
            EXPECT_FALSE(lab.contains("status"));
            // Each figure must carry one of the two words. Which one it is does not matter here,
            // because these bounds take no part in the verdict.
            for (const char* k : {"dL", "da", "db", "magnitude"})
                EXPECT_TRUE(lab["for_information"][k] == "within" ||
                            lab["for_information"][k] == "over")
                    << k;

            const std::string sid = r["session_id"];
            const std::string report =
                download_text("/api/download_report/color/" + sid, sid + "_color.pdf");
            EXPECT_NE(report.find(w.heading), std::string::npos);
            // After folding, a table row reads as its label, a space and its value, for example
            // "ΔE CMC status PASS".
            EXPECT_NE(report.find(std::string(w.status_row) + " " + w.word(c.status)),
                      std::string::npos);
            // The report prints the score with one decimal, so the expected text is built from the
            // reply's own figure and not from a literal.
            const std::string score = fixed(r["color_score"].get<double>(), 1);
            EXPECT_NE(report.find("ΔE CMC(2:1) " + std::string(w.score) + ": " + score + " / 100"),
                      std::string::npos);
            EXPECT_NE(report.find(r["shade_number"].get<std::string>()), std::string::npos);
            // The phrases in this block are English literals, so they can only be looked for in
            // the English report.
            if (std::string(w.lang) == "en") {
                EXPECT_NE(report.find("Decision Metric: ΔE CMC(2:1)"), std::string::npos);
                EXPECT_NE(report.find("Parameter Threshold Actual For information"),
                          std::string::npos);
                EXPECT_NE(report.find("Illuminant Analysis - ΔE CMC(2:1)"), std::string::npos);
                // The D65 row is found by its first figure, the mean ΔE2000 with two decimals,
                // because "D65" alone may also occur elsewhere in the text.
                const std::string d65 = "D65 " + fixed(r["mean_de00"].get<double>(), 2);
                const std::size_t at = report.find(d65);
                // Fatal because `substr` below would throw if it were given `npos`.
                ASSERT_NE(at, std::string::npos) << d65;
                // The 40 bytes from the start of the row must hold the CMC mean directly followed
                // by the status, such as "3.23 CONDITIONAL". The short window keeps a match
                // further down the report from counting.
                EXPECT_NE(report.substr(at, 40).find(fixed(mean_cmc, 2) + " " + c.status),
                          std::string::npos)
                    << report.substr(at, 40);
            }

            const std::string receipt =
                download_text("/api/download_receipt/" + sid, sid + "_receipt.pdf");
            EXPECT_NE(receipt.find(": ΔE CMC(2:1)"), std::string::npos);
            // For the first English case this builds "ΔE CMC bounds: PASS < 4.0, CONDITIONAL ≤
            // 5.0", with the same exclusive and inclusive signs as the comparison used for the
            // regions.
            const std::string bounds = std::string(w.bounds) + " " + w.word("PASS") + " < " +
                                       fixed(c.pass, 1) + ", " + w.word("CONDITIONAL") + " ≤ " +
                                       fixed(c.conditional, 1);
            EXPECT_NE(receipt.find(bounds), std::string::npos) << bounds;
            // Unlike the status words, the decision is expected in English on the Turkish receipt
            // too.
            EXPECT_NE(receipt.find(c.decision), std::string::npos);
        }
    }
}

// The section switch governs what is printed and not how the colour is judged: the verdict is
// still FAIL (3.23 > 2.0) and the CMC score is still in the report, while the block's heading is
// gone.
TEST_F(TextileService, BlockStaysOutOfTheReportUntilItsSectionIsOn) {
    const Json r = analyze(textile_settings("en", 1.0, 2.0, false));
    ASSERT_TRUE(r.contains("session_id"));
    EXPECT_EQ(r["color_status"], "FAIL");
    const std::string sid = r["session_id"];
    const std::string report =
        download_text("/api/download_report/color/" + sid, sid + "_color.pdf");
    EXPECT_EQ(report.find("Textile tolerances"), std::string::npos);
    EXPECT_NE(report.find("ΔE CMC(2:1) Score"), std::string::npos);
}

TEST_F(TextileService, UnderTheDefaultMethodTheCmcFigureIsInformationOnly) {
    Json settings = textile_settings("en", 1.0, 2.0, true);
    // With the key absent the service falls back to its own method. The tight bounds stay in the
    // settings, so the test shows that they no longer yield a status line.
    settings.erase("color_scoring_method");
    const Json r = analyze(settings);
    ASSERT_TRUE(r.contains("session_id"));
    const std::string sid = r["session_id"];
    const std::string report =
        download_text("/api/download_report/color/" + sid, sid + "_color.pdf");
    EXPECT_EQ(report.find("ΔE CMC status"), std::string::npos);
    // The block is switched on, so the CMC figure is still printed, but labelled as information,
    // while ΔE2000 is named as the decision metric.
    EXPECT_NE(report.find("For information ΔE CMC(2:1) "), std::string::npos);
    EXPECT_NE(report.find("Decision Metric: ΔE2000"), std::string::npos);
}
