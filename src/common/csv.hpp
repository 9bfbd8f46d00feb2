#pragma once
/// CSV as RFC 4180 writes it: fields with a comma, a quote or a line break are quoted (quotes
/// doubled), records end in CRLF. A text a spreadsheet would take for a formula (starting with
/// "=", "+", "@", a tab or a carriage return, or with "-" not followed by a number) gets a "'"
/// in front, so a name from outside is shown as written and never computed; numbers stay numbers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintora {

/// One field, quoted when it must be.
std::string csv_field(std::string_view value);

/// One record of fields, with its CRLF.
std::string csv_record(const std::vector<std::string>& fields);

/// How a CSV file is written. The default is the plain form scripts read (RFC 4180: commas,
/// a decimal point, numbers in their shortest exact form, no byte-order mark). The
/// spreadsheet form opens as columns in a desktop spreadsheet of the user's language: UTF-8
/// with a byte-order mark (so Turkish letters are not read as Latin-1), numbers at the
/// precision the reports print them, and in Turkish a ';' separator with a decimal comma (the
/// list separator and decimal sign of a Turkish locale).
struct CsvForm {
    char separator = ',';
    bool decimal_comma = false;
    bool byte_order_mark = false;
    bool report_precision = false;
};

/// The form asked for by a download's `format` ("spreadsheet", else the plain form) and `lang`
/// ("tr" Turkish). Throws std::invalid_argument for a format other than "", "csv" and
/// "spreadsheet".
CsvForm csv_form(std::string_view format, std::string_view lang);

/// One field of a record: a text, or a number (absent: an empty field) with the decimals the
/// reports print it with.
struct CsvCell {
    CsvCell(std::string value) : text(std::move(value)) {}  // NOLINT: texts read naturally
    CsvCell(const char* value) : text(value) {}              // NOLINT
    static CsvCell number(std::optional<double> value, int decimals);

    std::string text;
    std::optional<double> value;
    int decimals = -1;  ///< -1: a text
};

/// The file's opening bytes: the UTF-8 byte-order mark in the spreadsheet form, else nothing.
std::string csv_start(const CsvForm& form);

/// One record in `form`, with its CRLF.
std::string csv_record(const std::vector<CsvCell>& cells, const CsvForm& form);

}  // namespace tintora
