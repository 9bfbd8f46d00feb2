/*
 * Validates the codes and texts of standards, computes a revision from a standard's content, and
 * turns a standard into JSON in three forms: the full record, a shorter one for judging, and
 * analysis settings with the standard's limits written over them. The checks return a copy of
 * their input or throw std::invalid_argument. The full record carries the revision, computed anew
 * on each call, and the settings carry the judging record. The functions share no mutable state
 * and need no order of calls.
 */
#include "standards/standards.hpp"

#include "common/local_time.hpp"

#include <algorithm>

#include "color_unit/region_colour.hpp"
#include "common/cli_args.hpp"
#include "common/numbers.hpp"
#include "common/sha256.hpp"

namespace tintora::standards {

namespace {

/// Length of a UTF-8 sequence starting with `lead`, 0 for a byte that cannot start one.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters;
    // 0x80 to 0xBF are continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

/// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const int n = sequence_length(lead);
        // The length is tested before the next bytes are read, so a sequence cut off at the end is
        // refused and not read past the end.
        if (n == 0 || i + n > s.size()) return false;
        for (int k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // At the last byte there is no second one, so the lead byte stands in; that happens only
        // with n == 1, which the four tests below ignore. They narrow the second byte: ED A0 80,
        // for instance, would be the surrogate U+D800.
        const auto second = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if (n == 3 && lead == 0xE0 && second < 0xA0) return false;
        if (n == 3 && lead == 0xED && second > 0x9F) return false;
        if (n == 4 && lead == 0xF0 && second < 0x90) return false;
        if (n == 4 && lead == 0xF4 && second > 0x8F) return false;
        i += size_t(n);
    }
    return true;
}

}  // namespace

std::string state_word(State state) {
    switch (state) {
        case State::Approved:
            return "approved";
        case State::Retired:
            return "retired";
        case State::Draft:
            break;
    }
    return "draft";
}

std::string checked_code(std::string_view code) {
    auto ok = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    };
    // Empty is tested first, so code[0] is read only when there is a first character. -A1 is
    // refused for its start, while A-1 passes.
    if (code.empty() || code.size() > 64 || !std::all_of(code.begin(), code.end(), ok) ||
        code[0] == '.' || code[0] == '_' || code[0] == '-')
        throw std::invalid_argument(
            "Invalid standard code: use 1 to 64 letters, digits, '.', '_' or '-'");
    return std::string(code);
}

std::string checked_text(std::string_view text, const std::string& what, size_t max_bytes) {
    // The limit counts bytes, not characters: é takes two. Further down, newlines are refused as
    // control characters and tabs are allowed.
    if (text.size() > max_bytes) throw std::invalid_argument(what + " is too long");
    if (!valid_utf8(text)) throw std::invalid_argument(what + " is not valid UTF-8");
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            throw std::invalid_argument(what + " holds a control character");
    return std::string(text);
}

std::string revision_of(const Standard& s) {
    // The fields form a list, so adding, dropping or moving one changes the revision of existing
    // standards. The code, created_at and the picture fields are not part of it, so a change to
    // them alone leaves the revision as it was.
    const Json fields = {s.id, s.version, s.details.name, s.details.customer, s.details.article,
                         s.details.colour_name, s.details.notes, state_word(s.state), s.approved_by,
                         s.approved_at, s.approval_comment, s.region, s.measurement,
                         color_unit::tolerance_to_json(s.tolerance)};
    return sha256_hex(fields.dump()).substr(0, 16);
}

std::string library_time_now() {
    return format_time(local_now(kLibraryOffsetHours), "%Y-%m-%d %H:%M:%S");
}

Json standard_to_json(const Standard& s) {
    return {{"id", s.id},
            {"revision", revision_of(s)},
            {"code", s.code},
            {"version", s.version},
            {"name", s.details.name},
            {"customer", s.details.customer},
            {"article", s.details.article},
            {"colour_name", s.details.colour_name},
            {"notes", s.details.notes},
            {"state", state_word(s.state)},
            {"approved_by", s.approved_by},
            {"approved_at", s.approved_at},
            {"approval_comment", s.approval_comment},
            {"created_at", s.created_at},
            {"zone", utc_offset_name(kLibraryOffsetHours)},
            {"picture_sha256", s.picture_sha256},
            {"picture_name", s.picture_name},
            {"region", s.region},
            {"measurement", s.measurement},
            {"tolerance", color_unit::tolerance_to_json(s.tolerance)}};
}

Json judging_record(const Standard& s) {
    return {{"code", s.code},
            {"name", s.details.name},
            {"version", s.version},
            {"state", state_word(s.state)},
            {"customer", s.details.customer},
            {"article", s.details.article},
            {"colour_name", s.details.colour_name},
            {"approved_by", s.approved_by},
            {"approved_at", s.approved_at},
            {"zone", utc_offset_name(kLibraryOffsetHours)},
            {"picture_name", s.picture_name},
            {"tolerance", color_unit::tolerance_to_json(s.tolerance)},
            {"standard_means", color_unit::region_colour_means(s.measurement)}};
}

Json settings_for_standard(const Json& posted, const Standard& s) {
    // Works on a copy of the posted settings; anything but an object counts as empty.
    Json out = posted.is_object() ? posted : Json::object();
    const color_unit::Tolerance& t = s.tolerance;
    // The colour unit's own bounds follow the standard's limits, so its tables and findings
    // speak of the same numbers as the tolerance block.
    Json thresholds = out.contains("thresholds") && out["thresholds"].is_object()
                          ? out["thresholds"]
                          : default_thresholds();
    thresholds["pass"] = t.pass;
    thresholds["conditional"] = t.conditional;
    thresholds["cmc"] = {{"pass", t.pass}, {"conditional", t.conditional}};
    for (const char* method :
         {"Structural SSIM", "Gradient Similarity", "Phase Correlation", "Structural Match"})
        thresholds[method] = {{"pass", t.pattern_pass}, {"conditional", t.pattern_conditional}};
    out["thresholds"] = thresholds;
    out["cmc_l"] = t.cmc.l;
    out["cmc_c"] = t.cmc.c;
    // Weights that came with the posted settings must go when the standard uses another method, or
    // they would stay beside its limits.
    if (t.method == color_unit::ToleranceMethod::De2000)
        out["de2000_weights"] = Json::array({t.de2000.kL, t.de2000.kC, t.de2000.kH});
    else
        out.erase("de2000_weights");
    // The tolerance needs at least one illuminant. The first becomes the primary one and also
    // stays in the test list.
    out["primary_illuminant"] = t.illuminants.front();
    out["test_illuminants"] = t.illuminants;
    out["global_pattern_threshold"] = t.pattern_pass;
    // Work details the standard knows, unless the operator typed them.
    for (const auto& [key, value] : {std::pair{"customer", &s.details.customer},
                                     {"article", &s.details.article}}) {
        const auto it = out.find(key);
        // A value is filled in when the key is absent or holds an empty string; anything else,
        // even a non-string, is kept.
        if (!value->empty() && (it == out.end() || (it->is_string() && it->get<std::string>().empty())))
            out[key] = *value;
    }
    out["standard"] = judging_record(s);
    return out;
}

}  // namespace tintora::standards
