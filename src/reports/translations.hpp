#pragma once
/// Texts in English and Turkish, one table per domain, read through one `Translator`. "tr"
/// selects Turkish and every other language code gets English. A key that the table lacks never
/// fails: it yields the caller's default, or the domain's fallback (for the documents a readable
/// text made from the key itself, "values" → "Values").
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"

namespace tintora::reports {

/// True for the one language code that selects Turkish texts ("tr").
bool is_turkish(std::string_view lang);

/// The language part of the reports' download names: "_TR" for Turkish, else "_EN".
std::string language_suffix(std::string_view lang);

/// The text tables, one per domain; each holds its own keys.
enum class TextDomain {
    /// The documents' texts (reports, receipt, cover, replies' notices). A missing key reads as
    /// its readable form.
    Reports,
    /// The recommendations engine's sentences. A missing key reads as the key itself.
    Recommendations,
    /// Texts the service serves to the window (the alignment modes' names and descriptions).
    /// A missing key reads as the key itself.
    Window,
};

/// A lookup bound to one language and one domain's table. Cheap to copy; holds no state besides
/// them.
class Translator {
  public:
    /// `lang` "tr" gives Turkish, anything else English. With `translate_all` (Turkish only) the
    /// texts are wholly Turkish: a Turkish text that glosses its term with the English one
    /// ("Faz Korelasyonu (Phase Correlation)") loses the gloss, and `kept` and `kept_status`
    /// translate what the documents otherwise print in English.
    explicit Translator(std::string_view lang = "en", bool translate_all = false,
                        TextDomain domain = TextDomain::Reports);

    /// The text of `key`, else the domain's fallback for it.
    std::string operator()(std::string_view key) const;
    /// The text of `key`, else `def`.
    std::string operator()(std::string_view key, std::string_view def) const;

    /// A text the documents print in English in both languages (`english`), translated as
    /// `key` when every text is to be Turkish.
    std::string kept(std::string_view key, std::string_view english) const;

    /// The display word of `status` ("GEÇTİ", "KOŞULLU", "KALDI" in Turkish), from the
    /// documents' table whatever this translator's domain.
    std::string status(Status status) const;
    /// The display word of `decision` ("KABUL", "KOŞULLU", "RED" in Turkish).
    std::string decision(Decision decision) const;
    /// A status the tables print in English in both languages, translated when every text is to
    /// be Turkish.
    std::string kept_status(Status status) const;

    /// "en" or "tr": the table this translator reads.
    std::string_view lang() const { return turkish_ ? "tr" : "en"; }
    /// True when every text is Turkish (Turkish with `translate_all`).
    bool all_turkish() const { return all_; }

  private:
    std::string text_of(std::string_view key, std::string_view def, bool fallback) const;

    bool turkish_ = false;
    bool all_ = false;
    TextDomain domain_ = TextDomain::Reports;
};

/// A score's method label ("DeltaEP2000%", "CSI", "Composite (All)", a pattern method's name),
/// in Turkish when every text is to be; other labels come back as given.
std::string method_label(std::string_view label, const Translator& tr);

/// The fallback text for a key the table lacks: underscores become blanks and every word is
/// capitalised, a letter after a digit starting a new word ("de_2000x" → "De 2000X").
std::string readable_key(std::string_view key);

/// The verdict sentence for a mean ΔE2000: below 1.0 excellent, below 2.0 good, below 3.5
/// marginal, below 5.0 poor, otherwise no match.
std::string get_verdict_message(double delta_e, std::string_view lang = "en");

/// Every key of the domain's table, in table order (both languages hold the same keys).
const std::vector<std::string_view>& text_keys(TextDomain domain = TextDomain::Reports);

}  // namespace tintora::reports
