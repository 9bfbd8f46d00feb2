/*
 * Checks the colour figures of the reply and their agreement with the printed reports. Measured
 * results go through summarize_color, and the table functions then render that summary as JSON, so
 * the tests vary the settings and compare the tables with the raw measurements. Hand-made results
 * are enough for the verdict rules, while the other tests analyse a synthetic weave pair. The last
 * test runs both units with one set of settings and one context, then looks for the reply's
 * figures in the text of their PDFs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "color_unit/color_report.hpp"
#include "color_unit/color_summary.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/illuminants.hpp"
#include "common/ids.hpp"
#include "common/numbers.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "service/pattern_reply.hpp"
#include "service/reply.hpp"
#include "support/pdf_read.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::service;
namespace cu = tintora::color_unit;
namespace pu = tintora::pattern_unit;

namespace {
// Fills in only the figures the verdict reads. The single blank region matters: with no regions,
// every scoring method would fail whatever the other numbers say. A status word that parse_status
// cannot read becomes Fail.
cu::ColorResults fake_results(double mean_de00, double csi, const char* status) {
    cu::ColorResults r;
    r.mean_de00 = mean_de00;
    r.csi_value = csi;
    r.overall_status = parse_status(status).value_or(Status::Fail);
    r.reg_stats.resize(1);
    return r;
}
}  // namespace

TEST(ColorVerdict, ScoringMethods) {
    struct Case {
        Json settings;
        double de, csi;
        double score;
        const char *status, *label;
    };
    // The ΔE score is 100 - 10 * ΔE with a floor of 0: 0.5 gives 95, and 12 would give -20 and so
    // becomes 0. An unknown method falls back to it, and its status is the measured one, even at
    // score 0. CSI2000 averages both figures, (90 + 95) / 2 = 92.5. Plain CSI uses the index as
    // the score and sets the status from its bounds, so 85 passes with csi_good 80 and fails with
    // csi_warn 86.
    const Case cases[] = {
        {{{"color_scoring_method", "delta_e"}}, 12.0, 50.0, 0.0, "CONDITIONAL", "DeltaEP2000%"},
        {Json::object(), 0.5, 50.0, 95.0, "CONDITIONAL", "DeltaEP2000%"},
        {{{"color_scoring_method", "other"}}, 1.0, 50.0, 90.0, "CONDITIONAL", "DeltaEP2000%"},
        {{{"color_scoring_method", "csi2000"}}, 1.0, 95.0, 92.5, "PASS", "CSI2000"},
        {{{"color_scoring_method", "csi"}}, 9.0, 85.0, 85.0, "CONDITIONAL", "CSI"},
        {{{"color_scoring_method", "csi"}, {"csi_good", 80}}, 9.0, 85.0, 85.0, "PASS", "CSI"},
        {{{"color_scoring_method", "csi"}, {"csi_warn", "86"}}, 9.0, 85.0, 85.0, "FAIL", "CSI"},
    };
    for (const auto& c : cases) {
        const cu::ColorVerdict v = cu::color_verdict(fake_results(c.de, c.csi, "CONDITIONAL"), read_analysis_settings(c.settings));
        EXPECT_DOUBLE_EQ(v.score, c.score) << c.settings.dump();
        EXPECT_EQ(status_word(v.status), c.status) << c.settings.dump();
        EXPECT_EQ(v.label, c.label) << c.settings.dump();
    }
    EXPECT_EQ(cu::color_verdict(fake_results(1, 1, ""), AnalysisSettings{}).status, Status::Fail);
    // No measured region fails under every method, even with a perfect CSI.
    cu::ColorResults none = fake_results(0, 100, "PASS");
    // Removes the region that fake_results adds, leaving perfect figures with nothing measured
    // behind them.
    none.reg_stats.clear();
    for (const char* method : {"delta_e", "csi", "csi2000"})
        EXPECT_EQ(
            cu::color_verdict(none, read_analysis_settings(Json{{"color_scoring_method", method}}))
                .status,
            Status::Fail)
            << method;
    // Numeric text such as "86" is accepted as a bound, as the table above shows, but other text
    // is an error instead of a silent default. The check spans both calls, so it does not fix
    // which of them throws.
    EXPECT_THROW(cu::color_verdict(fake_results(1, 1, ""), read_analysis_settings(Json{{"csi_good", "high"}})),
                 std::invalid_argument);
}

TEST(ColorTables, RoundingStatisticsAndAverages) {
    const auto pair = test_support::make_weave_pair({240, 180});
    const Json settings = {{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
                           {"region_count", 4}};
    const cu::ColorResults color = cu::analyze_color(pair.ref, pair.sample, read_analysis_settings(settings));
    const Json regions = color_regions(color);
    // Must stop the test on a mismatch, because the loop indexes reg_stats by the position in this
    // list.
    ASSERT_EQ(regions.size(), 4u);
    for (size_t i = 0; i < regions.size(); ++i) {
        const Json& e = regions[i];
        const auto& reg = color.reg_stats[i];
        // Ids count from 1, while the list and reg_stats count from 0.
        EXPECT_EQ(e["id"], i + 1);
        EXPECT_EQ(e["radius"], 12);
        EXPECT_EQ(e["de00"].get<double>(), round_to(reg.de00, 4));
        for (const auto& v : e["ref_rgb"]) EXPECT_TRUE(v.is_number_integer());
        EXPECT_EQ(e["ref_cmyk"].size(), 4u);
    }
    const Json stats = de_statistics(cu::summarize_color(color, read_analysis_settings(settings)));
    // The expected extremes come from the listed, already rounded values, and the comparison below
    // is exact. Statistics taken from the unrounded measurements could differ in the last digits.
    double lo = 1e9, hi = -1e9;
    for (const auto& e : regions)
        lo = std::min(lo, e["de00"].get<double>()), hi = std::max(hi, e["de00"].get<double>());
    EXPECT_EQ(stats["de00"]["min"], lo);
    EXPECT_EQ(stats["de00"]["max"], hi);

    // Summarises the same measurement again under other settings, with no new analysis. Overriding
    // one bound must leave the others at their defaults, so magnitude stays at 2.0. The key is
    // read as dl but reported as dL.
    const Json lab = lab_analysis(
        cu::summarize_color(color, read_analysis_settings(Json{{"lab_thresholds", {{"dl", 0.01}}}})));
    EXPECT_EQ(lab["thresholds"]["dL"], 0.01);
    EXPECT_EQ(lab["thresholds"]["magnitude"], 2.0);
    const double dl = lab["delta_L"], da = lab["delta_a"], db = lab["delta_b"];
    // The magnitude is the length of the (L, a, b) difference vector; the tolerance leaves room
    // for rounding in the reported figures.
    EXPECT_NEAR(lab["magnitude"].get<double>(), std::sqrt(dl * dl + da * da + db * db), 1e-4);
    // The bound applies to the absolute difference, so a darker and a lighter sample are judged
    // alike, and a value equal to the bound passes.
    EXPECT_EQ(lab["status"]["dL"], std::abs(dl) <= 0.01 ? "PASS" : "FAIL");

    const Json avg = color_averages(cu::summarize_color(color, read_analysis_settings(settings)));
    EXPECT_EQ(avg["ref_rgb"].size(), 3u);
    EXPECT_TRUE(avg["sam_rgb"][0].is_number_integer());

    // With nothing measured, the tables come out empty instead of holding averages or extremes of
    // no values.
    const cu::ColorResults none;
    const cu::ColorSummary nothing = cu::summarize_color(none, read_analysis_settings(settings));
    EXPECT_TRUE(lab_analysis(nothing).empty());
    EXPECT_TRUE(de_statistics(nothing).empty());
    EXPECT_TRUE(color_averages(nothing).empty());
}

TEST(IlluminantData, RequestedNamesPrimaryAndAdaptation) {
    const auto pair = test_support::make_weave_pair({200, 150});
    const cu::ColorResults color = cu::analyze_color(
        pair.ref, pair.sample, read_analysis_settings(Json{{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}}}));

    // Keeps the measurement and the summary settings apart, so one analysis can be listed under
    // several illuminant choices.
    auto rows_of = [](const cu::ColorResults& c, const Json& s) {
        return illuminant_data(cu::summarize_color(c, read_analysis_settings(s)));
    };
    // Names are trimmed and unknown ones dropped without an error: three are requested, and D65
    // and D50 remain in the requested order.
    const Json rows = rows_of(color, Json{{"test_illuminants", {"D65", "XYZ", " D50 "}}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["illuminant"], "D65");
    EXPECT_EQ(rows[0]["csi"], round_to(color.csi_value, 2));
    EXPECT_EQ(rows[1]["illuminant"], "D50");
    // Every other illuminant's CSI is the whole-picture CSI under that illuminant.
    EXPECT_EQ(rows[1]["csi"], round_to(cu::illuminant_csi(pair.ref, pair.sample, "D50"), 2));

    // The rows are the colour unit's: its primary illuminant repeats the measured numbers, which
    // were judged under that illuminant, with the pictures' CSI under its white.
    const cu::ColorResults color_d50 = cu::analyze_color(
        pair.ref, pair.sample,
        read_analysis_settings(Json{{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}}, {"primary_illuminant", "D50"}}));
    // Without test_illuminants a default list of three applies, with D50 second. That row must
    // repeat the measured mean, and the first row must differ from it, which shows that the
    // measured numbers were not simply copied into every row.
    const Json primary_d50 = rows_of(color_d50, Json{{"primary_illuminant", "D50"}});
    ASSERT_EQ(primary_d50.size(), 3u);
    EXPECT_EQ(primary_d50[1]["mean_de00"], round_to(color_d50.mean_de00, 4));
    EXPECT_EQ(primary_d50[1]["csi"], round_to(cu::illuminant_csi(pair.ref, pair.sample, "D50"), 2));
    EXPECT_NE(primary_d50[0]["mean_de00"], round_to(color_d50.mean_de00, 4));

    // A single name given as plain text counts as a list of one.
    const Json single = rows_of(color, Json{{"test_illuminants", "TL84"}});
    ASSERT_EQ(single.size(), 1u);

    const cu::ColorResults none;
    EXPECT_TRUE(rows_of(none, Json::object()).empty());
}

namespace {

// PDF text with every run of blanks and line breaks as one space: wrapped sentences read whole.
std::string flat_text(const std::filesystem::path& pdf) {
    return std::regex_replace(test_pdf::pdf_raw_text(pdf), std::regex("\\s+"), " ");
}

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

}  // namespace

// The reply and the colour and pattern reports render one summary per analysis: the figures
// they used to compute apart (verdicts, ΔE statistics, illuminant rows, findings, the pattern
// bounds under `global_pattern_threshold` beside `global_threshold`) state the same thing.
TEST(Summaries, TheReplyAndTheReportsRenderOneRecord) {
    // The random id keeps runs that share the temporary folder from overwriting or deleting each
    // other's PDFs.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tintora_summary_" + uuid_v4());
    std::filesystem::create_directories(dir);
    const auto pair = test_support::make_weave_pair({240, 180});
    // The two pattern thresholds differ on purpose, 50 against 95, so the checks below reveal
    // which one was used. A fixed seed makes the sampling repeatable.
    AnalysisSettings settings = read_analysis_settings(Json{
        {"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
        {"color_scoring_method", "csi2000"},
        {"test_illuminants", {"D50", " A ", "F11", "D65"}},
        {"global_pattern_threshold", 50},
        {"global_threshold", 95},
        {"sampling_seed", 7},
        {"sections",
         {{"color_spaces", false}, {"visualizations", false}, {"fourier", false},
          {"structural", false}, {"glcm", false}}}});
    // The seed is settled before the context is built and before either unit runs, so both
    // analyses work from the same settings.
    resolve_sampling_seed(settings.sampling);
    const AnalysisContext context = context_at(settings, {2026, 12, 21, 9, 0, 0}, "TNTR_SUMMARY");

    const cu::ColorAnalysis colour = cu::analyze_and_generate(
        pair.ref, pair.sample, settings, context, dir / "color.pdf", dir);
    const cu::ColorSummary& c = colour.summary;
    const std::string colour_text = flat_text(colour.report);
    EXPECT_TRUE(has(colour_text, "Executive Summary: " + status_word(c.verdict.status)));
    EXPECT_TRUE(has(colour_text, "CSI2000: " + fixed(c.verdict.score, 1)));
    // The illuminant rows of the reply, in the reply's order, are the report's rows.
    const Json rows = illuminant_data(c);
    // Pins the row count first, as the loop below would pass without checking anything on an empty
    // table.
    ASSERT_EQ(rows.size(), 3u);
    std::size_t at = 0;
    for (const Json& row : rows) {
        const std::string line = row["illuminant"].get<std::string>() + " " +
                                 fixed(row["mean_de00"].get<double>(), 2) + " " +
                                 fixed(row["csi"].get<double>(), 2) + " " +
                                 row["status"].get<std::string>();
        // Each search starts where the previous row was found, so rows printed in another order
        // fail even if all are present. The position moves only on a hit, which lets the remaining
        // rows be checked after a miss.
        const std::size_t found = colour_text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
    // The reply lists the statistics of its 4-decimal region values; the report prints the
    // measured ones: both are the same series, apart from the listing's rounding.
    const Json stats = de_statistics(c);
    // Rounding to 4 decimals moves a value by at most 0.00005, so neither the mean nor the maximum
    // of the series can move further than that. The bound of 1e-4 leaves room for rounding the
    // result once more.
    EXPECT_NEAR(stats["de00"]["mean"].get<double>(), c.de_stats.de00.mean, 1e-4);
    EXPECT_NEAR(stats["de76"]["max"].get<double>(), c.de_stats.de76.max, 1e-4);
    EXPECT_TRUE(has(colour_text, "ΔE2000 (CIEDE 2000) " + fixed(c.de_stats.de00.mean, 2)));
    // The reply's colour findings are the ones the report prints.
    const reports::Recommendations& findings = cu::color_findings(c);
    // Stops here when there are no findings, because front() on an empty list is undefined.
    ASSERT_FALSE(findings.findings.empty());
    EXPECT_TRUE(has(colour_text, findings.conclusion_text));
    EXPECT_TRUE(has(colour_text, findings.findings.front().evaluation));

    const pu::PatternAnalysis pattern = pu::analyze_and_generate(
        pair.ref, pair.sample, settings, context, dir / "pattern.pdf", false);
    const pu::PatternSummary& p = pattern.summary;
    const std::string pattern_text = flat_text(pattern.report);
    EXPECT_TRUE(has(pattern_text, "Executive Summary: " + status_word(p.composite_status)));
    const Json details = service::pattern_details_json(p);
    // Every method needs its own entry in the reply: the loop looks entries up by name, and the
    // counts must match for none to be left over.
    ASSERT_EQ(details.size(), p.methods.size());
    ASSERT_FALSE(p.methods.empty());
    for (const pu::MethodRow& m : p.methods) {
        // `global_pattern_threshold` comes first everywhere: 50, conditional 35.
        EXPECT_EQ(details[m.name]["pass_threshold"], 50.0) << m.name;
        EXPECT_EQ(details[m.name]["cond_threshold"], 35.0) << m.name;
        // The reply judges the 2-decimal score: the words agree away from the bounds.
        const bool near_bound = std::abs(m.score - m.pass) < 0.01 ||
                                std::abs(m.score - m.conditional) < 0.01;
        // A raw score of 49.996 shows the problem: it is below the pass bound of 50, but rounds to
        // 50.00 and passes in the reply. Scores within 0.01 of either bound are therefore not
        // compared by word.
        if (!near_bound)
            EXPECT_TRUE(has(pattern_text, m.name + " " + fixed(m.score, 1) + " 25 " +
                                              details[m.name]["status"].get<std::string>()))
                << m.name;
    }
    const reports::Recommendations& pattern_found = pu::pattern_findings(p);
    EXPECT_TRUE(has(pattern_text, pattern_found.conclusion_text));
    std::filesystem::remove_all(dir);
}
