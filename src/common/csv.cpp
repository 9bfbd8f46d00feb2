#include "common/csv.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

namespace tintora {

namespace {

/// True when the whole text reads as a number ("-3.5", "-1e-3").
bool is_number(std::string_view v) {
    if (v.empty()) return false;
    const std::string text(v);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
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
        guarded = "'" + std::string(value);
        value = guarded;
    }
    const std::string_view v = value;
    if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
    std::string out = "\"";
    for (char ch : v) {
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

}  // namespace tintora
