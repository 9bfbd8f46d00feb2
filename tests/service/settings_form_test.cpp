#include "service/settings_form.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tintora;
using namespace tintora::service;

TEST(SettingsForm, SchemaServesEveryRowOnce) {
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
