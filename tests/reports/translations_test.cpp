/*
 * Checks the text tables behind the reports and the ways a lookup can end: a table text, the
 * caller's default, or a readable form of the key. Further tests compare the status and decision
 * words with the shared English ones, place ΔE values in their verdict bands, and contrast an
 * ordinary Turkish translator with one that has the translate-all switch on. That switch decides
 * whether terms normally kept in English are translated too.
 */
#include "reports/translations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tr = tintora::reports;
using tintora::Decision;
using tintora::Status;

namespace {

// Leaves the switch and the text domain at their defaults, so these lookups use the documents'
// table and not the recommendation texts.
std::string t(std::string_view key, std::string_view lang) {
    return tr::Translator(lang)(key);
}
// With a default given, a missing key returns `def` in place of the readable key.
std::string t(std::string_view key, std::string_view lang, std::string_view def) {
    return tr::Translator(lang)(key, def);
}

}  // namespace

TEST(Translations, EveryKeyPresentInBothLanguages) {
    const auto& keys = tr::text_keys();
    // The report texts of the first release, and the texts added since.
    EXPECT_GE(keys.size(), 367u);
    std::set<std::string_view> unique(keys.begin(), keys.end());
    EXPECT_EQ(unique.size(), keys.size()) << "duplicate keys";
    for (std::string_view key : keys) {
        // A present key never comes back as its readable fallback or the caller's default.
        EXPECT_NE(t(key, "en", "\x01"), "\x01") << key;
        EXPECT_NE(t(key, "tr", "\x01"), "\x01") << key;
        EXPECT_FALSE(t(key, "en").empty()) << key;
        EXPECT_FALSE(t(key, "tr").empty()) << key;
        // Keys consist of lower-case ASCII letters, digits and underscores; `readable_key` turns
        // the underscores into spaces.
        for (char c : key)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    }
}

TEST(Translations, KnownTexts) {
    struct Case {
        const char* key;
        const char* lang;
        const char* text;
    };
    // The "de" row shows that an unsupported language falls back to English. Some Turkish texts
    // carry the English term in brackets, and these are the forms with the switch off.
    const Case cases[] = {
        {"pass", "de", "PASS"},
        {"reject", "tr", "RED"},
        {"gradient_boundary", "en", "Grad Boundary"},
        {"color_unit_settings", "en", "COLOR UNIT SETTINGS"},
        {"color_unit_settings", "tr", "RENK BİRİMİ AYARLARI"},
        {"pattern_unit_settings", "tr", "DESEN BİRİMİ AYARLARI"},
        {"report_sections", "en", "REPORT SECTIONS"},
        {"report_sections", "tr", "RAPOR BÖLÜMLERİ"},
        {"illuminant", "tr", "Aydınlatma (Illuminant)"},
        {"glcm_contrast", "tr", "Kontrast (Contrast)"},
        {"csi", "tr", "RBE"},
        {"csi2000_method", "tr", "CSI2000 (CSI & ΔE2000 Ortalaması)"},
        {"lab_components_mean", "en", "Lab Components – Mean"},
        {"angle_deg", "tr", "Açı (°)"},
        {"of", "tr", "/"},
        {"lab_fail_prefix", "en", "The following parameters exceeded their thresholds: "},
    };
    for (const Case& c : cases) EXPECT_EQ(t(c.key, c.lang), c.text) << c.key << " " << c.lang;
    EXPECT_EQ(tr::Translator("tr")("sample"), "Numune");
    EXPECT_EQ(tr::Translator()("sample"), "Sample");
}

TEST(Translations, MissingKeyFallsBackToDefaultOrReadableKey) {
    // "values" is in neither table, so both languages give the readable key. A default from the
    // caller takes precedence over that form.
    EXPECT_EQ(t("values", "en"), "Values");
    EXPECT_EQ(t("values", "tr"), "Values");
    EXPECT_EQ(t("values", "tr", "Değerler"), "Değerler");
    EXPECT_EQ(tr::Translator("tr")("no_such_key", "x"), "x");
    EXPECT_EQ(tr::readable_key("mean_delta_e"), "Mean Delta E");
    // Each word is put in title case: capitals after the first letter are lowered, and a letter
    // that follows a digit is raised, so "2000x" becomes "2000X".
    EXPECT_EQ(tr::readable_key("de_2000x_VALUE"), "De 2000X Value");
    EXPECT_EQ(tr::readable_key(""), "");
}

TEST(Translations, StatusAndDecisionWordsComeFromTheTable) {
    struct Case {
        // Each row sets exactly one of the two optionals. The `word` lambda reads `decision`
        // whenever `status` is empty, so a row with neither would dereference an empty optional.
        std::optional<Status> status;
        std::optional<Decision> decision;
        const char* key;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {Status::Pass, std::nullopt, "pass", "PASS", "GEÇTİ"},
        {Status::Conditional, std::nullopt, "conditional", "CONDITIONAL", "KOŞULLU"},
        {Status::Fail, std::nullopt, "fail", "FAIL", "KALDI"},
        {std::nullopt, Decision::Accept, "accept", "ACCEPT", "KABUL"},
        {std::nullopt, Decision::Conditional, "conditional", "CONDITIONAL", "KOŞULLU"},
        {std::nullopt, Decision::Reject, "reject", "REJECT", "RED"},
    };
    const tr::Translator en("en"), other("de"), turkish("tr"), all("tr", true);
    const tr::Translator engine("tr", false, tr::TextDomain::Recommendations);
    for (const Case& c : cases) {
        const auto word = [&](const tr::Translator& x) {
            return c.status ? x.status(*c.status) : x.decision(*c.decision);
        };
        EXPECT_EQ(word(en), c.en) << c.key;
        // The English table must agree with the shared word functions, or a report could show a
        // different word from other code that uses them.
        EXPECT_EQ(word(en), c.status ? tintora::status_word(*c.status)
                                     : tintora::decision_word(*c.decision));
        EXPECT_EQ(word(other), c.en) << c.key;
        EXPECT_EQ(word(turkish), c.tr) << c.key;
        EXPECT_EQ(word(all), c.tr) << c.key;
        EXPECT_EQ(word(engine), c.tr) << c.key;  // the documents' table whatever the domain
        EXPECT_EQ(t(c.key, "en"), c.en);
        EXPECT_EQ(t(c.key, "tr"), c.tr);
        if (c.status) {
            // `kept_status` stays English in an ordinary Turkish document and turns Turkish only
            // with the switch on. Decision rows are skipped, as they hold no status.
            EXPECT_EQ(turkish.kept_status(*c.status), c.en) << c.key;
            EXPECT_EQ(all.kept_status(*c.status), c.tr) << c.key;
        }
    }
}

TEST(Translations, VerdictBands) {
    // Each edge belongs to the worse band: below 1 is excellent, 1 good, 2 marginal, 3.5 poor, and
    // 5 no match.
    EXPECT_EQ(tr::get_verdict_message(0.99, "tr"), t("excellent_match", "tr"));
    EXPECT_EQ(tr::get_verdict_message(1.0, "en"), t("good_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(2.0, "en"), t("marginal_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(3.49, "en"), t("marginal_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(3.5, "en"), t("poor_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(5.0, "en"), "No match - colors are distinctly different");
}

TEST(Translations, TranslateAllMakesEveryTextTurkish) {
    const tr::Translator plain("tr"), all("tr", true), english("en", true);
    EXPECT_FALSE(plain.all_turkish());
    EXPECT_TRUE(all.all_turkish());
    EXPECT_FALSE(english.all_turkish());  // the switch is for Turkish documents
    // A Turkish text glossed with its English term loses the gloss; other brackets stay.
    EXPECT_EQ(plain("gradient_similarity"), "Gradyan Benzerliği (Gradient Similarity)");
    // Only a bracket that repeats the term in English is dropped. "(Parlaklık)" below is Turkish
    // itself and stays.
    EXPECT_EQ(all("gradient_similarity"), "Gradyan Benzerliği");
    EXPECT_EQ(all("spectral_analysis_proxy"), "Spektral Vekil Analizi");
    EXPECT_EQ(all("histograms_title"), plain("histograms_title"));  // "(RGB)" is no gloss
    EXPECT_EQ(all("lab_row_lightness"), "L* (Parlaklık)");
    // Texts kept in English and untranslated status words.
    EXPECT_EQ(plain.kept("metric", "Metric"), "Metric");
    // `kept` returns the English text it is handed unless the switch is on for Turkish; only then
    // is the key looked up.
    EXPECT_EQ(all.kept("metric", "Metric"), "Metrik");
    EXPECT_EQ(english.kept("metric", "Metric"), "Metric");
    EXPECT_EQ(tr::method_label("Composite (All)", all), "Bileşik (Tümü)");
    EXPECT_EQ(tr::method_label("Phase Correlation", all), "Faz Korelasyonu");
    EXPECT_EQ(tr::method_label("Phase Correlation", plain), "Phase Correlation");
    // A method name with no translation passes through unchanged, brackets included.
    EXPECT_EQ(tr::method_label("ΔE CMC (2:1)", all), "ΔE CMC (2:1)");
}
