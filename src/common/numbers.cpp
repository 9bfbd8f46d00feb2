#include "common/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tintora {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // glibc prints the exact binary value and rounds it half-to-even, which is exactly the
    // rounding the replies promise; reading the text back gives the nearest double.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    double out = std::strtod(buf, nullptr);
    if (out == 0.0) out = 0.0 * value;  // keep the sign of a negative value that rounds to zero
    return out;
}

std::string shortest_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // Script languages print integral reals with a trailing ".0" and use exponents from 1e16 on.
    double a = std::fabs(value);
    if (a >= 1e16 || (a != 0 && a < 1e-4)) {
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        s.assign(buf, res.ptr);
        // "1e-07" style: at least two exponent digits
        auto e = s.find('e');
        if (e != std::string::npos) {
            std::string mant = s.substr(0, e);
            std::string ex = s.substr(e + 1);
            char sign = '+';
            if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) {
                sign = ex[0];
                ex = ex.substr(1);
            }
            if (ex.size() < 2) ex = "0" + ex;
            s = mant + "e" + sign + ex;
        }
        return s;
    }
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string fixed(double value, int decimals) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace tintora
