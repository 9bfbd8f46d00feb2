/*
 * Turns optional numbers into parameters, reads text cells back as numbers, numbers `?`
 * placeholders and escapes LIKE text, all without touching a connection.
 */
#include "storage/sql.hpp"

#include <cstdlib>

#include "common/numbers.hpp"

namespace tintora::storage {

const char* engine_name(Engine engine) {
    return engine == Engine::postgresql ? "postgresql" : "sqlite";
}

Value optional_number(const std::optional<double>& v) {
    if (!v) return std::monostate{};
    return *v;
}

long long Rows::integer(size_t row, int col) const {
    const auto& cell = cells_[row][col];
    // NULL reads as 0 here, so a caller that must tell the two apart asks is_null first.
    return cell ? std::strtoll(cell->c_str(), nullptr, 10) : 0;
}

std::optional<double> Rows::real(size_t row, int col) const {
    const auto& cell = cells_[row][col];
    if (!cell) return std::nullopt;
    return std::strtod(cell->c_str(), nullptr);
}

std::string numbered_placeholders(const std::string& sql) {
    std::string out;
    int next = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Inside quotes a `?` is plain text; a doubled quote closes and reopens at once, so
        // nothing between is lost.
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
        out += '$';
        // `a = ? AND b = ?` gives $1 and $2, while `?3` keeps its number as $3.
        out += j > i + 1 ? sql.substr(i + 1, j - i - 1) : std::to_string(++next);
        i = j - 1;
    }
    return out;
}

std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char ch : text) {
        // `5%_a` becomes `%5\%\_a%`.
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "%";
}

}  // namespace tintora::storage
