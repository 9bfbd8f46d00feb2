/*
 * Checks the recommendation engine, which turns measured numbers into findings with a level, an
 * evaluation and a recommendation, and then into one conclusion. Values sit on or just beside the
 * band edges, so a change from an inclusive to an exclusive comparison shows up. Most expected
 * sentences are looked up by key through the same translation table, so those tests fix which text
 * is chosen and leave its wording free. The colour, pattern and single-image generators are each
 * run on plain values and on the record or JSON forms they also accept.
 */
#include "reports/recommendations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "reports/translations.hpp"

using namespace tintora::reports;
using tintora::Json;

namespace {

// The engine's sentence of `key` in `lang`.
std::string engine_text(std::string_view lang, std::string_view key) {
    // The `false` leaves the translate-all switch off. An unknown key comes back unchanged, which
    // the table test relies on.
    return Translator(lang, false, TextDomain::Recommendations)(key);
}

// Fixes the limits for the colour tests: ΔE passes up to 2.0 and is conditional up to 5.0, while
// CSI passes from 90 and is conditional from 70. The expected levels below hold only for these
// four numbers.
Recommendations colour(double mean, std::vector<double> regions, double csi,
                       std::string_view lang = "en") {
    return generate_color_recommendations(mean, regions, csi, 2.0, 5.0, 90.0, 70.0, lang);
}

}  // namespace

TEST(Recommendations, TableHas86KeysInBothLanguages) {
    const auto& keys = text_keys(TextDomain::Recommendations);
    EXPECT_EQ(keys.size(), 86u);
    // The set drops repeated keys, so an equal size means that no key occurs twice.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 86u);
    for (auto k : keys) {
        // Lookup returns a key it does not know as it is, so a text that differs from its key
        // shows that an entry was found.
        EXPECT_NE(engine_text("en", k), k);
        EXPECT_NE(engine_text("tr", k), k);
    }
    EXPECT_EQ(engine_text("tr", "title_conclusion"), "Sonuç ve Karar");
    // A language without texts of its own, here "de", gets the English ones.
    EXPECT_EQ(engine_text("de", "title_conclusion"), "Conclusion & Decision");
    EXPECT_EQ(engine_text("tr", "no_such_key"), "no_such_key");
}

TEST(Recommendations, RelativePosition) {
    struct Case {
        double value, pass;
        std::optional<double> cond;
        bool higher;
        const char* level;
    };
    // Where lower is better, half the pass bound is still excellent (1.0 of 2.0), and the pass and
    // conditional bounds belong to the better band. Where higher is better, good starts midway
    // between the two bounds: (90 + 70) / 2 = 80, so 79.99 is already marginal. The same rule
    // gives 85 for 100 with the derived bound of 70.
    const Case cases[] = {
        {1.0, 2.0, 5.0, false, "excellent"},
        {1.01, 2.0, 5.0, false, "good"},
        {2.0, 2.0, 5.0, false, "good"},
        {5.0, 2.0, 5.0, false, "marginal"},
        {5.01, 2.0, 5.0, false, "poor"},
        {80.0, 90.0, 70.0, true, "good"},
        {79.99, 90.0, 70.0, true, "marginal"},
        {90.0, 90.0, 70.0, true, "excellent"},
        {69.99, 90.0, 70.0, true, "poor"},
        // Without a conditional bound: 0.7 × pass above, 2.5 × pass below.
        {70.0, 100.0, std::nullopt, true, "marginal"},
        {69.9, 100.0, std::nullopt, true, "poor"},
        {85.0, 100.0, std::nullopt, true, "good"},
        {5.0, 2.0, std::nullopt, false, "marginal"},
        {5.1, 2.0, std::nullopt, false, "poor"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relative_position(c.value, c.pass, c.cond, c.higher), c.level)
            << c.value << " vs " << c.pass;
    // Defaults: higher is better, cond 0.7 × 60 = 42, good from 51.
    EXPECT_EQ(relative_position(50.0, 60.0), "marginal");
    EXPECT_EQ(relative_position(41.9, 60.0), "poor");
}

// "marginal" and "warn" share one colour because the generators use either word for the middle
// state. An unknown level gets a neutral grey and is no error.
TEST(Recommendations, LevelColours) {
    EXPECT_EQ(level_color("excellent"), "#27AE60");
    EXPECT_EQ(level_color("good"), "#2ECC71");
    EXPECT_EQ(level_color("marginal"), "#F39C12");
    EXPECT_EQ(level_color("warn"), "#F39C12");
    EXPECT_EQ(level_color("poor"), "#E74C3C");
    EXPECT_EQ(level_color("whatever"), "#7F8C8D");
}

TEST(Recommendations, ColourDeltaEBands) {
    struct Case {
        double mean;
        const char* level;
        const char* eval_key;
        const char* rec_key;
    };
    // The sentences follow finer bands than the level does: 10.0 and 10.01 are both poor, but only
    // the second is rejected outright. Each upper edge belongs to the milder band.
    const Case cases[] = {
        {1.0, "excellent", "de_imperceptible", "de_rec_none"},
        {1.01, "good", "de_slight", "de_rec_acceptable"},
        {5.0, "marginal", "de_noticeable", "de_rec_check_dye"},
        {10.0, "poor", "de_significant", "de_rec_investigate"},
        {10.01, "poor", "de_severe", "de_rec_reject"},
    };
    for (const Case& c : cases) {
        auto r = colour(c.mean, {c.mean}, 95.0);
        ASSERT_EQ(r.findings.size(), 2u);  // one region: no consistency finding
        const Finding& f = r.findings[0];
        EXPECT_EQ(f.metric, "Mean ΔE2000");
        EXPECT_EQ(f.level, c.level) << c.mean;
        EXPECT_EQ(f.evaluation, engine_text("en", c.eval_key)) << c.mean;
        EXPECT_EQ(f.recommendation, engine_text("en", c.rec_key)) << c.mean;
        // With the consistency finding left out, CSI moves up to index 1. Code that reads findings
        // by position has to allow for that.
        EXPECT_EQ(r.findings[1].metric, "CSI Score");
    }
    EXPECT_EQ(colour(1.005, {}, 95.0).findings[0].value, "1.00");  // printf rounding of 1.005
    // The double nearest to 2.675 lies slightly below it, so two decimals give 2.67 and not 2.68.
    // An empty region list still yields the mean finding.
    EXPECT_EQ(colour(2.675, {}, 95.0).findings[0].value, "2.67");
}

TEST(Recommendations, ColourConsistencyAndConclusion) {
    // Regions 1 and 3: population std 1.0 = 0.5 × pass → "good".
    auto r = colour(2.0, {1.0, 3.0}, 95.0);
    // The order is mean, consistency, CSI. The spread is the population one: 1 and 3 lie 1 away
    // from their mean of 2, giving 1.00, where the sample formula would give 1.41.
    ASSERT_EQ(r.findings.size(), 3u);
    EXPECT_EQ(r.findings[1].metric, "Consistency (Std Dev)");
    EXPECT_EQ(r.findings[1].value, "1.00");
    EXPECT_EQ(r.findings[1].level, "good");
    EXPECT_EQ(r.findings[1].recommendation, engine_text("en", "std_rec_stable"));
    // Equal regions have a spread of 0. The consistency bands differ from those of
    // `relative_position`: half the pass bound is only good here, and the pass bound itself is
    // marginal.
    EXPECT_EQ(colour(1.0, {1.0, 1.0}, 95.0).findings[1].level, "excellent");
    EXPECT_EQ(colour(1.0, {0.0, 4.0}, 95.0).findings[1].level, "marginal");  // std 2.0
    // Regions 0 and 4.02 have a spread of 2.01, just over the pass bound of 2.0, and that is
    // already poor.
    EXPECT_EQ(colour(1.0, {0.0, 4.02}, 95.0).findings[1].level, "poor");

    struct Case {
        double mean, csi;
        const char* status;
    };
    // A good level does not always mean a pass. ΔE 1.5 is within its bound of 2.0, but CSI 85 is
    // rated good while still below its bound of 90, so the conclusion is only conditional. One
    // poor metric fails the whole result, however good the other is.
    const Case cases[] = {
        {1.5, 95.0, "pass"},         // ΔE good, CSI excellent
        {0.5, 85.0, "conditional"},  // ΔE excellent, CSI good
        {0.5, 60.0, "fail"},         // CSI poor
        {6.0, 95.0, "fail"},         // ΔE poor
        {3.0, 95.0, "conditional"},  // ΔE marginal
    };
    for (const Case& c : cases) {
        auto res = colour(c.mean, {}, c.csi);
        EXPECT_EQ(res.conclusion_status, c.status) << c.mean << " " << c.csi;
        // The text key is the status word with a prefix, so a new status word would need a
        // matching `conclusion_` key.
        EXPECT_EQ(res.conclusion_text, engine_text("en", std::string("conclusion_") + c.status));
    }
    auto tr = colour(0.5, {}, 60.0, "tr");
    EXPECT_EQ(tr.findings[0].metric, "Ortalama ΔE2000");
    EXPECT_EQ(tr.findings[1].metric, "RBE Skoru");
    EXPECT_EQ(tr.conclusion_text, engine_text("tr", "conclusion_fail"));
}

TEST(Recommendations, ColourTakesRegionRecords) {
    // The record has nothing but `de00`, so the generator may not need any other member of a
    // region.
    struct Region {
        double de00;
    };
    std::vector<Region> regions{{1.0}, {3.0}};
    auto r = generate_color_recommendations(2.0, regions, 95.0, 2.0, 5.0, 90.0, 70.0);
    ASSERT_EQ(r.findings.size(), 3u);
    // The same spread as for the plain numbers 1 and 3, so both input forms lead to one
    // calculation.
    EXPECT_EQ(r.findings[1].value, "1.00");
}

TEST(Recommendations, PatternComposite) {
    struct Case {
        double composite;
        const char* level;
        const char* status;
    };
    // For a pass bound of 75 the conditional bound is 0.85 × 75 = 63.75, and good starts midway at
    // (63.75 + 75) / 2 = 69.375. Good and marginal both end as conditional; only reaching 75
    // passes.
    const Case cases[] = {
        {75.0, "excellent", "pass"},
        {69.375, "good", "conditional"},
        {69.37, "marginal", "conditional"},
        {63.75, "marginal", "conditional"},
        {63.74, "poor", "fail"},
    };
    for (const Case& c : cases) {
        auto r = generate_pattern_recommendations(c.composite, MethodScores{}, std::nullopt, 75.0,
                                                  Json::object());
        ASSERT_EQ(r.findings.size(), 1u);
        EXPECT_EQ(r.findings[0].level, c.level) << c.composite;
        EXPECT_EQ(r.conclusion_status, c.status) << c.composite;
    }
    // A null thresholds value is accepted just like the empty object above.
    auto r = generate_pattern_recommendations(82.4, MethodScores{}, std::nullopt, 75.0, Json());
    EXPECT_EQ(r.findings[0].value, "82.4%");
    EXPECT_EQ(r.findings[0].metric, "Composite Score");
}

TEST(Recommendations, PatternStructuralAndWeakest) {
    struct Case {
        double sim;
        const char* level;
    };
    // Structural similarity is judged on bands of its own, with edges at 97 and 90, although the
    // pass bound passed in is 75.
    for (Case c : {Case{99.5, "excellent"}, Case{97.0, "good"}, Case{96.99, "marginal"},
                   Case{90.0, "marginal"}, Case{89.99, "poor"}}) {
        auto r = generate_pattern_recommendations(80.0, MethodScores{}, c.sim, 75.0, Json());
        ASSERT_EQ(r.findings.size(), 2u);
        EXPECT_EQ(r.findings[1].level, c.level) << c.sim;
    }

    const Json thresholds = {{"Structural SSIM", {{"pass", 85.0}, {"conditional", 70.0}}},
                             {"Phase Correlation", {{"pass", 60.0}}}};
    // Weakest exactly at its own pass bound: no finding.
    auto at = generate_pattern_recommendations(
        80.0, MethodScores{{"Structural SSIM", 90.0}, {"Phase Correlation", 60.0}}, std::nullopt,
        75.0, thresholds);
    // Phase Correlation is the lowest score at 60. It meets its own bound of 60, so it is not
    // reported even though it lies below the global 75.
    EXPECT_EQ(at.findings.size(), 1u);
    // Equal lowest scores: the first in order wins; a method without thresholds uses the global.
    auto tie = generate_pattern_recommendations(
        80.0, MethodScores{{"Gradient Similarity", 50.0}, {"Phase Correlation", 50.0}},
        std::nullopt, 75.0, thresholds);
    ASSERT_EQ(tie.findings.size(), 2u);
    EXPECT_EQ(tie.findings[1].metric, "Weakest Metric: Gradient Similarity");
    EXPECT_EQ(tie.findings[1].value, "50.0%");
    // Gradient Similarity has no entry in the thresholds, so its 50 is measured against the global
    // 75.
    EXPECT_EQ(tie.findings[1].level, "poor");
    EXPECT_EQ(tie.findings[1].evaluation, engine_text("en", "worst_below_pass"));

    // JSON form: object order kept, structural record read for its similarity score.
    const Json scores = {{"Structural SSIM", 90.0}, {"Phase Correlation", 55.0}};
    // Phase Correlation is now 55, under its own bound of 60, so a third finding appears. Its name
    // stays English inside the Turkish label, and the similarity is shown with two decimals where
    // the other percentages have one.
    auto js = generate_pattern_recommendations(80.0, scores, Json{{"similarity_score", 98.0}}, 75.0,
                                               thresholds, "tr");
    ASSERT_EQ(js.findings.size(), 3u);
    EXPECT_EQ(js.findings[1].metric, "Yapısal Eşleşme");
    EXPECT_EQ(js.findings[1].value, "98.00%");
    EXPECT_EQ(js.findings[2].metric, "En Zayıf Metrik: Phase Correlation");
    // An empty structural record counts as no structural result, which leaves the composite and
    // the weakest metric.
    EXPECT_EQ(generate_pattern_recommendations(80.0, scores, Json::object(), 75.0, thresholds)
                  .findings.size(),
              2u);
}

TEST(Recommendations, SingleImage) {
    auto none = generate_single_image_recommendations(std::vector<PointMeasurement>{});
    EXPECT_TRUE(none.findings.empty());
    EXPECT_EQ(none.conclusion_status, "good");
    EXPECT_EQ(none.conclusion_text, engine_text("en", "conclusion_single_good"));
    // One point gives no findings either.
    EXPECT_TRUE(generate_single_image_recommendations(
                    std::vector<PointMeasurement>{{{50, 1, 1}, {1, 2, 3}}})
                    .findings.empty());

    // L* 40 and 46 (std 3.0), equal chroma, mean rgb (120, 120, 90).
    std::vector<PointMeasurement> m{{{40, 3, 4}, {110, 130, 80}}, {{46, 3, 4}, {130, 110, 100}}};
    auto r = generate_single_image_recommendations(m);
    // The order is mean L*, chroma spread, L* spread, dominant channel. Both points have chroma
    // √(3² + 4²) = 5, hence a chroma spread of 0.
    ASSERT_EQ(r.findings.size(), 4u);
    EXPECT_EQ(r.findings[0].metric, "Luminance (L*)");
    EXPECT_EQ(r.findings[0].value, "43.0");
    EXPECT_EQ(r.findings[0].level, "good");
    EXPECT_EQ(r.findings[1].level, "excellent");  // chroma spread 0
    EXPECT_EQ(r.findings[2].value, "3.00");
    EXPECT_EQ(r.findings[2].level, "marginal");
    // R and G tie at 120, and the first channel wins.
    EXPECT_EQ(r.findings[3].value, "R (120)");
    EXPECT_EQ(r.findings[3].evaluation,
              "Dominant channel is R (120/255). RGB balance: R=120, G=120, B=90.");
    EXPECT_EQ(r.conclusion_status, "warn");
    EXPECT_EQ(r.conclusion_text, engine_text("en", "conclusion_single_warn"));

    // Wide chroma and L* spread: four issues → poor; Turkish sentences; JSON input.
    const Json js = Json::array({{{"lab", {20, 0, 0}}, {"rgb", {10, 20, 187.5}}},
                                 {{"lab", {80, 30, 40}}, {"rgb", {10, 20, 187.5}}}});
    auto p = generate_single_image_recommendations(js, "tr");
    EXPECT_EQ(p.conclusion_status, "poor");
    EXPECT_EQ(p.findings[0].level, "good");  // mean L* 50
    // The chromas are 0 and √(30² + 40²) = 50, a wide spread although the mean L* is good.
    EXPECT_EQ(p.findings[1].level, "poor");
    // The mean of 187.5 is rounded to 188, in the value and in the sentence alike.
    EXPECT_EQ(p.findings[3].value, "B (188)");
    EXPECT_EQ(p.findings[3].evaluation,
              "Baskın kanal B (188/255). RGB dengesi: R=10, G=20, B=188.");
    // This record has two `lab` numbers and no `rgb`. Malformed JSON points raise an exception and
    // are not skipped.
    EXPECT_THROW(generate_single_image_recommendations(Json::array({{{"lab", {1, 2}}}})),
                 std::invalid_argument);
}

TEST(Recommendations, FindingJsonKeys) {
    Finding f{"m", "v", "e", "r", "good"};
    Json j = to_json(f);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The comparison includes the order, so `to_json` must write the keys in this sequence and the
    // JSON type must keep it.
    EXPECT_EQ(keys, (std::vector<std::string>{"metric", "value", "evaluation", "recommendation",
                                              "level"}));
    // Equal findings are kept as separate entries.
    EXPECT_EQ(findings_to_json({f, f}).size(), 2u);
}
