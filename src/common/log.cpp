#include "common/log.hpp"

#include <cstdio>
#include <string>

namespace tintora {

void log_line(std::string_view line) {
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void log_trace(std::string_view headline, std::string_view where, std::string_view what) {
    std::string s(headline);
    s += "\nTraceback (most recent call last):\n  in ";
    s += where;
    s += "\n";
    s += what;
    log_line(s);
}

}  // namespace tintora
