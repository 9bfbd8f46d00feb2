/*
 * Reads typed values out of JSON records. Nearly every reader starts with find_key, which
 * separates an absent key from a present one; the readers then differ in what they do with a value
 * of the wrong type: throw, fall back or convert. A null value counts as present, so it does not
 * by itself select the default. Numeric text goes through to_number, which the strict readers call
 * only after they have ruled text out.
 */
#include "common/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tintora {

namespace {

std::string key_text(std::string_view key) { return std::string(key); }

// The whole text must be one number: "5.5 " is read, while "5.5 mm" and blank text are refused.
// `out` is written only on success.
bool parse_number_text(const std::string& s, double& out) {
    // Leading and trailing blanks are allowed, as in the usual float() of text.
    const char* begin = s.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n') ++begin;
    if (*begin == '\0') return false;
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    // strtod leaves `end` at the start when it could read no number at all.
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (*end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

bool has_key(const Json& rec, std::string_view key) {
    return rec.is_object() && rec.find(key_text(key)) != rec.end();
}

// The pointer refers into `rec`, so it is usable only while that record lives and the entry stays
// in place.
const Json* find_key(const Json& rec, std::string_view key) {
    if (!rec.is_object()) return nullptr;
    auto it = rec.find(key_text(key));
    return it == rec.end() ? nullptr : &*it;
}

// Booleans count as 1 and 0. Null, lists, objects and text that is not wholly a number throw.
double to_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        double v = 0;
        if (parse_number_text(value.get<std::string>(), v)) return v;
    }
    throw std::invalid_argument("could not convert to a number: " + value.dump());
}

double read_number(const Json& rec, std::string_view key, double def) {
    const Json* v = find_key(rec, key);
    if (!v) return def;
    // Text is turned away here although to_number could read it: "5" under the key throws instead
    // of giving 5.
    if (v->is_number() || v->is_boolean()) return to_number(*v);
    throw std::invalid_argument("setting '" + key_text(key) + "' must be a number, got " +
                                v->dump());
}

double read_number_lenient(const Json& rec, std::string_view key, double def) {
    const Json* v = find_key(rec, key);
    if (!v) return def;
    try {
        double d = to_number(*v);
        return d;
    } catch (const std::invalid_argument&) {
        // A present null or a text such as "abc" ends here too, since to_number throws for both.
        return def;
    }
}

double require_number(const Json& rec, std::string_view key) {
    const Json* v = find_key(rec, key);
    if (!v) throw std::invalid_argument("missing setting '" + key_text(key) + "'");
    if (v->is_number() || v->is_boolean()) return to_number(*v);
    throw std::invalid_argument("setting '" + key_text(key) + "' must be a number, got " +
                                v->dump());
}

long long read_int(const Json& rec, std::string_view key, long long def) {
    const Json* v = find_key(rec, key);
    if (!v) return def;
    // This must come before the integer branch, which also takes unsigned values:
    // 9223372036854775808 would not fit a long long and would come out negative.
    if (v->is_number_unsigned() && v->get<unsigned long long>() > 9223372036854775807ULL)
        throw std::invalid_argument("setting '" + key_text(key) + "' is out of range, got " +
                                    v->dump());
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // A real without a fraction is accepted: 3.0 gives 3, while 3.5, infinities and NaN go on to
    // the throw.
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 2^63 itself is out of range: the bound is exact in a double, its neighbours are not.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9223372036854775808.0)
            return static_cast<long long>(d);
    }
    throw std::invalid_argument("setting '" + key_text(key) + "' must be an integer, got " +
                                v->dump());
}

std::string read_string(const Json& rec, std::string_view key, std::string_view def) {
    const Json* v = find_key(rec, key);
    if (!v) return std::string(def);
    if (v->is_string()) return v->get<std::string>();
    throw std::invalid_argument("setting '" + key_text(key) + "' must be text, got " + v->dump());
}

std::string read_string_any(const Json& rec, std::string_view key, std::string_view def) {
    const Json* v = find_key(rec, key);
    if (!v) return std::string(def);
    if (v->is_string()) return v->get<std::string>();
    // Null becomes the text "null", not `def`.
    return v->dump();
}

bool is_truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // NaN differs from 0, so it counts as true.
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

bool read_truthy(const Json& rec, std::string_view key, bool def) {
    const Json* v = find_key(rec, key);
    if (!v) return def;
    return is_truthy(*v);
}

// Returns a copy, so changes to the result do not reach `rec`.
Json read_object(const Json& rec, std::string_view key) {
    const Json* v = find_key(rec, key);
    if (v && v->is_object()) return *v;
    return Json::object();
}

std::vector<std::string> read_text_list(const Json& rec, std::string_view key,
                                        const std::vector<std::string>& def) {
    const Json* v = find_key(rec, key);
    if (!v) return def;
    if (v->is_string()) return {v->get<std::string>()};
    // Any other type, null included, gives an empty list and not `def`. Inside an array, items
    // that are not text are kept in their JSON form: ["a", 5] gives "a" and "5".
    std::vector<std::string> out;
    if (v->is_array()) {
        for (const auto& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    }
    return out;
}

}  // namespace tintora
