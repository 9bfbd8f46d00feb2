/*
 * Builds CSV text one record at a time, in the plain form or the one csv_form picks. Text cells go
 * through csv_field, which first puts a quote mark before anything that starts like a formula and
 * only then decides on quoting; numeric cells bypass both and are formatted directly. The bytes
 * from csv_start belong ahead of the first record, because a byte-order mark counts only at the
 * very start of a file.
 */
#include "common/csv.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/numbers.hpp"

namespace tintora {

namespace {

/// True when the whole text reads as a number ("-3.5", "-1e-3").
bool is_number(std::string_view v) {
    if (v.empty()) return false;
    const std::string text(v);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // strtod skips leading white space and stops at the first character it cannot use, so both
    // ends are checked: "-3 pcs" fails on the end pointer, " 5" on the space test.
    return end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
}

bool looks_like_formula(std::string_view v) {
    if (v.empty()) return false;
    switch (v[0]) {
        case '=':
        case '+':
        case '@':
        case '\t':
        case '\r':
            return true;
        case '-':
            return !is_number(v);
        default:
            return false;
    }
}

}  // namespace

std::string csv_field(std::string_view value) {
    std::string guarded;
    if (looks_like_formula(value)) {
        // The view is pointed at `guarded`, which is declared outside this block so that the text
        // outlives it. "=A1" becomes "'=A1", while "-3.5" is left alone.
        guarded = "'" + std::string(value);
        value = guarded;
    }
    const std::string_view v = value;
    if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
    std::string out = "\"";
    for (char ch : v) {
        // A quote inside a quoted field is written twice: a"b comes out as "a""b".
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    return out + "\r\n";
}

CsvForm csv_form(std::string_view format, std::string_view lang) {
    // The language plays no part in the plain form, so scripts get the same layout whatever the
    // user's language.
    if (format.empty() || format == "csv") return {};
    if (format != "spreadsheet")
        throw std::invalid_argument("unknown CSV format '" + std::string(format) +
                                    "' (csv or spreadsheet)");
    CsvForm f;
    f.byte_order_mark = true;
    f.report_precision = true;
    if (lang == "tr") {
        f.separator = ';';
        f.decimal_comma = true;
    }
    return f;
}

CsvCell CsvCell::number(std::optional<double> value, int decimals) {
    CsvCell c{std::string()};
    c.value = value;
    c.decimals = decimals;
    return c;
}

std::string csv_start(const CsvForm& form) {
    return form.byte_order_mark ? "\xEF\xBB\xBF" : "";
}

std::string csv_record(const std::vector<CsvCell>& cells, const CsvForm& form) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out += form.separator;
        const CsvCell& c = cells[i];
        if (c.decimals < 0) {
            // Also quoted when it holds this form's own separator.
            std::string f = csv_field(c.text);
            // csv_field knows only the comma, so a;b comes back bare and is wrapped here. A field
            // that starts with a quote is already wrapped, and a bare one holds no quotes that
            // need doubling.
            if (!f.empty() && f.front() != '"' && f.find(form.separator) != std::string::npos)
                f = '"' + f + '"';
            out += f;
            continue;
        }
        // The separator is already written, so skipping the value leaves an empty field and later
        // columns keep their place. Infinities and NaN are blanked only at report precision.
        if (!c.value || (form.report_precision && !std::isfinite(*c.value))) continue;
        std::string n = form.report_precision ? fixed(*c.value, c.decimals) : shortest_repr(*c.value);
        if (form.decimal_comma)
            for (char& ch : n)
                if (ch == '.') ch = ',';
        out += n;
    }
    return out + "\r\n";
}

}  // namespace tintora
