#include "common/analysis_settings.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/version.hpp"

namespace tintora {
namespace {

TEST(AnalysisSettings, EmptyRecordGivesEveryDefault) {
    const AnalysisSettings s = read_analysis_settings(Json::object());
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
    EXPECT_EQ(s.pattern.bounds("Structural SSIM"), std::make_pair(75.0, 60.0));
    EXPECT_TRUE(s.report.sections.on("ssim"));
    EXPECT_FALSE(s.report.sections.on("glcm", false));
    EXPECT_EQ(s.calibration.profile.value, "");
    EXPECT_TRUE(s.calibration.color_management.is_null());
    EXPECT_EQ(read_analysis_settings(Json{{"calibration_profile", "Cabinet 1"}}).calibration.profile.value,
              "Cabinet 1");
    // Not an object: the same defaults.
    EXPECT_EQ(read_analysis_settings(Json::array()).report.operator_name.value, "Operator");
}

TEST(AnalysisSettings, PostedValuesKeepTheirPostedForm) {
    const AnalysisSettings s = read_analysis_settings(Json::parse(R"({
        "operator": 42, "timezone_offset": "5.5", "color_scoring_method": ["x"],
        "thresholds": {"pass": 1, "conditional": 4.5, "Structural SSIM": {"pass": 90},
                       "Phase Correlation": 7},
        "test_illuminants": "D50", "sections": {"rgb": 0, "lab": "yes"},
        "lab_thresholds": {"dl": 0.5}, "region_count": 3, "sampling_seed": 12345})"));
    EXPECT_TRUE(s.given);
    EXPECT_EQ(s.report.operator_name.value, "42");
    // Lenient: numeric text is read; strict: the text fails with the reader's own message.
    EXPECT_EQ(s.report.timezone_offset.value, 5.5);
    EXPECT_EQ(s.report.timezone_offset.posted, "5.5");
    EXPECT_THROW(
        {
            try {
                (void)s.report.timezone_offset.strict();
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "setting 'timezone_offset' must be a number, got \"5.5\"");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_EQ(s.color.scoring_method.value, "[\"x\"]");
    EXPECT_EQ(s.color.pass.posted.dump(), "1");
    EXPECT_EQ(s.color.conditional.value, 4.5);
    EXPECT_EQ(s.report.test_illuminants.value, std::vector<std::string>{"D50"});
    EXPECT_FALSE(s.report.sections.on("rgb"));
    EXPECT_TRUE(s.report.sections.on("lab"));
    EXPECT_EQ(s.color.lab_dl.value, 0.5);
    EXPECT_EQ(s.color.lab_da.value, 1.0);
    EXPECT_EQ(s.sampling.region_count.strict(), 3);
    EXPECT_EQ(s.sampling.seed.strict(), 12345);
    // A method's missing bound and a non-record entry fall back to the global threshold.
    EXPECT_EQ(s.pattern.bounds("Structural SSIM"), std::make_pair(90.0, 60.0));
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
    for (const Case& c : cases) {
        const AnalysisSettings s = read_analysis_settings(Json::parse(c.json));
        EXPECT_EQ(s.pattern.global(), c.global) << c.json;
        EXPECT_EQ(s.pattern.bounds("Gradient Similarity").second, c.global - 15.0) << c.json;
    }
    const AnalysisSettings bad = read_analysis_settings(Json::parse(R"({"global_threshold": "x"})"));
    EXPECT_THROW((void)bad.pattern.global(), std::invalid_argument);
    EXPECT_EQ(bad.pattern.global_lenient(), 75.0);
}

TEST(AnalysisSettings, SchemaServesEveryRowOnce) {
    const Json schema = settings_schema();
    std::set<std::string> keys;
    for (const Json& row : schema["settings"]) {
        EXPECT_TRUE(keys.insert(row["key"].get<std::string>()).second) << row["key"];
        EXPECT_FALSE(row["label"]["en"].get<std::string>().empty());
        EXPECT_FALSE(row["label"]["tr"].get<std::string>().empty());
    }
    for (const char* key : {"operator", "thresholds.pass", "csi_good", "sampling_seed",
                            "global_pattern_threshold", "region_count", "report_lang"})
        EXPECT_TRUE(keys.count(key)) << key;
    // Defaults come from the typed record itself.
    EXPECT_EQ(find_setting("csi_warn")->def, 70.0);
    EXPECT_EQ(find_setting("operator")->def, "Operator");
    EXPECT_TRUE(find_setting("sampling_seed")->def.is_null());
    EXPECT_EQ(schema["sections"].size(), section_table().size());
}

TEST(Version, ComesFromTheProjectVersion) {
    std::ifstream cmake(std::filesystem::path(TINTORA_SOURCE_DIR) / "CMakeLists.txt");
    ASSERT_TRUE(cmake);
    std::string line;
    std::smatch m;
    const std::regex project(R"(^project\(tintora VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )])");
    while (std::getline(cmake, line) && !std::regex_search(line, m, project)) {
    }
    ASSERT_FALSE(m.empty()) << "no project() line with a version";
    EXPECT_EQ(std::string_view(kVersion), m[1].str());
}

}  // namespace
}  // namespace tintora
