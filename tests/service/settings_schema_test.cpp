// The settings schema over real HTTP carries everything the front end's settings form is built
// from: each control's key, label, default, range, widget, place and checks, the panels and
// layouts it names, and the order of the posted record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/json.hpp"
#include "support/service_harness.hpp"

using namespace tintora;
using namespace tintora::test_support;

namespace {

Json served_schema() {
    ServiceRunner service;
    auto res = service.client().Get("/api/settings/schema");
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body);
}

std::set<std::string> ids_of(const Json& list) {
    std::set<std::string> ids;
    for (const Json& x : list) ids.insert(x["id"].get<std::string>());
    return ids;
}

bool labelled(const Json& label) {
    return label.is_object() && !label.value("en", "").empty() && !label.value("tr", "").empty();
}

TEST(SettingsSchema, CarriesWhatTheFormNeeds) {
    const Json schema = served_schema();
    ASSERT_TRUE(schema.is_object()) << "no schema served";
    const Json& form = schema["form"];
    const std::set<std::string> panels = ids_of(form["panels"]);
    const std::set<std::string> layouts = ids_of(form["layouts"]);
    EXPECT_EQ(panels, (std::set<std::string>{"general", "color", "pattern", "sections"}));
    for (const Json& p : form["panels"]) EXPECT_TRUE(labelled(p["label"])) << p;
    for (const Json& l : form["layouts"])
        if (l["kind"] != "pair") EXPECT_TRUE(labelled(l["label"])) << l;

    // Every control: a unique name, a known panel, widget and layout, a default inside its
    // row's range, choices with a caption each, and rules that name controls that exist.
    std::map<std::string, Json> controls;  // id → control with its row's key
    std::set<std::string> keys;
    for (const Json& row : schema["settings"]) {
        keys.insert(row["key"].get<std::string>());
        if (!row.contains("form")) continue;
        EXPECT_TRUE(labelled(row["label"])) << row["key"];
        if (row.contains("choice_labels"))
            EXPECT_EQ(row["choice_labels"].size(), row["choices"].size()) << row["key"];
        for (Json c : row["form"]) {
            const std::string id = c["id"];
            c["key"] = row["key"];
            EXPECT_TRUE(controls.emplace(id, c).second) << "two controls named " << id;
            const std::string widget = c["widget"];
            EXPECT_TRUE(c["order"].is_number_integer()) << id;
            EXPECT_TRUE(c.contains("default")) << id;
            if (widget == "page") continue;  // set by another view (region points, calibration)
            EXPECT_TRUE(panels.count(c["panel"].get<std::string>())) << id << " " << c["panel"];
            if (c.contains("layout"))
                EXPECT_TRUE(layouts.count(c["layout"].get<std::string>())) << id;
            if (widget == "number" || widget == "integer") {
                ASSERT_TRUE(row.contains("min") && row.contains("max") && row.contains("step"))
                    << id;
                if (c.value("optional", false) && c["default"] == "") continue;
                EXPECT_GE(c["default"].get<double>(), row["min"].get<double>()) << id;
                EXPECT_LE(c["default"].get<double>(), row["max"].get<double>()) << id;
            } else if (widget == "select" || widget == "checks") {
                EXPECT_FALSE(row["choices"].empty()) << id;
            } else if (widget == "check") {
                EXPECT_TRUE(c["default"].is_boolean()) << id;  // a switch
            } else {
                EXPECT_TRUE(widget == "text" || widget == "sections") << id << " " << widget;
            }
        }
    }
    // Bounds by another control name a control of the form and say why; the form has such
    // pairs (the two bounds of a verdict), so the checks below do run.
    bool bounded_by_another = false;
    for (const auto& [id, c] : controls) {
        if (c.contains("at_most")) {
            bounded_by_another = true;
            EXPECT_TRUE(controls.count(c["at_most"])) << id;
        }
        if (c.contains("at_most") || c.contains("at_least"))
            EXPECT_TRUE(labelled(c["message"])) << id;
    }
    EXPECT_TRUE(bounded_by_another);

    // The form's controls and where they sit, as the page and its tests know them.
    struct Expect {
        const char* id;
        const char* key;
        const char* widget;
        const char* layout;
        Json def;
    };
    const Expect expected[] = {
        {"operator", "operator", "text", "", "Operator"},
        {"test_illuminants", "test_illuminants", "checks", "", Json::array({"D65", "D50", "TL84"})},
        {"de_pass", "thresholds.pass", "number", "de", 2.0},
        {"csi_warn", "csi_warn", "number", "csi", 70.0},
        {"lab_magnitude", "lab_thresholds.magnitude", "number", "lab", 2.0},
        {"de2000_kh", "de2000_weights", "number", "de2000", 1.0},
        {"region_count", "region_count", "integer", "", 16},  // the window's grid of 16 cells
        {"sampling_mode", "sampling_mode", "select", "", "grid"},
        {"lab_precision", "lab_precision", "select", "", "exact"},
        {"sampling_seed", "sampling_seed", "integer", "", ""},
        {"ssim_pass", "thresholds.Structural SSIM", "number", "methods", 85.0},
        {"structural_cond", "thresholds.Structural Match", "number", "methods", 70.0},
        {"sampling_points", "sampling_points", "page", "", Json::array()},
    };
    for (const Expect& e : expected) {
        ASSERT_TRUE(controls.count(e.id)) << e.id;
        const Json& c = controls[e.id];
        EXPECT_EQ(c["key"], e.key) << e.id;
        EXPECT_EQ(c["widget"], e.widget) << e.id;
        EXPECT_EQ(c.value("layout", ""), e.layout) << e.id;
        EXPECT_EQ(c["default"], e.def) << e.id;
    }

    // The keys an analysis cannot do without are all posted by the form.
    std::set<std::string> posted;
    for (const auto& [id, c] : controls) {
        posted.insert(c["key"].get<std::string>() +
                      (c.contains("part") ? "." + c["part"].get<std::string>() : ""));
        for (const Json& also : c.value("also", Json::array())) {
            const std::string key = also;
            posted.insert(key);
            // Each further name is one the service reads, or one that keeps stored records
            // in the shape they always had.
            EXPECT_TRUE(keys.count(key) || key.rfind("csi_thresholds.", 0) == 0 ||
                        key.rfind("pattern_settings.", 0) == 0)
                << key;
        }
    }
    for (const char* key :
         {"thresholds.pass", "thresholds.conditional", "thresholds.Structural SSIM.pass",
          "thresholds.Gradient Similarity.conditional", "thresholds.Phase Correlation.pass",
          "thresholds.Structural Match.conditional", "color_threshold_pass",
          "global_pattern_threshold", "sections"})
        EXPECT_TRUE(posted.count(key)) << key;

    // The posting order names each key once, and only keys (or records of keys) the form posts.
    std::set<std::string> order;
    for (const Json& entry : form["post_order"]) {
        const std::string e = entry;
        EXPECT_TRUE(order.insert(e).second) << e;
        bool used = false;
        for (const std::string& p : posted) used = used || p == e || p.rfind(e + ".", 0) == 0;
        EXPECT_TRUE(used) << e;
    }

    // Sections: a labelled check box each, on the colour or the pattern report's list.
    for (const Json& s : schema["sections"]) {
        EXPECT_TRUE(labelled(s["label"])) << s["key"];
        const Json& units = s["units"];
        EXPECT_TRUE(std::find(units.begin(), units.end(), "color") != units.end() ||
                    std::find(units.begin(), units.end(), "pattern") != units.end())
            << s["key"];
    }
}

}  // namespace
