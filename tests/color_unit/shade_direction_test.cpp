/*
 * Checks how the difference between a reference and a sample colour is turned into words, signed
 * components and a sentence. Each test passes a pair of Lab colours to the same function and looks
 * at another part of its result: the word list, the split into lightness, chroma and hue, and the
 * text built from it in English and Turkish. Many pairs are made from a hue angle and a chroma, so
 * that a pure turn of hue can be set up directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "color_unit/shade_direction.hpp"

using namespace tintora::color_unit;

namespace {
constexpr double kTight = 1e-9;

// A colour of chroma `c` at hue `h` degrees.
Triple at_hue(double h, double c = 20.0, double L = 50.0) {
    // Polar to Cartesian: a* = c · cos h and b* = c · sin h. Angles below 0 or above 360 work too,
    // which the cases crossing 0° rely on.
    const double r = h * std::numbers::pi / 180.0;
    return {L, c * std::cos(r), c * std::sin(r)};
}
}  // namespace

TEST(ShadeDirection, WordsFollowTheSignsAboveTheNoiseBound) {
    struct Case {
        const char* what;
        Triple ref, sam;
        std::vector<std::string> words;
    };
    // Take the turn from 30° to 40° at chroma 20: a* falls from 17.32 to 15.32 (greener), b* rises
    // from 10.00 to 12.86 (yellower), and chroma stays the same, so neither brighter nor duller
    // appears.
    const Case cases[] = {
        {"identical", {50, 10, 10}, {50, 10, 10}, {}},
        {"all within the bound", {50, 20, 5}, {50.15, 20.1, 4.9}, {}},
        {"a difference just below the bound is not named", {50, 20, 5}, {50.19, 20, 5}, {}},
        {"lighter, redder, brighter, hue turned back to red",
         {50, 10, 10}, {51, 12, 10}, {"lighter", "redder", "brighter", "hue_redder"}},
        {"darker, greener, bluer, duller: towards grey", {60, 10, 10}, {58, 5, 5},
         {"darker", "greener", "bluer", "duller"}},
        // Pure hue turns of 10° at chroma 20 from each quadrant, both ways.
        {"red-yellow quadrant turning up", at_hue(30), at_hue(40), {"greener", "yellower", "hue_yellower"}},
        {"yellow-green quadrant turning up", at_hue(120), at_hue(130), {"greener", "bluer", "hue_greener"}},
        {"green-blue quadrant turning up", at_hue(200), at_hue(210), {"redder", "bluer", "hue_bluer"}},
        {"blue-red quadrant turning up", at_hue(300), at_hue(310), {"redder", "yellower", "hue_redder"}},
        {"red-yellow quadrant turning down", at_hue(40), at_hue(30), {"redder", "bluer", "hue_redder"}},
        {"on the red axis turning down", at_hue(0), at_hue(-10), {"greener", "bluer", "hue_bluer"}},
        // The hue names the first axis the reference's hue meets turning the short way.
        {"across 180° the short way", at_hue(175), at_hue(185), {"bluer", "hue_greener"}},
        {"across 0° the short way", at_hue(355), at_hue(5), {"yellower", "hue_redder"}},
        {"a grey reference names no hue", {50, 0, 0}, {50, 3, 0}, {"redder", "brighter"}},
    };
    for (const Case& c : cases) {
        const ShadeDirection d = shade_direction(c.ref, c.sam);
        // Vector equality also fixes the order: lightness, red-green, yellow-blue, chroma, then
        // hue.
        EXPECT_EQ(d.words, c.words) << c.what;
    }
}

TEST(ShadeDirection, ChromaAndHueSplitTheColourDifference) {
    // ΔE76² = ΔL² + ΔC² + ΔH² for every pair; ΔH* is signed like the hue's turn.
    const Triple pairs[][2] = {{{50, 10, 10}, {51, 12, 10}},
                               {at_hue(30), at_hue(40, 25, 52)},
                               {at_hue(350), at_hue(5, 18)},
                               {{40, -20, 30}, {41, -18, 35}}};
    for (const auto& p : pairs) {
        const ShadeDirection d = shade_direction(p[0], p[1]);
        const double de2 = d.dL * d.dL + d.da * d.da + d.db * d.db;
        // Squares hide the sign of ΔH*, so this identity checks only its size; the two checks
        // after the loop settle the direction. The pair from 350° to 5° crosses 0°.
        EXPECT_NEAR(d.dL * d.dL + d.dC * d.dC + d.dH * d.dH, de2, kTight);
    }
    EXPECT_GT(shade_direction(at_hue(30), at_hue(40)).dH, 0.0);
    EXPECT_LT(shade_direction(at_hue(40), at_hue(30)).dH, 0.0);
    // A 10° turn at chroma 20: ΔH* = 2 · 20 · sin 5°.
    EXPECT_NEAR(shade_direction(at_hue(30), at_hue(40)).dH, 40.0 * std::sin(5.0 * std::numbers::pi / 180.0),
                kTight);
    EXPECT_NEAR(shade_direction(at_hue(30), at_hue(40)).dC, 0.0, kTight);
}

TEST(ShadeDirection, SentenceInBothLanguages) {
    const ShadeDirection d = shade_direction({50, 10, 10}, {51, 12, 10});
    // rfind(text, 0) == 0 means "starts with". The expected text stops right after the minus sign,
    // so the size of ΔH* is left open. ΔC* is √244 − √200 = 15.62 − 14.14 = 1.48.
    EXPECT_EQ(direction_sentence(d, "en").rfind("Sample against the reference: lighter (ΔL* +1.00), "
                                                "redder (Δa* +2.00), brighter (ΔC* +1.48), hue towards red (ΔH* -",
                                                0),
              0u)
        << direction_sentence(d, "en");
    const std::string tr = direction_sentence(d, "tr");
    EXPECT_NE(tr.find("Referansa göre numune: daha açık (ΔL* +1.00)"), std::string::npos) << tr;
    EXPECT_NE(tr.find("ton kırmızıya doğru"), std::string::npos) << tr;
    // Identical colours give no words, and the sentence must then name the noise bound instead of
    // ending in an empty list.
    const ShadeDirection none = shade_direction({50, 10, 10}, {50, 10, 10});
    EXPECT_EQ(direction_sentence(none, "en"), "No shade direction beyond the noise bound (±0.2).");
    EXPECT_EQ(direction_sentence(none, "tr"), "Gürültü sınırını aşan bir ton yönü yok (±0.2).");
}
