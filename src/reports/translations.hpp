#pragma once
/// Report texts in English and Turkish. Reports ask for a text by key; "tr" selects Turkish and
/// every other language code gets English. A key that the table lacks never fails: it yields the
/// caller's default, or a readable text made from the key itself ("values" → "Values").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"

namespace tintora::reports {

/// True for the one language code that selects Turkish texts ("tr").
bool is_turkish(std::string_view lang);

/// The language part of the reports' download names: "_TR" for Turkish, else "_EN".
std::string language_suffix(std::string_view lang);

/// A lookup bound to one language's table. Cheap to copy; holds no state besides the language.
class Translator {
  public:
    /// `lang` "tr" gives Turkish, anything else English. With `translate_all` (Turkish only) the
    /// texts are wholly Turkish: a Turkish text that glosses its term with the English one
    /// ("Faz Korelasyonu (Phase Correlation)") loses the gloss, and `kept` and `status`
    /// translate what the documents otherwise print in English.
    explicit Translator(std::string_view lang = "en", bool translate_all = false);

    /// The text of `key`, else the readable form of the key.
    std::string operator()(std::string_view key) const;
    /// The text of `key`, else `def`.
    std::string operator()(std::string_view key, std::string_view def) const;

    /// A text the documents print in English in both languages (`english`), translated as
    /// `key` when every text is to be Turkish.
    std::string kept(std::string_view key, std::string_view english) const;
    /// A status word the tables print untranslated, translated when every text is to be Turkish.
    std::string status(std::string_view word) const;

    /// "en" or "tr": the table this translator reads.
    std::string_view lang() const { return turkish_ ? "tr" : "en"; }
    /// True when every text is Turkish (Turkish with `translate_all`).
    bool all_turkish() const { return all_; }

  private:
    std::string text_of(std::string_view key, std::string_view def, bool readable) const;

    bool turkish_ = false;
    bool all_ = false;
};

/// A score's method label ("DeltaEP2000%", "CSI", "Composite (All)", a pattern method's name),
/// in Turkish when every text is to be; other labels come back as given.
std::string method_label(std::string_view label, const Translator& tr);

/// The translate routine of `lang` ("en" when omitted; unknown languages get English).
Translator get_translator(std::string_view lang = "en");

/// One-shot lookup: the text of `key` in `lang`, else `def` when given, else the readable key.
std::string t(std::string_view key, std::string_view lang = "en",
              std::optional<std::string_view> def = std::nullopt);

/// The fallback text for a key the table lacks: underscores become blanks and every word is
/// capitalised, a letter after a digit starting a new word ("de_2000x" → "De 2000X").
std::string readable_key(std::string_view key);

/// A status word ("PASS", "FAIL", "CONDITIONAL", any case) as the display word of `lang`
/// ("GEÇTİ", "KALDI", "KOŞULLU" in Turkish); any other status comes back exactly as passed.
std::string translate_status(std::string_view status, std::string_view lang = "en");
/// The display word of `status` in `lang`.
std::string translate_status(Status status, std::string_view lang = "en");

/// The display word of `decision` in `lang` ("KABUL", "KOŞULLU", "RED" in Turkish).
std::string translate_decision(Decision decision, std::string_view lang = "en");

/// The verdict sentence for a mean ΔE2000: below 1.0 excellent, below 2.0 good, below 3.5
/// marginal, below 5.0 poor, otherwise no match.
std::string get_verdict_message(double delta_e, std::string_view lang = "en");

/// Every key of the table, in table order (both languages hold the same keys).
const std::vector<std::string_view>& translation_keys();

/// True when the table holds `key` (both languages hold the same keys).
bool has_translation(std::string_view key);

}  // namespace tintora::reports
