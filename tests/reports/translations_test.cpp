#include "reports/translations.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tr = tintora::reports;

TEST(Translations, EveryKeyPresentInBothLanguages) {
    const auto& keys = tr::translation_keys();
    // The report texts of the first release, and the texts added since.
    EXPECT_GE(keys.size(), 367u);
    std::set<std::string_view> unique(keys.begin(), keys.end());
    EXPECT_EQ(unique.size(), keys.size()) << "duplicate keys";
    for (std::string_view key : keys) {
        // A present key never comes back as its readable fallback or the caller's default.
        EXPECT_NE(tr::t(key, "en", "\x01"), "\x01") << key;
        EXPECT_NE(tr::t(key, "tr", "\x01"), "\x01") << key;
        EXPECT_FALSE(tr::t(key, "en").empty()) << key;
        EXPECT_FALSE(tr::t(key, "tr").empty()) << key;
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
    for (const Case& c : cases) EXPECT_EQ(tr::t(c.key, c.lang), c.text) << c.key << " " << c.lang;
    EXPECT_EQ(tr::get_translator("tr")("sample"), "Numune");
    EXPECT_EQ(tr::get_translator()("sample"), "Sample");
}

TEST(Translations, MissingKeyFallsBackToDefaultOrReadableKey) {
    EXPECT_EQ(tr::t("values", "en"), "Values");
    EXPECT_EQ(tr::t("values", "tr"), "Values");
    EXPECT_EQ(tr::t("values", "tr", "Değerler"), "Değerler");
    EXPECT_EQ(tr::get_translator("tr")("no_such_key", "x"), "x");
    EXPECT_EQ(tr::readable_key("mean_delta_e"), "Mean Delta E");
    EXPECT_EQ(tr::readable_key("de_2000x_VALUE"), "De 2000X Value");
    EXPECT_EQ(tr::readable_key(""), "");
}

TEST(Translations, StatusWords) {
    EXPECT_EQ(tr::translate_status("pass", "tr"), "GEÇTİ");
    EXPECT_EQ(tr::translate_status("FAIL", "tr"), "KALDI");
    EXPECT_EQ(tr::translate_status("Conditional", "tr"), "KOŞULLU");
    EXPECT_EQ(tr::translate_status("pass", "en"), "PASS");
    EXPECT_EQ(tr::translate_status("CONDITIONAL", "fr"), "CONDITIONAL");
    EXPECT_EQ(tr::translate_status("Unknown", "tr"), "Unknown");
    EXPECT_EQ(tr::translate_status("", "tr"), "");
}

TEST(Translations, VerdictBands) {
    EXPECT_EQ(tr::get_verdict_message(0.99, "tr"), tr::t("excellent_match", "tr"));
    EXPECT_EQ(tr::get_verdict_message(1.0, "en"), tr::t("good_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(2.0, "en"), tr::t("marginal_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(3.49, "en"), tr::t("marginal_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(3.5, "en"), tr::t("poor_match", "en"));
    EXPECT_EQ(tr::get_verdict_message(5.0, "en"), "No match - colors are distinctly different");
}

TEST(Translations, TranslateAllMakesEveryTextTurkish) {
    const tr::Translator plain("tr"), all("tr", true), english("en", true);
    EXPECT_FALSE(plain.all_turkish());
    EXPECT_TRUE(all.all_turkish());
    EXPECT_FALSE(english.all_turkish());  // the switch is for Turkish documents
    // A Turkish text glossed with its English term loses the gloss; other brackets stay.
    EXPECT_EQ(plain("gradient_similarity"), "Gradyan Benzerliği (Gradient Similarity)");
    EXPECT_EQ(all("gradient_similarity"), "Gradyan Benzerliği");
    EXPECT_EQ(all("spectral_analysis_proxy"), "Spektral Vekil Analizi");
    EXPECT_EQ(all("histograms_title"), plain("histograms_title"));  // "(RGB)" is no gloss
    EXPECT_EQ(all("lab_row_lightness"), "L* (Parlaklık)");
    // Texts kept in English and untranslated status words.
    EXPECT_EQ(plain.kept("metric", "Metric"), "Metric");
    EXPECT_EQ(all.kept("metric", "Metric"), "Metrik");
    EXPECT_EQ(english.kept("metric", "Metric"), "Metric");
    EXPECT_EQ(plain.status("CONDITIONAL"), "CONDITIONAL");
    EXPECT_EQ(all.status("CONDITIONAL"), "KOŞULLU");
    EXPECT_EQ(tr::method_label("Composite (All)", all), "Bileşik (Tümü)");
    EXPECT_EQ(tr::method_label("Phase Correlation", all), "Faz Korelasyonu");
    EXPECT_EQ(tr::method_label("Phase Correlation", plain), "Phase Correlation");
    EXPECT_EQ(tr::method_label("ΔE CMC (2:1)", all), "ΔE CMC (2:1)");
}
