/*
 * Posted JSON is turned into typed settings, and these tests fix what each way of reading a
 * setting returns. A setting offers a value, a get() that may refuse with std::invalid_argument,
 * and a shown form that echoes what was posted or else the default. Most cases post a small
 * record, read one member and compare the result or the refusal's exact text, because those
 * messages are part of the behaviour. A last test compares the version constant with the build
 * script.
 */
#include "common/analysis_settings.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/version.hpp"

namespace tintora {
namespace {

TEST(AnalysisSettings, EmptyRecordGivesEveryDefault) {
    const AnalysisSettings s = read_analysis_settings(Json::object());
    // Tells a posted record from an empty one, since the values alone would look the same when
    // defaults are posted.
    EXPECT_FALSE(s.given);
    EXPECT_EQ(s.report.operator_name.value, "Operator");
    EXPECT_EQ(s.report.timezone_offset.value, 3.0);
    EXPECT_EQ(s.report.report_lang.value, "en");
    EXPECT_EQ(s.report.test_illuminants.value, (std::vector<std::string>{"D65", "D50", "TL84"}));
    EXPECT_EQ(s.color.scoring_method.value, "delta_e");
    EXPECT_EQ(s.color.pass.value, 2.0);
    EXPECT_EQ(s.color.csi_good.value, 90.0);
    EXPECT_EQ(s.sampling.region_count.value, 5);
    EXPECT_FALSE(s.sampling.seed.present);
    EXPECT_EQ(s.pattern.global(), 75.0);
    // The second bound is the global threshold less 15: 75 - 15 = 60.
    EXPECT_EQ(s.pattern.bounds("Structural SSIM"), std::make_pair(75.0, 60.0));
    EXPECT_TRUE(s.report.sections.on("ssim"));
    // The second argument is the answer for a section that was not posted; without it such a
    // section counts as on.
    EXPECT_FALSE(s.report.sections.on("glcm", false));
    EXPECT_EQ(s.calibration.profile.value, "");
    EXPECT_EQ(read_analysis_settings(Json{{"calibration_profile", "Cabinet 1"}}).calibration.profile.value,
              "Cabinet 1");
    // Not an object: the same defaults.
    EXPECT_EQ(read_analysis_settings(Json::array()).report.operator_name.value, "Operator");
}

TEST(AnalysisSettings, PostedValuesKeepTheirPostedForm) {
    // Many entries have an unexpected type on purpose, so one record shows which readings convert,
    // which fall back and which keep the posted form.
    const AnalysisSettings s = read_analysis_settings(Json::parse(R"({
        "operator": 42, "timezone_offset": "5.5", "color_scoring_method": ["x"],
        "thresholds": {"pass": 1, "conditional": 4.5, "Structural SSIM": {"pass": 90},
                       "Phase Correlation": 7},
        "test_illuminants": "D50", "sections": {"rgb": 0, "lab": "yes"},
        "lab_thresholds": {"dl": 0.5}, "region_count": 3, "sampling_seed": 12345})"));
    EXPECT_TRUE(s.given);
    // A number posted where text is expected is read as its digits.
    EXPECT_EQ(s.report.operator_name.value, "42");
    // Lenient: numeric text is read; strict: the text fails with the reader's own message.
    EXPECT_EQ(s.report.timezone_offset.value, 5.5);
    EXPECT_EQ(s.report.timezone_offset.shown, "5.5");
    // The inner catch checks the message and throws again, so the outer macro can still check the
    // type. If get() returned normally, the outer macro would fail the test.
    EXPECT_THROW(
        {
            try {
                (void)s.report.timezone_offset.get();
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "setting 'timezone_offset' must be a number, got \"5.5\"");
                throw;
            }
        },
        std::invalid_argument);
    // A list posted for a text setting becomes its JSON text rather than being dropped.
    EXPECT_EQ(s.color.scoring_method.value, "[\"x\"]");
    // Echoed as the posted integer, not as 1.0, although the value is held as a number.
    EXPECT_EQ(s.color.pass.shown.dump(), "1");
    EXPECT_EQ(s.color.conditional.value, 4.5);
    // A single text stands for a list of one.
    EXPECT_EQ(s.report.test_illuminants.value, std::vector<std::string>{"D50"});
    // Sections are read by truthiness: 0 turns one off, and a non-empty text such as "yes" turns
    // one on.
    EXPECT_FALSE(s.report.sections.on("rgb"));
    EXPECT_TRUE(s.report.sections.on("lab"));
    EXPECT_EQ(s.color.lab_dl.value, 0.5);
    // The record held dl alone, so da keeps its own default; a partial record does not disturb its
    // other entries.
    EXPECT_EQ(s.color.lab_da.value, 1.0);
    EXPECT_EQ(s.sampling.region_count.get(), 3);
    EXPECT_EQ(s.sampling.seed.get(), 12345);
    // A method's missing bound and a non-record entry fall back to the global threshold.
    EXPECT_EQ(s.pattern.bounds("Structural SSIM"), std::make_pair(90.0, 60.0));
    // The posted 7 is not a record, so it is passed over and does not become the pass bound.
    EXPECT_EQ(s.pattern.bounds("Phase Correlation"), std::make_pair(75.0, 60.0));
    EXPECT_EQ(s.pattern.bounds("Structural Match"), std::make_pair(75.0, 60.0));
}

TEST(AnalysisSettings, GlobalPatternThresholdHasOneReadOrder) {
    struct Case {
        const char* json;
        double global;
    } cases[] = {
        {R"({"global_pattern_threshold": 50, "global_threshold": 80})", 50.0},
        {R"({"global_threshold": 80})", 80.0},
        {R"({"global_pattern_threshold": "65"})", 65.0},
        {R"({})", 75.0},
    };
    // With both keys posted, global_pattern_threshold wins: 50 is used and 80 ignored. The
    // method's conditional bound moves along, here to 50 - 15 = 35.
    for (const Case& c : cases) {
        const AnalysisSettings s = read_analysis_settings(Json::parse(c.json));
        EXPECT_EQ(s.pattern.global(), c.global) << c.json;
        EXPECT_EQ(s.pattern.bounds("Gradient Similarity").second, c.global - 15.0) << c.json;
    }
    const AnalysisSettings bad = read_analysis_settings(Json::parse(R"({"global_threshold": "x"})"));
    // The same unreadable text is refused by one reading and replaced with the default by the
    // other, so callers choose between them.
    EXPECT_THROW((void)bad.pattern.global(), std::invalid_argument);
    EXPECT_EQ(bad.pattern.global_lenient(), 75.0);
}

/// What a reader gets from one member: its value, or the refusal its row's reading gives.
std::string read_out(const std::function<std::string(const AnalysisSettings&)>& member,
                     const char* posted) {
    // Reading and member access both sit inside the try, so a refusal from either becomes text
    // that the table can compare. Another exception type would pass through and fail the test.
    try {
        return member(read_analysis_settings(Json::parse(posted)));
    } catch (const std::invalid_argument& e) {
        return std::string("refused: ") + e.what();
    }
}

template <class T>
std::string text_of(const T& v) {
    // Stream output drops a trailing .0, so a double 95.0 appears as "95" in the table, and a NaN
    // as "nan".
    if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        out << v;
        return out.str();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else if constexpr (std::is_same_v<T, Json>) {
        return v.dump();
    } else {
        std::string out;
        // Lists are joined by commas through a recursive call, so weights of 2, 1, 1 read "2,1,1"
        // and an empty list gives an empty text.
        for (const auto& e : v) out += (out.empty() ? "" : ",") + text_of(e);
        return out;
    }
}

// Builds a function that calls get() on the named member. The call is delayed until read_out runs
// it inside its try, which is how a refusal can be caught. A macro is needed because the dotted
// path is not a value that could be passed.
#define MEMBER(path) [](const AnalysisSettings& s) { return text_of(s.path.get()); }

TEST(AnalysisSettings, EachMemberIsReadByItsRowsRule) {
    struct Case {
        std::function<std::string(const AnalysisSettings&)> member;
        const char* posted;
        std::string got;
    } cases[] = {
        // Strict: numbers and booleans; converted: numeric text as well.
        {MEMBER(color.pass), R"({"thresholds": {"pass": true}})", "1"},
        {MEMBER(color.pass), R"({"thresholds": {"pass": "2.5"}})",
         "refused: setting 'pass' must be a number, got \"2.5\""},
        {MEMBER(color.verdict_pass), R"({"thresholds": {"pass": "2.5"}})", "2.5"},
        {MEMBER(color.verdict_pass), R"({"thresholds": {"pass": "abc"}})",
         "refused: could not convert to a number: \"abc\""},
        // The comparison needs both bounds, in their record.
        {MEMBER(color.verdict_pass), R"({})", "refused: configuration has no 'thresholds'"},
        {MEMBER(color.verdict_conditional), R"({"thresholds": {"pass": 1}})",
         "refused: configuration has no 'thresholds' → 'conditional'"},
        {[](const AnalysisSettings& s) { return s.color.thresholds.get().dump(); },
         R"({"thresholds": 5})",
         "refused: setting 'thresholds' must be a record"},
        // The findings bounds fall back to the colour bounds, refusal and all.
        {MEMBER(color.findings_pass), R"({"thresholds": {"pass": 1.5}})", "1.5"},
        {MEMBER(color.findings_pass), R"({"thresholds": {"pass": "x"}})",
         "refused: setting 'pass' must be a number, got \"x\""},
        {MEMBER(color.findings_pass), R"({"color_threshold_pass": 0.5, "thresholds": {"pass": "x"}})",
         "0.5"},
        {MEMBER(color.csi_good), R"({"csi_good": "95"})", "95"},
        {MEMBER(color.csi_good), R"({"csi_good": "good"})",
         "refused: could not convert to a number: \"good\""},
        // One key, two readers: the colour unit's integer and the single-image unit's.
        {MEMBER(sampling.region_count), R"({"region_count": 2.5})",
         "refused: setting 'region_count' must be an integer, got 2.5"},
        {MEMBER(sampling.single_region_count), R"({"region_count": 2.5})", "2"},
        {MEMBER(sampling.single_region_count), R"({"region_count": " 7 "})", "7"},
        {MEMBER(sampling.single_region_count), R"({"region_count": "many"})",
         "refused: region_count must be an integer"},
        // The report times and the receipt read the time zone differently.
        {MEMBER(report.timezone_offset), R"({"timezone_offset": true})", "1"},
        {MEMBER(report.receipt_timezone_offset), R"({"timezone_offset": true})",
         "refused: setting 'timezone_offset' must be a number, got true"},
        {MEMBER(report.receipt_timezone_offset), R"({"timezone_offset": -2.5})", "-2.5"},
        {MEMBER(report.report_illuminants), R"({})", "D65"},
        {MEMBER(report.receipt_illuminants), R"({})", ""},
        {MEMBER(report.receipt_illuminants), R"({"test_illuminants": "A"})", "A"},
        {MEMBER(report.receipt_illuminants), R"({"test_illuminants": ["D65", 3]})",
         "refused: test_illuminants must hold texts, got 3"},
        {MEMBER(report.receipt_illuminants), R"({"test_illuminants": 3})",
         "refused: setting 'test_illuminants' must be a list"},
        // Lists and counts checked entry by entry, in order.
        {MEMBER(color.de2000_weights), R"({"de2000_weights": [2, 1, 1]})", "2,1,1"},
        {MEMBER(color.de2000_weights), R"({"de2000_weights": [-1, "x", 1]})",
         "refused: setting 'de2000_weights' must be a positive number"},
        {MEMBER(color.de2000_weights), R"({"de2000_weights": [1, "x", 1]})",
         "refused: setting 'de2000_weights' must be a number, got \"x\""},
        {MEMBER(color.de2000_weights), R"({"de2000_weights": [1, 1]})",
         "refused: setting 'de2000_weights' must be a list [kL, kC, kH]"},
        {MEMBER(color.print_colors), R"({"print_colors": "auto"})", "0"},
        {MEMBER(color.print_colors), R"({"print_colors": 4})", "4"},
        {MEMBER(color.print_colors), R"({"print_colors": 13})",
         "refused: setting 'print_colors' must be \"auto\" or a whole number from 2 to 12, got 13"},
        {MEMBER(color.cmc_pass), R"({"thresholds": {"cmc": 3}})",
         "refused: setting 'thresholds' → 'cmc' must be a record"},
        {MEMBER(color.cmc_pass), R"({"thresholds": {"cmc": {"pass": 0.5}}})", "0.5"},
        // Absent picture sizes stand for the picture's own.
        {MEMBER(sampling.original_width), R"({})", "nan"},
        {MEMBER(sampling.original_width), R"({"original_width": 0})", "0"},
        {MEMBER(color.uniformity_method), R"({})", "cmc"},
        {MEMBER(color.uniformity_method), R"({"color_scoring_method": "delta_e"})", "delta_e"},
        {MEMBER(calibration.profile), R"({"calibration_profile": null})", ""},
        // Lenient rows never refuse.
        {MEMBER(report.operator_name), R"({"operator": 42})", "42"},
    };
    // The posted text is printed on failure because many rows share a member and differ in their
    // input alone.
    for (const Case& c : cases) EXPECT_EQ(read_out(c.member, c.posted), c.got) << c.posted;
}

TEST(AnalysisSettings, DocumentsEchoThePostedFormElseTheTablesDefault) {
    const AnalysisSettings absent = read_analysis_settings(Json::object());
    // Compared as dumped text, since "2" and "2.0" are equal as numbers but would look different
    // in a document.
    EXPECT_EQ(absent.color.cmc_l.shown.dump(), "2");
    EXPECT_EQ(absent.color.de2000_weights.shown.dump(), "[1,1,1]");
    EXPECT_EQ(absent.report.receipt_timezone_offset.shown.dump(), "3");
    EXPECT_EQ(absent.color.pass.shown.dump(), "2.0");
    EXPECT_EQ(absent.color.print_colors.shown.dump(), "\"auto\"");
    EXPECT_EQ(absent.alignment.mode.shown.dump(), "\"direct\"");
    // The global threshold can come from two keys, so its echo is asked through a function and not
    // a single member.
    EXPECT_EQ(absent.pattern.global_shown().dump(), "75.0");
    const AnalysisSettings posted = read_analysis_settings(Json::parse(
        R"({"cmc_l": 1, "global_threshold": "80", "pattern_scoring_method": 5,
            "thresholds": {"Phase Correlation": {"conditional": 50}}})"));
    EXPECT_EQ(posted.color.cmc_l.shown.dump(), "1");
    EXPECT_EQ(posted.pattern.scoring_method.shown.dump(), "5");
    // The method's record has no pass bound, so the posted global text is echoed with its quotes,
    // while conditional is the method's own 50.
    const auto [pass, cond] = posted.pattern.bounds_shown("Phase Correlation");
    EXPECT_EQ(pass.dump(), "\"80\"");
    EXPECT_EQ(cond.dump(), "50");
}

TEST(Version, ComesFromTheProjectVersion) {
    std::ifstream cmake(std::filesystem::path(TINTORA_SOURCE_DIR) / "CMakeLists.txt");
    ASSERT_TRUE(cmake);
    std::string line;
    std::smatch m;
    const std::regex project(R"(^project\(tintora VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )])");
    // The loop has no body: it ends at the first match or at the end of the file. Matches point
    // into line, so line must stay unchanged until m has been read.
    while (std::getline(cmake, line) && !std::regex_search(line, m, project)) {
    }
    // A failed search leaves m empty, so reaching the end without a match is caught before m[1] is
    // used.
    ASSERT_FALSE(m.empty()) << "no project() line with a version";
    EXPECT_EQ(std::string_view(kVersion), m[1].str());
}

}  // namespace
}  // namespace tintora
