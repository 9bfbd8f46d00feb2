#pragma once
/// CSV as RFC 4180 writes it: fields with a comma, a quote or a line break are quoted (quotes
/// doubled), records end in CRLF. A text a spreadsheet would take for a formula (starting with
/// "=", "+", "@", a tab or a carriage return, or with "-" not followed by a number) gets a "'"
/// in front, so a name from outside is shown as written and never computed; numbers stay numbers.
#include <string>
#include <string_view>
#include <vector>

namespace tintora {

/// One field, quoted when it must be.
std::string csv_field(std::string_view value);

/// One record of fields, with its CRLF.
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace tintora
